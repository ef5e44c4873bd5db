// Opening the task file and the report named on the command line.
#include "control/run_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "format/formatted_records.h"
#include "input/storage.h"

namespace zeltran {
namespace {

constexpr int name_field_length = 256;
char opened_report[name_field_length + 1];

// A command-line parameter is taken as at most 256 characters.
void take_parameter(const char* argument, char (&field)[name_field_length], char (&path)[name_field_length + 1]) {
  std::size_t n = std::strlen(argument);
  if (n > name_field_length) n = name_field_length;
  std::memset(field, ' ', name_field_length);
  std::memcpy(field, argument, n);
  std::memcpy(path, argument, n);
  path[n] = '\0';
}

bool is_directory(const char* path) {
  struct stat info;
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int refuse(const char* what, const char* path, const char* reason) {
  std::fprintf(stderr, "Cannot open the %s '%s': %s\n", what, path, reason);
  return 2;
}

}  // namespace

int open_run_files(const char* task_argument, const char* report_argument) {
  static char task_path[name_field_length + 1];
  take_parameter(task_argument, task_name, task_path);
  take_parameter(report_argument, report_name, opened_report);

  if (is_directory(task_path)) return refuse("task file", task_path, "it is a directory");
  if (is_directory(opened_report)) return refuse("report", opened_report, "it is a directory");
  std::FILE* task = std::fopen(task_path, "rb");
  if (task == nullptr) return refuse("task file", task_path, std::strerror(errno));
  std::FILE* report = std::fopen(opened_report, "wb");
  if (report == nullptr) {
    int error = errno;
    std::fclose(task);
    return refuse("report", opened_report, std::strerror(error));
  }
  attach_unit(input_unit, task, task_path, false);
  attach_unit(output_unit, report, opened_report, true);
  return 0;
}

const char* opened_report_path() { return opened_report; }

}  // namespace zeltran
