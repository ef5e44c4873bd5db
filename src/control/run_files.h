// The two files of a run as named on the command line.
#pragma once

namespace zeltran {

// Opens the task file on `input_unit` and the report on `output_unit`.
// Returns 0, or 2 after a message on stderr naming the file that cannot be
// opened (a missing folder, no permission, a directory); then no file has
// been created or changed.
int open_run_files(const char* task_argument, const char* report_argument);

// The report path exactly as it was opened (finishing rewrites this file).
const char* opened_report_path();

}  // namespace zeltran
