// Input conversion of reals against the C library's correctly rounded
// conversion of the same decimal text: whatever way the field is turned
// into a double, it must be the double nearest to the digits read, ties to
// even, signed zeros kept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "format/input_conversion.h"

namespace zeltran {
namespace {

// The double of `text` read as an F field of its own width with `decimals`
// implied decimals and scale factor `scale`.
double converted(const std::string& text, int decimals = 0, int scale = 0) {
  Field field{text.data(), static_cast<int>(text.size()), static_cast<int>(text.size())};
  double value = 0.0;
  EXPECT_EQ(convert_real(field, decimals, scale, false, value), read_ok) << text;
  return value;
}

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Card values of every shape: with and without a point, signs, exponents,
// up to 20 digits (beyond what a double holds exactly).
TEST(InputConversion, EqualsTheCorrectlyRoundedValue) {
  std::mt19937_64 random(4711);
  std::uniform_int_distribution<int> length(1, 20);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 30000; ++i) {
    std::string digits;
    const int n = length(random);
    for (int k = 0; k < n; ++k) digits.push_back(static_cast<char>('0' + digit(random)));
    const int point = std::uniform_int_distribution<int>(0, n)(random);
    std::string text;
    if (i % 3 == 0) text.push_back('-');
    text.append(digits, 0, static_cast<std::size_t>(point));
    text.push_back('.');
    text.append(digits, static_cast<std::size_t>(point));
    if (i % 4 == 0) {
      text.push_back('E');
      text.append(std::to_string(exponent(random)));
    }
    const double expected = std::strtod(text.c_str(), nullptr);
    ASSERT_TRUE(same_double(converted(text), expected)) << text;
  }
}

// Halfway cases between neighbouring doubles (the digits of a tie, written
// out in full and cut one digit short on either side), implied decimals and
// the scale factor.
TEST(InputConversion, TiesImpliedDecimalsAndScale) {
  struct Case {
    const char* text;
    int decimals;
    int scale;
    const char* same_as;  // decimal text of the expected value
  };
  const Case cases[] = {
      {"9007199254740993", 0, 0, "9007199254740993"},  // 2^53 + 1: a tie, to even
      {"9007199254740995", 0, 0, "9007199254740995"},
      {"900719925474099.3", 0, 0, "900719925474099.3"},
      {"0.1", 0, 0, "0.1"},
      {"12345", 2, 0, "123.45"},
      {"12345", 0, 2, "123.45"},
      {"1.5E+22", 0, 0, "1.5e22"},
      {"1.5E-22", 0, 0, "1.5e-22"},
      {"17976931348623157E292", 0, 0, "1.7976931348623157e308"},
      {"-0.", 0, 0, "-0.0"},
      {"-0.000", 0, 0, "-0.0"},
      {"4.9406564584124654E-324", 0, 0, "4.9406564584124654e-324"},
  };
  for (const Case& c : cases) {
    const double expected = std::strtod(c.same_as, nullptr);
    EXPECT_TRUE(same_double(converted(c.text, c.decimals, c.scale), expected)) << c.text;
  }
}

}  // namespace
}  // namespace zeltran
