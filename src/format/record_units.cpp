// The unit table and record transfer.  Input records end at a line feed; a
// carriage return right before it belongs to the terminator.  Output
// records end with carriage return and line feed unless the unit was
// attached without them.
#include "format/record_units.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "format/formatted_records.h"

namespace zeltran {

namespace {

// Indexed by unit number; unit_file hands out pointers into this table, so a unit's stream, name,
// line count and record buffer persist between calls.
UnitFile units[unit_count];
void (*abort_hook)(bool) = nullptr;

}  // namespace

void set_run_abort_hook(void (*hook)(bool keep_output)) { abort_hook = hook; }

// The hook is cleared before it is called, so a failure raised inside it that reaches run_abort
// again finds no hook and returns; each installed hook runs at most once.
void run_abort(bool keep_output) {
  void (*hook)(bool) = abort_hook;
  abort_hook = nullptr;  // a failure inside the hook must not call it again
  if (hook != nullptr) hook(keep_output);
}

// Units outside 0 to unit_count - 1 give null, which the open functions report as 1 and the other
// callers ignore.
UnitFile* unit_file(int unit) {
  if (unit < 0 || unit >= unit_count) return nullptr;
  return &units[unit];
}

// Returns 0 on success and 1 for an out-of-range unit or a failed fopen; the unit is closed first,
// so after a failed open it stays detached. Binary mode keeps any carriage return for next_record
// to strip itself.
int open_input_unit(int unit, const char* path) {
  UnitFile* file = unit_file(unit);
  if (file == nullptr) return 1;
  close_unit(unit);
  std::FILE* stream = std::fopen(path, "rb");
  if (stream == nullptr) return 1;
  attach_unit(unit, stream, path, false);
  // Set after attach_unit, which resets owned to false.
  file->owned = true;
  return 0;
}

int open_output_unit(int unit, const char* path) {
  UnitFile* file = unit_file(unit);
  if (file == nullptr) return 1;
  close_unit(unit);
  std::FILE* stream = std::fopen(path, "wb");
  if (stream == nullptr) return 1;
  attach_unit(unit, stream, path, true);
  file->owned = true;
  return 0;
}

// Resets the record count and buffer; owned is false so close_unit only flushes a stream supplied
// by the caller and never closes it.
void attach_unit(int unit, std::FILE* stream, const char* name, bool crlf) {
  UnitFile* file = unit_file(unit);
  if (file == nullptr) return;
  file->stream = stream;
  file->name = name != nullptr ? name : "";
  file->crlf = crlf;
  file->owned = false;
  file->line = 0;
  file->record.clear();
}

void close_unit(int unit) {
  UnitFile* file = unit_file(unit);
  if (file == nullptr || file->stream == nullptr) return;
  std::FILE* stream = file->stream;
  bool failed = std::fflush(stream) != 0 || std::ferror(stream) != 0;
  // fclose is evaluated first so it runs even when the flush already failed.
  if (file->owned) failed = std::fclose(stream) != 0 || failed;
  // Cleared before the failure is reported, so a repeated close_unit on this unit returns at once.
  file->stream = nullptr;
  if (failed) fail_output(*file);
}

int records_read(int unit) {
  const UnitFile* file = unit_file(unit);
  return file != nullptr ? file->line : 0;
}

// End of file only when not one character can be read: a last line without a line feed is still a
// record. "AB\r\n" gives "AB", while "AB\r" at end of file keeps its carriage return.
int next_record(UnitFile& file) {
  std::string& record = file.record;
  record.clear();
  if (file.stream == nullptr) return read_end_of_file;
  int c = std::getc(file.stream);
  if (c == EOF) return read_end_of_file;
  while (c != EOF && c != '\n') {
    record.push_back(static_cast<char>(c));
    c = std::getc(file.stream);
  }
  if (c == '\n' && !record.empty() && record.back() == '\r') record.pop_back();
  ++file.line;
  return read_ok;
}

// A null stream goes straight to fail_output, which never returns.
void put_record(UnitFile& file, const char* chars, std::size_t length) {
  if (file.stream == nullptr) fail_output(file);
  const char* terminator = file.crlf ? "\r\n" : "\n";
  const std::size_t terminator_length = file.crlf ? 2 : 1;
  // A report line and its terminator in one transfer.
  char joined[256];
  // With crlf, records of up to 254 characters fit beside the two terminator bytes in one fwrite.
  if (length + terminator_length <= sizeof joined) {
    if (length > 0) std::memcpy(joined, chars, length);
    std::memcpy(joined + length, terminator, terminator_length);
    if (std::fwrite(joined, 1, length + terminator_length, file.stream) != length + terminator_length) {
      fail_output(file);
    }
    return;
  }
  if ((length > 0 && std::fwrite(chars, 1, length, file.stream) != length) ||
      std::fwrite(terminator, 1, terminator_length, file.stream) != terminator_length) {
    fail_output(file);
  }
}

void fail_output(const UnitFile& file) {
  // Saved first, since fprintf may change errno.
  const int error = errno;
  std::fprintf(stderr, "Runtime error: cannot write file %s (%s)\n", file.name.c_str(),
               error != 0 ? std::strerror(error) : "write failed");
  std::fflush(stderr);
  run_abort(false);
  std::_Exit(2);
}

void print_format_diagnostic(const char* message, const ParsedFormat* format, int column) {
  std::fprintf(stderr, "Runtime error: %s\n", message);
  if (format == nullptr) return;
  // User formats carry long runs of trailing blanks: show the text up to
  // its last significant character or the caret, whichever is further.
  const std::string& text = format->text;
  // Example: text "(I5,X)   " with column 3: the last non-blank is at index 5, so 6 characters are
  // shown; with column 7, 8 are shown, never more than the text holds.
  std::size_t shown = text.find_last_not_of(' ');
  shown = shown == std::string::npos ? 0 : shown + 1;
  if (static_cast<std::size_t>(column) + 1 > shown) shown = static_cast<std::size_t>(column) + 1;
  if (shown > text.size()) shown = text.size();
  std::fprintf(stderr, "%.*s\n%*s^\n", static_cast<int>(shown), text.c_str(), column, "");
}

void fail_read(int unit, int status) {
  const UnitFile* file = unit_file(unit);
  // An out-of-range unit is reported with the fields of a default-constructed UnitFile.
  static const UnitFile unbound;
  if (file == nullptr) file = &unbound;
  std::fprintf(stderr, "At line %d of file %s (unit = %d)\n", file->fail_line, file->name.c_str(), unit);
  switch (status) {
    case read_end_of_file: print_format_diagnostic("End of file", nullptr, 0); break;
    case read_bad_integer: print_format_diagnostic("Bad value during integer read", nullptr, 0); break;
    case read_bad_real: print_format_diagnostic("Bad value during floating point read", nullptr, 0); break;
    case read_overflow: print_format_diagnostic("Value overflowed during integer read", nullptr, 0); break;
    case read_type_mismatch:
      std::fprintf(stderr, "Runtime error: Expected %s for item %d in formatted transfer, got %s\n",
                   file->fail_expected, file->fail_item, file->fail_got);
      break;
    case read_bad_format:
      print_format_diagnostic(file->fail_message != nullptr ? file->fail_message : "FORMAT error",
                              file->fail_format, file->fail_column);
      break;
    default:
      print_format_diagnostic(file->fail_message != nullptr ? file->fail_message : "Read failed", nullptr, 0);
      break;
  }
  // The report stays as written so far: flushed, not finished.
  std::fflush(nullptr);
  run_abort(true);
  std::_Exit(2);
}

}  // namespace zeltran
