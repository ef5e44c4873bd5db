// Fuzz driver: runs the whole program on one task file per input and judges
// the outcome.  Built with the fuzzer's instrumenting compiler and the
// sanitizers (tests/fuzz/build.sh); the fuzzer starts it as
// `zeltran_fuzz_driver @@`.
//
// Every input runs in a forked child, in a folder of its own, so that its
// report, the temporary file of report finishing and its save files stay
// there and nothing carries over to the next input.  The parent then checks
// that the run ended in one of the program's defined outcomes:
//   - exit status 0, a finished report whose last line is the END OF ZELTRAN
//     box, and the stop line on the error stream;
//   - exit status 2 with the record layer's "Runtime error" diagnostic.
// and that the folder holds nothing but the task file (unchanged), the
// report and well-formed save files "fort.N".  Any other ending (a signal, a
// sanitizer report, another status, a stray or broken file) aborts the
// driver, which the fuzzer records as a crash; the reason is on stderr.
//
// Environment:
//   ZELTRAN_FUZZ_TMP      folder for the run folders (default $TMPDIR or /tmp)
//   ZELTRAN_FUZZ_TIMEOUT  seconds before a run counts as hung (default 0: the
//                         fuzzer's own timeout decides)
//   ZELTRAN_FUZZ_KEEP     when set, keep the run folder and print its path
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "control/main_loop.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* task_name = "task.dat";
constexpr const char* report_name = "report.txt";
// A report or save file larger than this is a runaway: the write fails in
// the record layer instead of filling the disk.
constexpr rlim_t file_size_limit = 64L * 1024 * 1024;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

[[noreturn]] void fault(const std::string& input, const std::string& why, const std::string& err) {
  std::fprintf(stderr, "zeltran_fuzz_driver: %s: %s\n", input.c_str(), why.c_str());
  if (!err.empty()) {
    std::fprintf(stderr, "--- stderr of the run (last 4000 bytes) ---\n%s\n",
                 err.size() > 4000 ? err.substr(err.size() - 4000).c_str() : err.c_str());
  }
  std::fflush(stderr);
  std::abort();
}

// The child: the program itself, in the run folder.
[[noreturn]] void run_child(const fs::path& folder, const fs::path& out, const fs::path& err,
                            int timeout) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int null_fd = open("/dev/null", O_RDONLY);
  if (out_fd < 0 || err_fd < 0 || null_fd < 0 || chdir(folder.c_str()) != 0) _exit(121);
  dup2(null_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  rlimit size{file_size_limit, file_size_limit};
  setrlimit(RLIMIT_FSIZE, &size);
  signal(SIGXFSZ, SIG_IGN);
  if (timeout > 0) alarm(static_cast<unsigned>(timeout));
  char program[] = "zeltran";
  char task[] = "task.dat";
  char report[] = "report.txt";
  char* argv[] = {program, task, report, nullptr};
  int status = zeltran::run_program(3, argv);
  std::exit(status);
}

bool printable_only(const std::string& bytes) {
  for (unsigned char c : bytes) {
    if ((c < 32 || c > 126) && c != '\r' && c != '\n') return false;
  }
  return true;
}

std::string last_line(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, end - start);
}

// The finished report: CR LF line ends, the last line without its LF, the
// END OF ZELTRAN box last.  Returns the fault, or an empty text.
std::string judge_report(const std::string& report, bool input_printable) {
  if (report.empty()) return "exit 0 without a report";
  if (report.back() != '\r') return "the report does not end with the carriage return of a finished report";
  for (std::size_t i = 0; i < report.size(); ++i) {
    if (report[i] == '\n' && (i == 0 || report[i - 1] != '\r')) return "report line without CR LF";
  }
  const std::string stars(44, '*');
  const std::string end_box = " " + stars + "  E N D    O F    Z E L T R A N " + stars;
  if (last_line(report) != end_box) return "the report's last line is not the END OF ZELTRAN box";
  if (input_printable && !printable_only(report)) return "a printable task file gave a report with other bytes";
  return "";
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// A save file: two records framed by their byte counts, the second as long
// as the counts of the first say, nothing behind it.
std::string judge_save_file(const std::string& b) {
  if (b.size() < 28 || le32(b, 0) != 20 || le32(b, 24) != 20) return "save file record 1 malformed";
  const std::int32_t int_words = static_cast<std::int32_t>(le32(b, 8));
  const std::int32_t real_words = static_cast<std::int32_t>(le32(b, 12));
  if (int_words < 0 || real_words < 0) return "save file with negative counts";
  const std::uint64_t length = 160 + 8ull * static_cast<std::uint64_t>(real_words) +
                               4ull * static_cast<std::uint64_t>(int_words);
  if (b.size() != 28 + 8 + length) return "save file size does not match its counts";
  if (le32(b, 28) != length || le32(b, 28 + 4 + length) != length) return "save file record 2 malformed";
  return "";
}

bool is_save_file_name(const std::string& name) {
  if (name.size() <= 5 || name.compare(0, 5, "fort.") != 0) return false;
  for (std::size_t i = 5; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// What the run left in its folder.  Returns the fault, or an empty text.
std::string judge_folder(const fs::path& folder, const std::string& input, bool finished) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file()) return "the run left a non-regular file: " + name;
    if (name == task_name) {
      if (read_file(entry.path()) != input) return "the task file was changed";
    } else if (name == report_name) {
      continue;
    } else if (is_save_file_name(name)) {
      // A save file cut short by a failed write goes with a diagnostic.
      if (!finished) continue;
      std::string why = judge_save_file(read_file(entry.path()));
      if (!why.empty()) return why + ": " + name;
    } else {
      return "the run wrote an unexpected file: " + name;
    }
  }
  if (ec) return "cannot list the run folder";
  return "";
}

void run_one(const std::string& input_path, const fs::path& base, int timeout, bool keep) {
  const std::string input = read_file(input_path);
  std::string pattern = (base / "zeltran-fuzz.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("zeltran_fuzz_driver: mkdtemp");
    std::exit(120);
  }
  const fs::path scratch = pattern;
  const fs::path folder = scratch / "run";
  const fs::path out = scratch / "stdout";
  const fs::path err = scratch / "stderr";
  fs::create_directory(folder);
  if (!write_file(folder / task_name, input)) {
    std::perror("zeltran_fuzz_driver: writing the task file");
    std::exit(120);
  }

  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    std::perror("zeltran_fuzz_driver: fork");
    std::exit(120);
  }
  if (child == 0) run_child(folder, out, err, timeout);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }

  const std::string error_text = read_file(err);
  std::string why;
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    why = sig == SIGALRM ? "hang: no end within " + std::to_string(timeout) + " s"
                         : "killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
  } else if (WEXITSTATUS(status) == 0) {
    why = judge_report(read_file(folder / report_name), printable_only(input));
    if (why.empty() && last_line(error_text) != "STOP calculations with ZELTRAN") {
      why = "exit 0 without the stop line";
    }
    if (why.empty()) why = judge_folder(folder, input, true);
  } else if (WEXITSTATUS(status) == 2) {
    if (error_text.find("Runtime error") == std::string::npos) why = "exit 2 without the diagnostic";
    if (why.empty()) why = judge_folder(folder, input, false);
  } else {
    why = "exit status " + std::to_string(WEXITSTATUS(status));
  }

  if (keep) {
    std::fprintf(stderr, "zeltran_fuzz_driver: run folder kept: %s\n", scratch.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }
  if (!why.empty()) fault(input_path, why, error_text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zeltran_fuzz_driver TASKFILE...\n");
    return 64;
  }
  const char* tmp = std::getenv("ZELTRAN_FUZZ_TMP");
  if (tmp == nullptr || *tmp == '\0') tmp = std::getenv("TMPDIR");
  const fs::path base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  const char* timeout_text = std::getenv("ZELTRAN_FUZZ_TIMEOUT");
  const int timeout = timeout_text != nullptr ? std::atoi(timeout_text) : 0;
  const bool keep = std::getenv("ZELTRAN_FUZZ_KEEP") != nullptr;
  for (int i = 1; i < argc; ++i) run_one(argv[i], base, timeout, keep);
  return 0;
}
