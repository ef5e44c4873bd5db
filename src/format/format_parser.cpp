// Recursive-descent parser of format texts.  Commas may be left out between
// items (before and after a slash, after a scale factor, and elsewhere as
// the legacy notation tolerates); a doubled comma or an item missing after a
// comma is an error.  Everything after the matching ")" is ignored.
#include "format/format_parser.h"

#include <cstdint>
#include <deque>
#include <unordered_map>

#include "format/format_lexer.h"
#include "format/formatted_records.h"

namespace zeltran {

namespace {

constexpr const char* msg_missing_paren = "Missing initial left parenthesis in format";
constexpr const char* msg_unexpected = "Unexpected format token";
constexpr const char* msg_format_error = "FORMAT error";

// Counts and widths beyond this are refused: no record of the program
// comes near, and it keeps every field within a sane buffer.
constexpr long long max_count = 100000LL;

struct Parser {
  FormatLexer lexer;
  ParsedFormat* out;
};

int fail(Parser& p, const char* message, int column) {
  if (p.out->status == 0) {
    p.out->status = read_bad_format;
    p.out->message = message;
    p.out->error_column = column;
  }
  return 1;
}

int fail_at(Parser& p, const Token& t) {
  return fail(p, t.kind == tok_end ? msg_format_error : msg_unexpected, t.column);
}

Token peek(const Parser& p) {
  FormatLexer copy = p.lexer;
  return next_token(copy);
}

int add_op(Parser& p, int kind, int repeat, int column) {
  p.out->ops.push_back(FormatOp{kind, repeat, 0, 0, 0, 0, column});
  return static_cast<int>(p.out->ops.size()) - 1;
}

// A required count after a descriptor letter (Iw, Tn, nX's n ...).
int take_number(Parser& p, long long& value) {
  Token t = next_token(p.lexer);
  if (t.kind != tok_number) return fail_at(p, t);
  if (t.number > max_count) return fail(p, msg_format_error, t.column);
  value = t.number;
  return 0;
}

int parse_data(Parser& p, char letter, long long repeat, int column) {
  int kind = 0;
  switch (letter) {
    case 'I': kind = op_int; break;
    case 'F': kind = op_fixed; break;
    case 'E': kind = op_exp; break;
    case 'D': kind = op_dexp; break;
    case 'G': kind = op_general; break;
    case 'A': kind = op_text; break;
    default: return fail(p, msg_unexpected, column);
  }
  const int at = add_op(p, kind, static_cast<int>(repeat), column);
  long long width = -1, digits = kind == op_int ? -1 : 0, exponent = 0;
  if (kind == op_text) {
    if (peek(p).kind == tok_number && take_number(p, width)) return 1;
  } else {
    if (take_number(p, width)) return 1;
    if (peek(p).kind == tok_period) {
      next_token(p.lexer);
      if (take_number(p, digits)) return 1;
    }
    if (kind == op_exp || kind == op_general || kind == op_dexp) {
      Token e = peek(p);
      if (e.kind == tok_letter && e.letter == 'E') {
        FormatLexer copy = p.lexer;
        next_token(copy);
        if (next_token(copy).kind == tok_number) {
          next_token(p.lexer);
          if (take_number(p, exponent)) return 1;
          if (exponent == 0) return fail(p, msg_format_error, e.column);
        }
      }
    }
  }
  if (width == 0 && p.out->zero_width_column < 0) p.out->zero_width_column = column;
  FormatOp& op = p.out->ops[at];
  op.width = static_cast<int>(width);
  op.digits = static_cast<int>(digits);
  op.exponent = static_cast<int>(exponent);
  return 0;
}

void add_literal(Parser& p, const Token& t) {
  const int at = add_op(p, op_literal, 1, t.column);
  std::string& lit = p.out->literals;
  FormatOp& op = p.out->ops[at];
  op.link = static_cast<int>(lit.size());
  const std::string_view raw = p.lexer.text.substr(t.text_start, t.text_length);
  if (t.quoted) {
    // A doubled quote inside a quoted literal stands for one quote.
    for (size_t i = 0; i < raw.size(); ++i) {
      lit.push_back(raw[i]);
      if ((raw[i] == '\'' || raw[i] == '"') && i + 1 < raw.size() && raw[i + 1] == raw[i]) ++i;
    }
  } else {
    lit.append(raw);
  }
  op.width = static_cast<int>(lit.size()) - op.link;
  if (p.out->literal_column < 0) p.out->literal_column = t.column;
}

int parse_list(Parser& p, int depth, int start_column);

// Nesting beyond this is refused (no format of the program nests deeper
// than three levels).
constexpr int max_depth = 64;

int parse_group(Parser& p, long long repeat, int depth, int column) {
  if (depth >= max_depth) return fail(p, msg_format_error, column);
  const int start = add_op(p, op_group_start, static_cast<int>(repeat), column);
  if (depth == 1) p.out->reversion_pc = start;
  if (parse_list(p, depth + 1, column)) return 1;
  const int end = add_op(p, op_group_end, 1, column);
  p.out->ops[start].link = end;
  p.out->ops[end].link = start;
  return 0;
}

int parse_position(Parser& p, const Token& t) {
  Token u = peek(p);
  int kind = op_tab;
  if (u.kind == tok_letter && (u.letter == 'L' || u.letter == 'R')) {
    next_token(p.lexer);
    kind = u.letter == 'L' ? op_tab_left : op_skip;
  }
  long long n = 0;
  if (take_number(p, n)) return 1;
  if (kind == op_tab && n == 0) return fail(p, msg_format_error, t.column);
  p.out->ops[add_op(p, kind, 1, t.column)].width = static_cast<int>(n);
  return 0;
}

int parse_scale(Parser& p, long long k, int column) {
  if (k > max_count) return fail(p, msg_format_error, column);
  p.out->ops[add_op(p, op_scale, 1, column)].width = static_cast<int>(k);
  return 0;
}

// An item that starts with a count: nX, nP, n(...), n/, or a repeated
// data descriptor.
int parse_counted(Parser& p, const Token& t, int depth) {
  if (t.number > max_count) return fail(p, msg_format_error, t.column);
  Token u = next_token(p.lexer);
  if (u.kind == tok_letter && u.letter == 'P') return parse_scale(p, t.number, t.column);
  if (t.number == 0) return fail(p, msg_format_error, t.column);
  if (u.kind == tok_lparen) return parse_group(p, t.number, depth, t.column);
  if (u.kind == tok_slash) {
    add_op(p, op_slash, static_cast<int>(t.number), t.column);
    return 0;
  }
  if (u.kind != tok_letter) return fail_at(p, u);
  if (u.letter == 'X') {
    p.out->ops[add_op(p, op_skip, 1, t.column)].width = static_cast<int>(t.number);
    return 0;
  }
  return parse_data(p, u.letter, t.number, u.column);
}

int parse_letter(Parser& p, const Token& t) {
  switch (t.letter) {
    case 'X':
      p.out->ops[add_op(p, op_skip, 1, t.column)].width = 1;
      return 0;
    case 'T':
      return parse_position(p, t);
    case 'B': {
      Token u = next_token(p.lexer);
      if (u.kind != tok_letter || (u.letter != 'N' && u.letter != 'Z')) return fail_at(p, u);
      add_op(p, u.letter == 'N' ? op_blank_null : op_blank_zero, 1, t.column);
      return 0;
    }
    case 'S': {
      Token u = peek(p);
      int kind = op_sign_default;
      if (u.kind == tok_letter && (u.letter == 'P' || u.letter == 'S')) {
        next_token(p.lexer);
        if (u.letter == 'P') kind = op_sign_plus;
      }
      add_op(p, kind, 1, t.column);
      return 0;
    }
    default:
      return parse_data(p, t.letter, 1, t.column);
  }
}

int parse_item(Parser& p, const Token& t, int depth) {
  switch (t.kind) {
    case tok_number: return parse_counted(p, t, depth);
    case tok_literal: add_literal(p, t); return 0;
    case tok_lparen: return parse_group(p, 1, depth, t.column);
    case tok_slash: add_op(p, op_slash, 1, t.column); return 0;
    case tok_colon: add_op(p, op_colon, 1, t.column); return 0;
    case tok_letter: return parse_letter(p, t);
    case tok_minus:
    case tok_plus: {
      Token n = next_token(p.lexer);
      if (n.kind != tok_number) return fail_at(p, n);
      Token u = next_token(p.lexer);
      if (u.kind != tok_letter || u.letter != 'P') return fail_at(p, u);
      return parse_scale(p, t.kind == tok_minus ? -n.number : n.number, t.column);
    }
    default: return fail_at(p, t);
  }
}

// The items of a parenthesised list, after its "(", up to its ")".
int parse_list(Parser& p, int depth, int /*start_column*/) {
  bool after_comma = false;
  for (;;) {
    Token t = next_token(p.lexer);
    if (t.kind == tok_rparen) {
      if (after_comma) return fail(p, msg_unexpected, t.column);
      return 0;
    }
    if (t.kind == tok_comma) {
      if (after_comma) return fail(p, msg_unexpected, t.column);
      after_comma = true;
      continue;
    }
    if (t.kind == tok_end) return fail(p, msg_format_error, t.column);
    after_comma = false;
    if (parse_item(p, t, depth)) return 1;
  }
}

bool has_data_from(const ParsedFormat& f, int pc) {
  for (size_t i = static_cast<size_t>(pc); i < f.ops.size(); ++i)
    if (is_data_op(f.ops[i].kind)) return true;
  return false;
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

}  // namespace

void parse_format(std::string_view text, ParsedFormat& out) {
  out.text.assign(text);
  out.ops.clear();
  out.literals.clear();
  Parser p{FormatLexer{out.text, 0}, &out};
  Token first = next_token(p.lexer);
  if (first.kind != tok_lparen) {
    fail(p, msg_missing_paren, first.column);
  } else if (parse_list(p, 1, first.column) == 0) {
    add_op(p, op_end, 1, p.lexer.pos > 0 ? p.lexer.pos - 1 : 0);
    out.reversion_has_data = has_data_from(out, out.reversion_pc);
  }
  if (out.status != 0) {
    out.ops.clear();
    add_op(p, op_end, 1, 0);
  }
}

const ParsedFormat& cached_format(std::string_view text) {
  // Formats stay in place for the run: a deque never moves its elements.
  static std::deque<ParsedFormat> formats;
  static std::unordered_map<std::string, const ParsedFormat*, TextHash, TextEqual> index;
  // The report's formats are literals that come back at the same address
  // line after line: a slot per address spares the hashing; the text is
  // still compared, since a user format changes in place.
  struct Recent {
    const char* data;
    const ParsedFormat* parsed;
  };
  static Recent recent[64];
  Recent& slot = recent[(reinterpret_cast<std::uintptr_t>(text.data()) >> 3) % 64];
  if (slot.parsed != nullptr && slot.data == text.data() && slot.parsed->text == text) return *slot.parsed;
  const ParsedFormat* parsed = nullptr;
  auto found = index.find(text);
  if (found != index.end()) {
    parsed = found->second;
  } else {
    formats.emplace_back();
    parse_format(text, formats.back());
    index.emplace(formats.back().text, &formats.back());
    parsed = &formats.back();
  }
  slot = Recent{text.data(), parsed};
  return *parsed;
}

}  // namespace zeltran
