// Units of the record layer: the table that binds unit numbers to files,
// record input and output, and the diagnostics that end the run.  The table
// is this folder's own global state (one entry per unit number 0..99).
#pragma once

#include <cstdio>
#include <string>

#include "format/format_parser.h"

namespace zeltran {

constexpr int unit_count = 100;

struct UnitFile {
  std::FILE* stream = nullptr;
  std::string name;
  bool crlf = true;       // output records end with carriage return and line feed
  bool owned = false;     // opened here, so closed here
  int line = 0;           // records read so far
  std::string record;     // the current input record, terminator removed
  // Details of the last failed transfer, for the diagnostic.
  int fail_line = 0;
  const ParsedFormat* fail_format = nullptr;
  const char* fail_message = nullptr;
  int fail_column = 0;
  int fail_item = 0;
  const char* fail_expected = nullptr;
  const char* fail_got = nullptr;
};

// The unit's entry, or nullptr for a number outside the table.
UnitFile* unit_file(int unit);

// Reads the next record of `unit` into its `record`: 0, or read_end_of_file.
int next_record(UnitFile& file);

// Writes one record and its terminator; a failed write ends the run.
void put_record(UnitFile& file, const char* chars, std::size_t length);

// Ends the run after a failed write of `file` (disk full, closed stream).
[[noreturn]] void fail_output(const UnitFile& file);

// Prints the message of a malformed format with the text and a caret line.
void print_format_diagnostic(const char* message, const ParsedFormat* format, int column);

}  // namespace zeltran
