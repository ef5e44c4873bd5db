// Input conversion of card fields.  Blanks are ignored (BN) or read as
// zeros (BZ); a real is assembled as decimal text and converted once by
// strtod, so it is the correctly rounded double of the digits read.
#include "format/input_conversion.h"

#include <cerrno>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zeltran {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exponents beyond this are not numbers a card can mean.
constexpr long long exponent_limit = 9999;

// A numeric field that reaches past the end of a short record ends with
// the record: the padding neither completes a sign nor counts as zeros.
int numeric_width(const Field& field) {
  return field.available < field.width ? field.available : field.width;
}

// Powers of ten that a double holds exactly.
constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The correctly rounded double of digits * 10^power without the general
// conversion, where one exact operand and one rounding make it so: at most
// 2^53 as the digits' integer and |power| <= 22.  Only where doubles are
// evaluated in double precision (an extended intermediate would round
// twice).  False when the general conversion has to decide.
bool quick_decimal(const std::string& digits, long long power, bool negative, double& value) {
#if FLT_EVAL_METHOD == 0
  if (power < -22 || power > 22) return false;
  std::uint64_t n = 0;
  for (char c : digits) {
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > (std::uint64_t{1} << 53)) return false;
  }
  const double d = static_cast<double>(n);
  const double magnitude = power >= 0 ? d * exact_powers[power] : d / exact_powers[-power];
  value = negative ? -magnitude : magnitude;
  return true;
#else
  (void)digits;
  (void)power;
  (void)negative;
  (void)value;
  return false;
#endif
}

}  // namespace

int convert_integer(const Field& field, bool blank_zero, std::int32_t& value) {
  int i = 0;
  const int w = numeric_width(field);
  while (i < w && field.at(i) == ' ') ++i;
  value = 0;
  if (i == w) return read_ok;
  bool negative = false;
  const char first = field.at(i);
  if (first == '+' || first == '-') {
    negative = first == '-';
    // A sign that ends the field carries no number.
    if (++i == w) return read_bad_integer;
  }
  const long long limit = negative ? 2147483648LL : 2147483647LL;
  long long magnitude = 0;
  for (; i < w; ++i) {
    char c = field.at(i);
    if (c == ' ') {
      if (!blank_zero) continue;
      c = '0';
    }
    if (!is_digit(c)) return read_bad_integer;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) return read_overflow;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return read_ok;
}

int convert_real(const Field& field, int decimals, int scale, bool blank_zero, double& value) {
  static std::string digits;
  digits.clear();
  const int w = numeric_width(field);
  int i = 0;
  value = 0.0;
  while (i < w && field.at(i) == ' ') ++i;
  if (i == w) return read_ok;
  bool negative = false;
  if (field.at(i) == '+' || field.at(i) == '-') {
    negative = field.at(i) == '-';
    ++i;
  }
  // Mantissa: digits with at most one point.
  bool point = false;
  int fraction_digits = 0;
  int c = 0;
  for (; i < w; ++i) {
    c = field.at(i);
    if (c == ' ') {
      if (!blank_zero) continue;
      c = '0';
    }
    if (is_digit(static_cast<char>(c))) {
      digits.push_back(static_cast<char>(c));
      if (point) ++fraction_digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Exponent: E or D with an optional sign, or a sign alone, then digits.
  bool has_exponent = false;
  long long exponent = 0;
  if (i < w) {
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      ++i;
      while (i < w && field.at(i) == ' ' && !blank_zero) ++i;
      if (i < w) c = field.at(i);
    } else if (c != '+' && c != '-') {
      return read_bad_real;
    }
    bool exponent_negative = false;
    if (i < w && (field.at(i) == '+' || field.at(i) == '-')) {
      exponent_negative = field.at(i) == '-';
      ++i;
    }
    int exponent_digits = 0;
    for (; i < w; ++i) {
      char e = field.at(i);
      if (e == ' ') {
        if (!blank_zero) continue;
        e = '0';
      }
      if (!is_digit(e)) return read_bad_real;
      if (exponent <= exponent_limit) exponent = exponent * 10 + (e - '0');
      ++exponent_digits;
    }
    if (exponent_digits == 0) return read_bad_real;
    if (exponent > exponent_limit) return read_bad_real;
    if (exponent_negative) exponent = -exponent;
    has_exponent = true;
  }
  if (digits.empty()) {
    // A sign alone reads as zero, a sign and a point as a signed zero; an
    // exponent needs mantissa digits.
    if (has_exponent) return read_bad_real;
    value = negative && point ? -0.0 : 0.0;
    return read_ok;
  }
  long long power = point ? -fraction_digits : -decimals;
  if (has_exponent) power += exponent;
  else power -= scale;
  if (quick_decimal(digits, power, negative, value)) return read_ok;
  char tail[32];
  std::snprintf(tail, sizeof tail, "e%lld", power);
  if (negative) digits.insert(digits.begin(), '-');
  digits.append(tail);
  value = std::strtod(digits.c_str(), nullptr);
  return read_ok;
}

void convert_text(const Field& field, TextWord& word) {
  const int w = field.width;
  if (w <= 8) {
    for (int k = 0; k < 8; ++k) word.chars[k] = k < w ? field.at(k) : ' ';
  } else {
    for (int k = 0; k < 8; ++k) word.chars[k] = field.at(w - 8 + k);
  }
}

}  // namespace zeltran
