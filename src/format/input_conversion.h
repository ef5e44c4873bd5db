// Input conversion of one field of a record.  A field reaching past the end
// of a short record reads as if the record were padded with blanks.
#pragma once

#include <cstdint>

#include "format/formatted_records.h"

namespace zeltran {

struct Field {
  const char* chars;  // the record characters from the field's start
  int available;      // how many of them exist (the rest are blanks)
  int width;
  char at(int i) const { return i < available ? chars[i] : ' '; }
};

// Iw: returns read_ok, read_bad_integer or read_overflow.
int convert_integer(const Field& field, bool blank_zero, std::int32_t& value);
// Fw.d, Ew.d, Dw.d, Gw.d: returns read_ok or read_bad_real.  Without a point
// the last `decimals` digits are the fraction; without an exponent the value
// is divided by 10^scale.
int convert_real(const Field& field, int decimals, int scale, bool blank_zero, double& value);
// Aw into an 8-byte word.
void convert_text(const Field& field, TextWord& word);

}  // namespace zeltran
