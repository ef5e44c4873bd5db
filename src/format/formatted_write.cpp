// Write statements: the walk of the format against the items, the record
// being built, and the hand-over of each item to its output editing.
// Positions skipped by X or T at the end of a record produce nothing: the
// record only grows when something is written beyond its end.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/format_walk.h"
#include "format/formatted_records.h"
#include "format/output_editing.h"
#include "format/record_units.h"

namespace zeltran {

namespace {

// The write statement in progress (statements do not nest).
struct WriteStatement {
  UnitFile* file = nullptr;
  FormatWalk walk;
  // The record being built: its first `length` bytes; the buffer only grows.
  std::vector<char> record = std::vector<char>(256);
  std::size_t length = 0;
  int position = 0;
  EditMode mode{0, false};
  int status = 0;
  int item = 0;
  const char* message = nullptr;
  int column = 0;
  const char* expected = nullptr;
  const char* got = nullptr;
};

WriteStatement statement;

#ifdef ZELTRAN_BUILD32
// The 32-bit build writes F editing of a negative value that rounds to zero
// without its minus sign.
constexpr bool drop_zero_sign = true;
#else
constexpr bool drop_zero_sign = false;
#endif

void fail_format(const char* message, int column) {
  if (statement.status != 0) return;
  statement.status = read_bad_format;
  statement.message = message;
  statement.column = column;
}

// `expected`: the type of the item; `got`: the descriptor that met it.
void fail_type(const char* expected, const char* got) {
  if (statement.status != 0) return;
  statement.status = read_type_mismatch;
  statement.expected = expected;
  statement.got = got;
}

// Moves the position; a record past max_record_length is a runaway format.
void move_to(long long position, const FormatOp& op) {
  if (position > max_record_length) {
    fail_format("FORMAT error", op.column);
    position = 0;
  }
  statement.position = static_cast<int>(position);
}

// Room for a field of `width` characters at the current position; a gap
// left by X or T before it becomes blanks.
char* take_field(int width) {
  std::vector<char>& record = statement.record;
  if (statement.position + static_cast<long long>(width) > max_record_length) {
    // The statement has failed; the field is edited into scratch space.
    fail_format("FORMAT error", 0);
    static std::string discarded;
    discarded.resize(static_cast<std::size_t>(width));
    return discarded.data();
  }
  const std::size_t end = static_cast<std::size_t>(statement.position) + static_cast<std::size_t>(width);
  if (end > statement.length) {
    if (end > record.size()) {
      std::size_t grown = 2 * record.size();
      if (grown > static_cast<std::size_t>(max_record_length)) grown = max_record_length;
      record.resize(end > grown ? end : grown);
    }
    if (end - statement.length == 1) record[statement.length] = ' ';
    else std::memset(record.data() + statement.length, ' ', end - statement.length);
    statement.length = end;
  }
  char* field = record.data() + statement.position;
  statement.position += width;
  return field;
}

void end_record() {
  put_record(*statement.file, statement.record.data(), statement.length);
  statement.length = 0;
  statement.position = 0;
}

void perform(const FormatOp& op) {
  switch (op.kind) {
    case op_literal:
      std::memcpy(take_field(op.width), statement.walk.format->literals.data() + op.link,
                  static_cast<std::size_t>(op.width));
      break;
    case op_skip: move_to(static_cast<long long>(statement.position) + op.width, op); break;
    case op_tab: move_to(op.width - 1, op); break;
    case op_tab_left: move_to(statement.position > op.width ? statement.position - op.width : 0, op); break;
    case op_slash:
      for (int i = 0; i < op.repeat; ++i) end_record();
      break;
    case op_scale: statement.mode.scale = op.width; break;
    case op_sign_plus: statement.mode.plus_sign = true; break;
    case op_sign_default: statement.mode.plus_sign = false; break;
    default: break;  // BN and BZ concern input only
  }
}

// Walks to the data descriptor of the next item (have_item) or to the end
// of the statement; false when there is none or the walk failed.
bool advance(bool have_item, const FormatOp*& op) {
  for (;;) {
    switch (walk_next(statement.walk, have_item, op)) {
      case walk_data: return true;
      case walk_action: perform(*op); break;
      case walk_reversion: end_record(); break;
      case walk_no_data:
        fail_format("FORMAT error", op->column);
        return false;
      default: return false;
    }
  }
}

const FormatOp* next_descriptor() {
  if (statement.status != 0) return nullptr;
  ++statement.item;
  const FormatOp* op = nullptr;
  return advance(true, op) ? op : nullptr;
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

// Aw of characters; a missing w takes the item's length.
void write_text(const FormatOp& op, const char* chars, int length) {
  if (op.width == 0) {
    fail_format("FORMAT error", op.column);
    return;
  }
  const int width = op.width < 0 ? length : op.width;
  // A1 cells of diagrams and plots: one character, no editing to speak of.
  if (width == 1 && length >= 1) {
    *take_field(1) = chars[0];
    return;
  }
  edit_text(take_field(width), width, chars, length);
}

// Any character item under its descriptor.
[[gnu::noinline]] void write_text_item(Text value) {
  const FormatOp* op = next_descriptor();
  if (op == nullptr) return;
  if (op->kind != op_text) {
    fail_type("CHARACTER", descriptor_name(op->kind));
    return;
  }
  write_text(*op, value.chars, value.length > 0 ? value.length : 0);
}

}  // namespace

void begin_write(int unit, std::string_view format) {
  statement.file = unit_file(unit);
  statement.length = 0;
  statement.position = 0;
  statement.mode = EditMode{0, false};
  statement.status = 0;
  statement.item = 0;
  const ParsedFormat& parsed = cached_format(format);
  start_walk(statement.walk, parsed);
  if (parsed.status != 0) fail_format(parsed.message, parsed.error_column);
  if (statement.file == nullptr || statement.file->stream == nullptr) {
    static UnitFile unbound;
    if (statement.file == nullptr) statement.file = &unbound;
    statement.file->name = "(unit " + std::to_string(unit) + " not open)";
    fail_output(*statement.file);
  }
}

void write_item(std::int32_t value) {
  const FormatOp* op = next_descriptor();
  if (op == nullptr) return;
  switch (op->kind) {
    case op_int:
    case op_general: {
      int width = op->width;
      if (width == 0) width = minimal_integer_width(value, statement.mode);
      const bool min_given = op->kind == op_int && op->digits >= 0;
      edit_integer(take_field(width), width, min_given ? op->digits : 0, min_given, value, statement.mode);
      break;
    }
    case op_text: {
      char bytes[4];
      std::memcpy(bytes, &value, 4);
      write_text(*op, bytes, 4);
      break;
    }
    default: fail_type("INTEGER", descriptor_name(op->kind));
  }
}

void write_item(double value) {
  const FormatOp* op = next_descriptor();
  if (op == nullptr) return;
  const EditMode mode = statement.mode;
  switch (op->kind) {
    case op_fixed: {
      int width = op->width;
      if (width == 0) width = minimal_fixed_width(op->digits, value, mode, drop_zero_sign);
      edit_fixed(take_field(width), width, op->digits, value, mode, drop_zero_sign);
      break;
    }
    case op_exp:
    case op_dexp:
    case op_general:
      if (op->width == 0) {
        fail_format("FORMAT error", op->column);
        return;
      }
      if (op->kind == op_general)
        edit_general(take_field(op->width), op->width, op->digits, op->exponent, value, mode);
      else
        edit_exponent(take_field(op->width), op->width, op->digits, op->exponent,
                      op->kind == op_dexp ? 'D' : 'E', value, mode);
      break;
    case op_text: {
      // A numeric word that holds characters: its eight bytes.
      char bytes[8];
      std::memcpy(bytes, &value, 8);
      write_text(*op, bytes, 8);
      break;
    }
    default: fail_type("REAL", descriptor_name(op->kind));
  }
}

void write_item(Text value) {
  // A1 cells of diagrams and plots appended one by one: inside the repeat
  // of an A1 descriptor the character only goes behind the record.
  FormatWalk& walk = statement.walk;
  if (walk.repeat_left > 0 && statement.status == 0 && value.length >= 1 &&
      static_cast<std::size_t>(statement.position) == statement.length &&
      statement.length < statement.record.size()) {
    const FormatOp& next = walk.format->ops[static_cast<size_t>(walk.pc)];
    if (next.kind == op_text && next.width == 1) {
      walk_repeat(walk);
      ++statement.item;
      statement.record[statement.length++] = value.chars[0];
      ++statement.position;
      return;
    }
  }
  write_text_item(value);
}

int finish_write() {
  if (statement.status == 0) {
    const FormatOp* op = nullptr;
    advance(false, op);
  }
  if (statement.status == 0) end_record();
  return statement.status;
}

void end_write() {
  if (finish_write() == read_ok) return;
  std::fflush(nullptr);
  if (statement.status == read_type_mismatch) {
    std::fprintf(stderr, "Runtime error: Expected %s for item %d in formatted transfer, got %s\n",
                 statement.expected, statement.item, statement.got);
  } else {
    print_format_diagnostic(statement.message, statement.walk.format, statement.column);
  }
  std::fflush(nullptr);
  run_abort(true);
  std::_Exit(2);
}

}  // namespace zeltran
