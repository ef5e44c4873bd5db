// Read statements: every read starts at the next record of its unit and
// consumes whole records; a slash and format reversion move to the next
// record.  The first failure ends the transfer and is kept for end_read.
#include <cstring>

#include "format/format_walk.h"
#include "format/formatted_records.h"
#include "format/input_conversion.h"
#include "format/record_units.h"

namespace zeltran {

namespace {

struct ReadStatement {
  UnitFile* file = nullptr;
  FormatWalk walk;
  int position = 0;
  int scale = 0;
  bool blank_zero = false;
  int status = 0;
  int item = 0;
};

ReadStatement statement;
UnitFile unbound_unit;

void fail(int status) {
  if (statement.status != 0) return;
  statement.status = status;
  UnitFile& file = *statement.file;
  file.fail_line = status == read_end_of_file ? file.line + 1 : file.line;
  file.fail_item = statement.item;
}

void fail_format(const char* message, int column) {
  if (statement.status != 0) return;
  UnitFile& file = *statement.file;
  file.fail_format = statement.walk.format;
  file.fail_message = message;
  file.fail_column = column;
  fail(read_bad_format);
}

// `expected`: the type of the item; `got`: the descriptor that met it.
void fail_type(const char* expected, const char* got) {
  if (statement.status != 0) return;
  statement.file->fail_expected = expected;
  statement.file->fail_got = got;
  fail(read_type_mismatch);
}

void advance_record() {
  if (next_record(*statement.file) != read_ok) fail(read_end_of_file);
  statement.position = 0;
}

// Moves the position; beyond max_record_length every column is a blank of
// the padding, so the position is held there.
void move_to(long long position) {
  statement.position = static_cast<int>(position > max_record_length ? max_record_length : position);
}

void perform(const FormatOp& op) {
  switch (op.kind) {
    case op_skip: move_to(static_cast<long long>(statement.position) + op.width); break;
    case op_tab: move_to(op.width - 1); break;
    case op_tab_left: move_to(statement.position > op.width ? statement.position - op.width : 0); break;
    case op_slash:
      for (int i = 0; i < op.repeat && statement.status == 0; ++i) advance_record();
      break;
    case op_scale: statement.scale = op.width; break;
    case op_blank_null: statement.blank_zero = false; break;
    case op_blank_zero: statement.blank_zero = true; break;
    default: break;  // sign control concerns output only
  }
}

bool advance(bool have_item, const FormatOp*& op) {
  while (statement.status == 0) {
    switch (walk_next(statement.walk, have_item, op)) {
      case walk_data: return true;
      case walk_action: perform(*op); break;
      case walk_reversion: advance_record(); break;
      case walk_no_data:
        fail_format("FORMAT error", op->column);
        return false;
      default: return false;
    }
  }
  return false;
}

const FormatOp* next_descriptor() {
  if (statement.status != 0) return nullptr;
  ++statement.item;
  const FormatOp* op = nullptr;
  return advance(true, op) ? op : nullptr;
}

// The next `width` columns of the current record.
Field take_field(int width) {
  const std::string& record = statement.file->record;
  const int start = statement.position;
  move_to(static_cast<long long>(start) + width);
  const int length = static_cast<int>(record.size());
  if (start >= length) return Field{record.data(), 0, width};
  const int available = length - start < width ? length - start : width;
  return Field{record.data() + start, available, width};
}

// The descriptor letter named in a type diagnostic.
const char* descriptor_name(int kind) {
  switch (kind) {
    case op_int: return "I";
    case op_fixed: return "F";
    case op_exp: return "E";
    case op_dexp: return "D";
    case op_general: return "G";
    default: return "A";
  }
}

bool is_real_descriptor(int kind) {
  return kind == op_fixed || kind == op_exp || kind == op_dexp || kind == op_general;
}

}  // namespace

void begin_read(int unit, std::string_view format) {
  statement.file = unit_file(unit);
  if (statement.file == nullptr) statement.file = &unbound_unit;
  statement.position = 0;
  statement.scale = 0;
  statement.blank_zero = false;
  statement.status = 0;
  statement.item = 0;
  const ParsedFormat& parsed = cached_format(format);
  start_walk(statement.walk, parsed);
  if (parsed.status != 0) {
    fail_format(parsed.message, parsed.error_column);
  } else if (parsed.literal_column >= 0) {
    fail_format("FORMAT error", parsed.literal_column);  // a literal cannot be read into
  } else if (parsed.zero_width_column >= 0) {
    fail_format("FORMAT error", parsed.zero_width_column);
  }
  if (statement.status != 0) {
    statement.file->fail_line = statement.file->line + 1;
    return;
  }
  advance_record();
}

void read_item(std::int32_t& value) {
  const FormatOp* op = next_descriptor();
  if (op == nullptr) return;
  if (op->kind != op_int) {
    fail_type("INTEGER", descriptor_name(op->kind));
    return;
  }
  const int status = convert_integer(take_field(op->width), statement.blank_zero, value);
  if (status != read_ok) fail(status);
}

void read_item(double& value) {
  const FormatOp* op = next_descriptor();
  if (op == nullptr) return;
  if (!is_real_descriptor(op->kind)) {
    fail_type("REAL", descriptor_name(op->kind));
    return;
  }
  const int status = convert_real(take_field(op->width), op->digits, statement.scale, statement.blank_zero, value);
  if (status != read_ok) fail(status);
}

void read_item(TextWord& word) {
  const FormatOp* op = next_descriptor();
  if (op == nullptr) return;
  if (op->kind != op_text) {
    fail_type("CHARACTER", descriptor_name(op->kind));
    return;
  }
  convert_text(take_field(op->width < 0 ? 8 : op->width), word);
}

int end_read() {
  if (statement.status == 0) {
    const FormatOp* op = nullptr;
    advance(false, op);
  }
  return statement.status;
}

}  // namespace zeltran
