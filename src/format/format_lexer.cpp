// Lexer of format texts: turns the characters into tokens with columns, so
// that the parser can point a caret at the failing place.
#include "format/format_lexer.h"

namespace zeltran {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void skip_blanks(FormatLexer& lx) {
  while (lx.pos < static_cast<int>(lx.text.size()) && is_blank(lx.text[lx.pos])) ++lx.pos;
}

// Position of the next significant character, without consuming blanks.
int peek_significant(const FormatLexer& lx, int from) {
  int p = from;
  while (p < static_cast<int>(lx.text.size()) && is_blank(lx.text[p])) ++p;
  return p;
}

Token quoted_literal(FormatLexer& lx, Token t) {
  const char quote = lx.text[lx.pos];
  const int n = static_cast<int>(lx.text.size());
  int p = lx.pos + 1;
  for (;;) {
    if (p >= n) {
      t.kind = tok_end;
      lx.pos = n;
      return t;
    }
    if (lx.text[p] == quote) {
      if (p + 1 < n && lx.text[p + 1] == quote) {
        p += 2;
        continue;
      }
      break;
    }
    ++p;
  }
  t.kind = tok_literal;
  t.quoted = true;
  t.text_start = lx.pos + 1;
  t.text_length = p - (lx.pos + 1);
  lx.pos = p + 1;
  return t;
}

}  // namespace

Token next_token(FormatLexer& lx) {
  skip_blanks(lx);
  Token t{tok_end, lx.pos, 0, 0, 0, 0, false};
  const int n = static_cast<int>(lx.text.size());
  if (lx.pos >= n) return t;
  const char c = lx.text[lx.pos];
  if (is_digit(c)) {
    long long value = 0;
    int p = lx.pos;
    for (;;) {
      p = peek_significant(lx, p);
      if (p >= n || !is_digit(lx.text[p])) break;
      if (value < 1000000000000LL) value = value * 10 + (lx.text[p] - '0');
      ++p;
    }
    lx.pos = p;
    t.kind = tok_number;
    t.number = value;
    // nH: the n characters right after the H are the literal, blanks included.
    if (p < n && (lx.text[p] == 'H' || lx.text[p] == 'h')) {
      const long long start = p + 1;
      if (value <= 0 || start + value > n) {
        t.kind = tok_end;
        t.column = p;
        lx.pos = n;
        return t;
      }
      t.kind = tok_literal;
      t.text_start = static_cast<int>(start);
      t.text_length = static_cast<int>(value);
      lx.pos = static_cast<int>(start + value);
    }
    return t;
  }
  ++lx.pos;
  switch (c) {
    case '(': t.kind = tok_lparen; return t;
    case ')': t.kind = tok_rparen; return t;
    case ',': t.kind = tok_comma; return t;
    case '/': t.kind = tok_slash; return t;
    case ':': t.kind = tok_colon; return t;
    case '.': t.kind = tok_period; return t;
    case '-': t.kind = tok_minus; return t;
    case '+': t.kind = tok_plus; return t;
    case '\'':
    case '"':
      --lx.pos;
      return quoted_literal(lx, t);
    default: break;
  }
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
    t.kind = tok_letter;
    t.letter = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    return t;
  }
  t.kind = tok_other;
  t.letter = c;
  return t;
}

}  // namespace zeltran
