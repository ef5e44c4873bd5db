// Output editing of reals against the C library's exact conversion: the
// digits of F and E fields must be those of the correctly rounded decimal
// value (ties to even on the exact binary value), whichever way the editor
// found them.  Values are drawn over the magnitudes of a report and placed
// right at the rounding boundaries, where a short cut would go wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "format/output_editing.h"

namespace zeltran {
namespace {

constexpr int field_width = 40;

std::string right_justified(const char* text) {
  std::string s(text);
  return std::string(field_width - s.size(), ' ') + s;
}

// Fw.d of a value whose integer part fits the field: printf's %.*f, with
// the point that F editing always writes.
std::string expected_fixed(double x, int decimals) {
  char text[field_width + 1];
  std::snprintf(text, sizeof text, "%.*f", decimals, x);
  if (decimals == 0) std::strcat(text, ".");
  return right_justified(text);
}

// 1PEw.d with a two-digit exponent: printf's %.*E (d >= 1).
std::string expected_exponent(double x, int decimals) {
  char text[field_width + 1];
  std::snprintf(text, sizeof text, "%.*E", decimals, x);
  return right_justified(text);
}

std::string edited_fixed(double x, int decimals) {
  char field[field_width];
  edit_fixed(field, field_width, decimals, x, EditMode{0, false}, false);
  return std::string(field, field_width);
}

std::string edited_exponent(double x, int decimals) {
  char field[field_width];
  edit_exponent(field, field_width, decimals, 0, 'E', x, EditMode{1, false});
  return std::string(field, field_width);
}

// Values of every sign and of magnitudes 1e-25 .. 1e9, with 0 to 11 decimals.
TEST(OutputEditing, DigitsEqualTheExactConversion) {
  std::mt19937_64 random(20261213);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-25, 8);
  std::uniform_int_distribution<int> digits(0, 11);
  for (int i = 0; i < 60000; ++i) {
    double x = mantissa(random) * std::pow(10.0, exponent(random));
    if (i % 2 == 1) x = -x;
    const int d = digits(random);
    const int e = d == 0 ? 1 : d;
    ASSERT_EQ(edited_exponent(x, e), expected_exponent(x, e)) << x << " d=" << e;
    if (std::fabs(x) < 1e9) {
      ASSERT_EQ(edited_fixed(x, d), expected_fixed(x, d)) << x << " d=" << d;
    }
  }
}

// Halves of the last digit kept, and the neighbouring doubles on both
// sides: exact ties go to even, everything else to the nearer side.
TEST(OutputEditing, RoundingBoundaries) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> digits(1, 8);
  std::uniform_int_distribution<int> scales(-12, 8);
  for (int i = 0; i < 30000; ++i) {
    const int d = digits(random);  // decimals of 1PEw.d: d + 1 significant digits
    const long long low = static_cast<long long>(std::pow(10.0, d));
    const long long n = std::uniform_int_distribution<long long>(low, 10 * low - 1)(random);
    const int scale = scales(random);  // the value is about n.5 * 10^(scale - d)
    const double tie = (static_cast<double>(n) + 0.5) * std::pow(10.0, scale - d);
    const int decimals = d - scale;  // F editing that cuts at the same digit
    for (double x : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300)}) {
      ASSERT_EQ(edited_exponent(x, d), expected_exponent(x, d)) << x << " d=" << d;
      if (decimals >= 0 && decimals <= 20 && x < 1e9) {
        ASSERT_EQ(edited_fixed(x, decimals), expected_fixed(x, decimals)) << x << " d=" << decimals;
      }
    }
  }
  // Exact binary ties: a half of the last place goes to the even digit.
  const double ties[] = {0.5, 1.5, 2.5, 0.125, 0.375, 2.675, 1.0625, 1e6 + 0.5, 12345.5};
  for (double x : ties) {
    for (int d = 0; d <= 4; ++d) {
      EXPECT_EQ(edited_fixed(x, d), expected_fixed(x, d)) << x << " d=" << d;
      if (d > 0) {
        EXPECT_EQ(edited_exponent(x, d), expected_exponent(x, d)) << x << " d=" << d;
      }
    }
  }
}

// Carries through all nines change the exponent: 9.99996E-03 at five
// digits is 1.00000E-02 and 0.99995 at four decimals is 1.0000 (ties to even
// on the binary value decide which side 0.99995 falls).
TEST(OutputEditing, CarryIntoTheNextDecade) {
  const double values[] = {9.99996e-3, 9.999996e-3, 0.99995, 0.999951, 99999.5, 9.9999999e8, 1e-25};
  for (double x : values) {
    for (int d = 0; d <= 6; ++d) {
      if (d > 0) {
        EXPECT_EQ(edited_exponent(x, d), expected_exponent(x, d)) << x << " d=" << d;
      }
      EXPECT_EQ(edited_fixed(x, d), expected_fixed(x, d)) << x << " d=" << d;
    }
  }
}

}  // namespace
}  // namespace zeltran
