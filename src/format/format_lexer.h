// Tokens of a format text.  Blanks are insignificant outside literals, also
// between the digits of a number, so a card's inserted blanks ("F1    0.0")
// vanish here; H literals are taken by their count before any parenthesis
// is matched, so "1H)" is data.
#pragma once

#include <string_view>

namespace zeltran {

enum TokenKind : int {
  tok_end = 0,     // end of the text
  tok_number,      // unsigned decimal number (blanks between digits dropped)
  tok_letter,      // one letter, upper case
  tok_lparen,
  tok_rparen,
  tok_comma,
  tok_slash,
  tok_colon,
  tok_period,
  tok_minus,
  tok_plus,
  tok_literal,     // nH literal or quoted string
  tok_other,       // any other character
};

struct Token {
  int kind;
  int column;      // 0-based offset of the token's first character
  long long number;  // tok_number: value (saturated); tok_literal: the count
  char letter;     // tok_letter / tok_other: the character
  int text_start;  // tok_literal: offset of the characters in the text
  int text_length; // tok_literal: number of characters (quoted: raw span)
  bool quoted;     // tok_literal: quoted string, doubled quotes inside
};

struct FormatLexer {
  std::string_view text;
  int pos;
};

// Returns the next token; an H literal or quoted string that runs past the
// end of the text is returned as tok_end with `column` at the literal.
Token next_token(FormatLexer& lexer);

}  // namespace zeltran
