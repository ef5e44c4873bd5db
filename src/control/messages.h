// Numbered messages of the run and its normal end.
#pragma once

namespace zeltran {

// Message codes 1..10; the texts are fixed (32 characters each).
enum MessageCode : int {
  msg_end_of_zeltran = 1,
  msg_end_of_task = 2,
  msg_integer_error = 3,    // shows the key number
  msg_key_error = 4,        // shows the key number
  msg_tape_error = 5,
  msg_missing_data = 6,
  msg_invalid_unit = 7,
  msg_wanting_storage = 8,
  msg_senseless_task = 9,
  msg_miscalculation = 10,
};

// Writes the message box of `code` into the report.  `key_number` is shown
// for codes 3 and 4 (pass 0 otherwise).  Code 1 ends the run: both files are
// closed, the report is finished, the stop line goes to stderr, exit status 0.
void report_message(int code, int key_number);

// Reports `code` and then ends the run with code 1: what every caller outside
// the calculation driver does after its own error message.
[[noreturn]] void report_fatal(int code, int key_number);

// The stop line on stderr and exit status 0 (used after code 1 and after the
// usage lines).
[[noreturn]] void stop_run();

}  // namespace zeltran
