// Runs the built program as a process in a fresh folder and collects what it
// leaves: exit status, console, error stream and report.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zeltran::testing {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  std::string report;
  bool report_exists = false;
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::filesystem::path fresh_folder(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("zeltran-run-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Removes a folder of fresh_folder when the test leaves its scope.
struct FolderCleanup {
  std::filesystem::path path;
  ~FolderCleanup() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// Runs `binary` in `dir` with `arguments` (already quoted for the shell).
inline RunResult run_in(const std::filesystem::path& dir, const std::string& binary,
                        const std::string& arguments) {
  std::string command = "cd '" + dir.string() + "' && '" + binary + "' " + arguments +
                        " >stdout.txt 2>stderr.txt </dev/null";
  RunResult r;
  int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(dir / "stdout.txt");
  r.err = slurp(dir / "stderr.txt");
  r.report_exists = std::filesystem::exists(dir / "report.txt");
  if (r.report_exists) r.report = slurp(dir / "report.txt");
  return r;
}

// Writes `task` as task.dat in `dir` and runs the program on it with the
// report report.txt.
inline RunResult run_task(const std::filesystem::path& dir, const std::string& task,
                          const std::string& binary = ZELTRAN_BINARY) {
  std::ofstream(dir / "task.dat", std::ios::binary) << task;
  return run_in(dir, binary, "task.dat report.txt");
}

}  // namespace zeltran::testing
