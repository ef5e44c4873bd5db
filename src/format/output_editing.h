// Output editing of one list item into a field of the record.  Every
// function fills exactly `width` characters at `field` (the caller has made
// room) and is exact on the binary value: decimal digits come from the C
// library's correctly rounded conversion, ties to even.
#pragma once

#include <cstdint>

namespace zeltran {

// Sign of non-negative values: none (the default) or "+" after SP.
struct EditMode {
  int scale;        // kP in force
  bool plus_sign;   // SP in force
};

// Iw.m; m = 0 writes a zero value as blanks only when m was given as 0.
void edit_integer(char* field, int width, int min_digits, bool min_given, std::int64_t value, EditMode mode);
// Fw.d under the scale factor.  `drop_zero_sign`: a negative value whose
// rounded digits are all zero is written without its minus sign.
void edit_fixed(char* field, int width, int decimals, double value, EditMode mode, bool drop_zero_sign);
// Ew.dEe / Dw.d (exponent_letter 'E' or 'D'; exponent_digits 0 when not given).
void edit_exponent(char* field, int width, int decimals, int exponent_digits, char exponent_letter,
                   double value, EditMode mode);
// Gw.dEe: fixed form with trailing blanks inside the decimal range, else the
// exponent form under the scale factor.
void edit_general(char* field, int width, int decimals, int exponent_digits, double value, EditMode mode);
// Aw of `length` characters.
void edit_text(char* field, int width, const char* chars, int length);

// Length of the minimal field of I0 and F0.d editing.
int minimal_integer_width(std::int64_t value, EditMode mode);
int minimal_fixed_width(int decimals, double value, EditMode mode, bool drop_zero_sign);

}  // namespace zeltran
