// Formatted records: reading and writing of records under format texts in
// the edit-descriptor notation of FORMAT statements.
//
// Units are small integers bound to files (5 the task file, 6 the report).
// A write or read is one statement: begin, one call per list item, end.
// The variadic `write_formatted` / `read_formatted` below wrap that for the
// common call site.  Format texts are parsed once and cached by their text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace zeltran {

// Character data of a list item: `length` bytes from `chars`, e.g. the
// 8 bytes of a text word (four characters, four blanks) or a literal.
struct Text {
  const char* chars;
  int length;
};

// A text word: four characters followed by four blanks, as A4 reads it.
struct TextWord {
  char chars[8];
};

// Result of a read: 0 when every item was read.  The other values name the
// failure class of the record layer.
enum ReadStatus : int {
  read_ok = 0,
  read_end_of_file = 1,    // "End of file"
  read_bad_integer = 2,    // "Bad value during integer read"
  read_bad_real = 3,       // "Bad value during floating point read"
  read_overflow = 4,       // "Value overflowed during integer read"
  read_type_mismatch = 5,  // item type does not fit its descriptor
  read_bad_format = 6,     // malformed format text
  read_other = 7,
};

// --- Units ---------------------------------------------------------------
// Binds `unit` to a file opened by name.  Output units write every record
// with carriage return and line feed.  Returns 0, or nonzero when the file
// cannot be opened (nothing is created or truncated for an input unit).
int open_input_unit(int unit, const char* path);
int open_output_unit(int unit, const char* path);
// Binds `unit` to an already open stream (tests and probes); `crlf` selects
// the record terminator of an output unit.  `name` is used in diagnostics.
void attach_unit(int unit, std::FILE* stream, const char* name, bool crlf);
// Flushes and closes the file of `unit` (a no-op for an unbound unit).
void close_unit(int unit);
// Number of records read so far from an input unit (the line number of the
// last record read).
int records_read(int unit);

// --- Writing ---------------------------------------------------------------
// One write statement.  Every call between begin_write and end_write hands
// over the next list item; the engine walks the format in step with them.
// Errors (malformed format, failed write) end the run with a diagnostic on
// stderr and exit status 2.
void begin_write(int unit, std::string_view format);
void write_item(std::int32_t value);
void write_item(double value);
void write_item(Text value);
void end_write();

// Ends a write statement like end_write, but returns its status instead of
// ending the run on a failure: read_ok, read_bad_format (malformed format,
// or items left with no data descriptor after reversion) or
// read_type_mismatch (an item the descriptor cannot edit).  Records
// completed before the failure stay written.
int finish_write();

inline void write_item(const TextWord& word) { write_item(Text{word.chars, 8}); }
inline void write_item(std::span<const std::int32_t> values) {
  for (std::int32_t v : values) write_item(v);
}
inline void write_item(std::span<const double> values) {
  for (double v : values) write_item(v);
}
inline void write_item(std::span<const TextWord> words) {
  for (const TextWord& w : words) write_item(w);
}

template <class... Items>
void write_formatted(int unit, std::string_view format, const Items&... items) {
  begin_write(unit, format);
  (write_item(items), ...);
  end_write();
}

// --- Reading ---------------------------------------------------------------
// One read statement; returns its status.  After a failure the remaining
// item calls do nothing and end_read returns the failure.
void begin_read(int unit, std::string_view format);
void read_item(std::int32_t& value);
void read_item(double& value);
void read_item(TextWord& word);
int end_read();

inline void read_item(std::span<std::int32_t> values) {
  for (std::int32_t& v : values) read_item(v);
}
inline void read_item(std::span<double> values) {
  for (double& v : values) read_item(v);
}
inline void read_item(std::span<TextWord> words) {
  for (TextWord& w : words) read_item(w);
}

// The run's owner of the report file learns here of a run-ending failure of
// the record layer, before the process ends: `keep_output` is true when the
// report is to stay as written so far (a failed read, a faulty format), false
// when the report file itself failed (a failed write).  Called at most once.
void set_run_abort_hook(void (*hook)(bool keep_output));
void run_abort(bool keep_output);

// Ends the run after a failed read of `unit`: the diagnostic names the file
// and the line of the failing record, the report is left as written so far
// (no finishing), exit status 2.
[[noreturn]] void fail_read(int unit, int status);

// A read of the program: any failure ends the run through fail_read.
template <class... Items>
void read_formatted(int unit, std::string_view format, Items&&... items) {
  begin_read(unit, format);
  (read_item(items), ...);
  int status = end_read();
  if (status != read_ok) fail_read(unit, status);
}

// The 160-character text of a user format held in 20 text words.
inline std::string_view user_format_text(const TextWord (&words)[20]) {
  return std::string_view(words[0].chars, 160);
}

}  // namespace zeltran
