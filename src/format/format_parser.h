// Parser of format texts into a flat program of descriptors with repeat
// counts.  Groups become a start and an end operation that point at each
// other, so the executor can walk them with a small stack of counters.
// Parsed formats are cached by their text: the report's fixed formats are
// parsed once per run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeltran {

enum FormatOpKind : int {
  op_end = 0,        // the final right parenthesis
  op_group_start,    // repeat: group count; link: its op_group_end
  op_group_end,      // link: its op_group_start
  op_literal,        // nH or quoted text: link = offset in `literals`, width = length
  op_skip,           // nX, TRn: width = n
  op_tab,            // Tn: width = n (column, 1-based)
  op_tab_left,       // TLn: width = n
  op_slash,          // repeat: number of record ends
  op_colon,          // stop here when the list is exhausted
  op_scale,          // kP: width = k
  op_blank_null,     // BN
  op_blank_zero,     // BZ
  op_sign_plus,      // SP
  op_sign_default,   // S, SS
  // Data descriptors (take a list item); repeat: repetitions.
  op_int,            // Iw.m: width, digits = m (-1 when omitted)
  op_fixed,          // Fw.d
  op_exp,            // Ew.d[Ee]
  op_dexp,           // Dw.d
  op_general,        // Gw.d[Ee]
  op_text,           // A[w]: width = -1 when omitted
};

inline bool is_data_op(int kind) { return kind >= op_int; }

struct FormatOp {
  int kind;
  int repeat;
  int width;
  int digits;
  int exponent;  // exponent digits of Ew.dEe / Gw.dEe, 0 when omitted
  int link;
  int column;    // 0-based column of the descriptor in the text
};

struct ParsedFormat {
  std::string text;
  std::vector<FormatOp> ops;
  std::string literals;
  int reversion_pc = 0;             // where scanning resumes on reversion
  bool reversion_has_data = false;  // the resumed part holds a data descriptor
  int status = 0;                   // 0, or read_bad_format
  const char* message = nullptr;    // diagnostic of a malformed text
  int error_column = 0;
  int literal_column = -1;          // first literal (refused by reads), or -1
  int zero_width_column = -1;       // first zero-width descriptor, or -1
};

// Longest record the engine builds or reads into: far beyond any record of
// the program, and small enough that a runaway position is caught.
constexpr int max_record_length = 1 << 22;

// Parses `text`; the result carries its own status.
void parse_format(std::string_view text, ParsedFormat& out);

// The parsed form of `text`, parsed on first use and kept for the run.
const ParsedFormat& cached_format(std::string_view text);

}  // namespace zeltran
