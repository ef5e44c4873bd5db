// Building task files card by card and running the program on them.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

namespace zeltran::task_files {

// A key card: key in columns 1-2, name in 3-10, I1..I10 in 11-30 (two
// columns each), F1..F5 in 31-80 (ten columns each, written with a point).
inline std::string key_card(int key, const char* name, std::initializer_list<int> ints,
                            std::initializer_list<double> reals = {}) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%2d%-8.8s", key, name);
  std::string card = buf;
  int n = 0;
  for (int v : ints) {
    std::snprintf(buf, sizeof buf, "%2d", v);
    card += buf;
    ++n;
  }
  card += std::string(2 * (10 - n), ' ');
  for (double v : reals) {
    std::snprintf(buf, sizeof buf, "%10.6G", v);
    std::string field = buf;
    if (field.find_first_of(".E") == std::string::npos) field = field.substr(1) + ".";
    card += field;
  }
  return card + "\n";
}

// A text card (title or FORMAT card).
inline std::string text_card(const std::string& text) { return text + "\n"; }

// A data card of eight ten-column fields.
inline std::string data_card(std::initializer_list<double> values) {
  std::string card;
  char buf[32];
  for (double v : values) {
    std::snprintf(buf, sizeof buf, "%10.6G", v);
    std::string field = buf;
    if (field.find_first_of(".E") == std::string::npos) field = field.substr(1) + ".";
    card += field;
  }
  return card + "\n";
}

// A compact data card: the type in column 1, X1 in columns 2-10, X2..X8 in
// ten columns each.
inline std::string compact_card(int type, std::initializer_list<double> values) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%1d", type);
  std::string card = buf;
  bool first = true;
  for (double v : values) {
    std::snprintf(buf, sizeof buf, first ? "%9.5G" : "%10.6G", v);
    std::string field = buf;
    if (field.find_first_of(".E") == std::string::npos) field = field.substr(1) + ".";
    card += field;
    first = false;
  }
  return card + "\n";
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A folder of its own for one run; save files land there as fort.N.
inline std::filesystem::path run_folder(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("zeltran-input-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

struct RunResult {
  int status = -1;
  std::string report;
  std::string err;
};

// Runs the program on `task` (written as task.dat in `dir`).
inline RunResult run_task(const std::filesystem::path& dir, const std::string& task) {
  std::ofstream(dir / "task.dat", std::ios::binary) << task;
  const std::string command = "cd '" + dir.string() + "' && '" + ZELTRAN_BINARY +
                              "' task.dat report.txt >stdout.txt 2>stderr.txt </dev/null";
  const int raw = std::system(command.c_str());
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.report = slurp(dir / "report.txt");
  r.err = slurp(dir / "stderr.txt");
  return r;
}

// The finished line of a message box: 44 asterisks, the 32-character text,
// 44 asterisks.
inline std::string message_line(const std::string& text32) {
  const std::string stars(44, '*');
  return " " + stars + text32 + stars;
}

inline std::string error_on_key(int key) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "************  ERROR  ON KEY(%2d) ", key);
  return message_line(buf);
}

inline std::string integer_error(int key) {
  char buf[40];
  std::snprintf(buf, sizeof buf, " INTEGER  ERROR ON CARD KEY(%2d) ", key);
  return message_line(buf);
}

inline const std::string g_end_of_zeltran = message_line("  E N D    O F    Z E L T R A N ");
inline const std::string g_tape_error = message_line("********ERROR ON THE TAPE*******");
inline const std::string g_missing_data = message_line("********  MISSING DATA  ********");
inline const std::string g_invalid_unit = message_line("********INVALID LOGICAL UNIT****");
inline const std::string g_wanting_storage = message_line("********WANTING  STORAGE********");
inline const std::string g_senseless_task = message_line("******** SENSELESS TASK ********");

}  // namespace zeltran::task_files
