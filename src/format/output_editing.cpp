// Output editing: I, F, E, D, G and A fields.  Decimal digits are taken from
// std::to_chars on the double itself (fixed or scientific with a precision),
// which rounds the exact binary value to nearest with ties to even; nothing
// goes through float.
// The G decision between fixed and exponent form is made in double
// precision through volatile stores, so the x87 build decides alike.
#include "format/output_editing.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace zeltran {

namespace {

// Scratch for the digits of one field; sized once for the largest double.
std::string& digit_buffer() {
  static std::string buffer;
  return buffer;
}

void fill(char* field, int width, char c) { std::memset(field, c, static_cast<size_t>(width)); }

// Right-justifies `text` of `length` characters; asterisks when it does not fit.
void place(char* field, int width, const char* text, int length) {
  if (length > width) {
    fill(field, width, '*');
    return;
  }
  fill(field, width - length, ' ');
  std::memcpy(field + (width - length), text, static_cast<size_t>(length));
}

// Infinity and not-a-number in a field of `width` columns.
void edit_nonfinite(char* field, int width, double value, EditMode mode) {
  if (std::isnan(value)) {
    place(field, width, "NaN", 3);
    return;
  }
  const bool negative = std::signbit(value);
  const char* sign = negative ? "-" : (mode.plus_sign ? "+" : "");
  const int sign_length = static_cast<int>(std::strlen(sign));
  char text[16];
  if (width >= 8 + sign_length)
    std::snprintf(text, sizeof text, "%sInfinity", sign);
  else
    std::snprintf(text, sizeof text, "%sInf", sign);
  place(field, width, text, static_cast<int>(std::strlen(text)));
}

// Powers of ten that a double holds exactly.
constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int max_exact_power = 22;

// The integer nearest to ax * 10^k, from one correctly rounded product or
// quotient by an exact power, when that decides the rounding for certain:
// the scaled value must stay below 2^31 (its error is then under 2e-7,
// in double or extended precision alike) and must not lie within 1e-6 of
// a half.  False when the exact conversion has to decide.
bool quick_scaled_integer(double ax, int k, std::int64_t& n) {
  if (k > max_exact_power || k < -max_exact_power) return false;
  const double scaled = k >= 0 ? ax * exact_powers[k] : ax / exact_powers[-k];
  if (!(scaled < 2147483648.0)) return false;
  // Truncation is the floor here: the value is not negative.
  const std::int64_t whole = static_cast<std::int64_t>(scaled);
  const double fraction = scaled - static_cast<double>(whole);
  if (std::fabs(fraction - 0.5) <= 1e-6) return false;
  n = whole + (fraction > 0.5 ? 1 : 0);
  return true;
}

// The `significant` leading digits of ax > 0 rounded to nearest, as the
// exact conversion gives them, with the exponent of the form
// 0.D1D2... * 10^exponent; false when only the exact conversion can tell.
bool quick_mantissa(double ax, int significant, char* mantissa, int& exponent) {
  if (significant < 1 || significant > 8 || !std::isnormal(ax)) return false;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &ax, sizeof bits);
  const int binary_exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;  // 2^e <= ax < 2^(e+1)
  // floor(e * log10(2)), that is floor(log10(ax)) or one less; the shift
  // of the negative product rounds down as well.
  int e10 = (binary_exponent * 78913) >> 18;
  std::int64_t n = 0;
  if (!quick_scaled_integer(ax, significant - 1 - e10, n)) return false;
  const std::int64_t top = static_cast<std::int64_t>(exact_powers[significant]);
  if (n >= top) {
    ++e10;
    if (!quick_scaled_integer(ax, significant - 1 - e10, n)) return false;
  }
  if (n == top) {
    n /= 10;
    ++e10;
  }
  std::uint32_t digits = static_cast<std::uint32_t>(n);  // below 10^8
  for (int i = significant - 1; i >= 0; --i) {
    mantissa[i] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  }
  exponent = e10 + 1;
  return true;
}

// Digits of |x| rounded at `decimals` places after the point (negative:
// before it), exactly and ties to even.  The result is the integer D with
// |x| ~ D * 10^-decimals, as a digit string without leading zeros ("0" for 0).
void rounded_digits(double ax, int decimals, std::string& out) {
  std::int64_t quick = 0;
  if (decimals >= 0 && quick_scaled_integer(ax, decimals, quick)) {
    char text[24];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, quick);
    out.assign(text, static_cast<size_t>(r.ptr - text));
    return;
  }
  if (decimals >= 0) {
    if (out.capacity() < static_cast<size_t>(decimals) + 340) out.reserve(static_cast<size_t>(decimals) + 340);
    out.resize(out.capacity());
    const std::to_chars_result r =
        std::to_chars(out.data(), out.data() + out.size(), ax, std::chars_format::fixed, decimals);
    out.resize(static_cast<size_t>(r.ptr - out.data()));
    const size_t point = out.find('.');
    if (point != std::string::npos) out.erase(point, 1);
  } else {
    // Rounding to tens, hundreds ...: the integer part is exact as a double
    // and its fraction decides the ties.
    const double whole = std::trunc(ax);
    const bool has_fraction = ax != whole;
    out.resize(340);
    int n = std::snprintf(out.data(), out.size(), "%.0f", whole);
    out.resize(static_cast<size_t>(n));
    const size_t cut = static_cast<size_t>(-decimals);
    if (out.size() < cut) {
      out.assign(1, '0');
      return;
    }
    const size_t keep = out.size() - cut;
    const char lead = out[keep];
    const bool rest_zero = out.find_first_not_of('0', keep + 1) == std::string::npos && !has_fraction;
    const bool above_half = lead > '5' || (lead == '5' && !rest_zero);
    const bool half = lead == '5' && rest_zero;
    out.resize(keep);
    if (out.empty()) out.push_back('0');
    const bool odd = (out.back() - '0') % 2 == 1;
    if (above_half || (half && odd)) {
      size_t i = out.size();
      while (i > 0 && out[i - 1] == '9') out[--i] = '0';
      if (i == 0) out.insert(out.begin(), '1'); else ++out[i - 1];
    }
  }
  const size_t first = out.find_first_not_of('0');
  if (first == std::string::npos) out.assign(1, '0');
  else if (first > 0) out.erase(0, first);
}

// The characters of an F field without padding, from the `n` rounded
// digits of the magnitude: sign, integer part (with its optional leading
// zero when `room` allows), point, decimals.  `out` holds n + d + 3
// characters.  Returns the length, or -1 when the field would hold no digit.
int assemble_fixed(char* out, int room, int d, const char* digits, int n, bool minus, bool plus_sign) {
  char* p = out;
  if (minus) *p++ = '-';
  else if (plus_sign) *p++ = '+';
  const int int_digits = n > d ? n - d : 0;
  const bool integer_zero = int_digits == 0 || (int_digits == 1 && digits[0] == '0' && n == d + 1);
  if (!integer_zero) {
    std::memcpy(p, digits, static_cast<size_t>(int_digits));
    p += int_digits;
  }
  const int without_zero = static_cast<int>(p - out) + 1 + d;
  // A value below one gets its leading zero when the field has room for it,
  // and must have it when no decimals follow.
  if (integer_zero && (without_zero < room || room < 0)) *p++ = '0';
  else if (integer_zero && d == 0) return -1;
  *p++ = '.';
  if (n >= d) {
    std::memcpy(p, digits + (n - d), static_cast<size_t>(d));
    p += d;
  } else {
    std::memset(p, '0', static_cast<size_t>(d - n));
    p += d - n;
    std::memcpy(p, digits, static_cast<size_t>(n));
    p += n;
  }
  return static_cast<int>(p - out);
}

// The characters of an F field without padding (see assemble_fixed).
int fixed_text(std::string& text, int room, int decimals, double value, EditMode mode, bool drop_zero_sign) {
  std::string& digits = digit_buffer();
  const double ax = std::fabs(value);
  rounded_digits(ax, decimals + mode.scale, digits);
  const bool all_zero = digits == "0";
  bool minus = std::signbit(value);
  if (minus && all_zero && drop_zero_sign) minus = false;
  const int n = static_cast<int>(digits.size());
  text.resize(static_cast<size_t>(n) + static_cast<size_t>(decimals) + 3);
  const int length = assemble_fixed(text.data(), room, decimals, digits.data(), n, minus, mode.plus_sign);
  text.resize(length < 0 ? 0 : static_cast<size_t>(length));
  return length;
}

// F editing of the usual field, whose rounded digits fit an integer: the
// same characters as fixed_text without its buffers.  False when the
// general way has to take it.
bool quick_fixed(char* field, int width, int decimals, double value, EditMode mode, bool drop_zero_sign) {
  std::int64_t rounded = 0;
  if (decimals < 0 || decimals > max_exact_power || decimals + mode.scale < 0 ||
      !quick_scaled_integer(std::fabs(value), decimals + mode.scale, rounded)) {
    return false;
  }
  char digits[24];
  const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, rounded).ptr - digits);
  bool minus = std::signbit(value);
  if (minus && rounded == 0 && drop_zero_sign) minus = false;
  char text[64];
  const int length = assemble_fixed(text, width, decimals, digits, n, minus, mode.plus_sign);
  if (length < 0) fill(field, width, '*');
  else place(field, width, text, length);
  return true;
}

std::string& text_buffer() {
  static std::string buffer;
  return buffer;
}

// Decimal powers exact where the double can hold them.
constexpr double power_of_ten(int n) {
  double p = 1.0;
  for (int i = 0; i < n; ++i) p *= 10.0;
  return p;
}

// Bounds of the G decision for d significant digits, in double precision:
// r = 1 - 0.5/10^d; exponent form below 0.1*r; fixed form with d-s
// decimals for the smallest s with N < 10^s * r.  They are folded by the
// compiler, so the x87 build compares against the very same doubles.
constexpr int table_digits = 30;
struct GeneralBounds {
  double low;
  double bound[table_digits + 1];
};

constexpr GeneralBounds general_bounds(int d) {
  GeneralBounds b{};
  const double r = 1.0 - 0.5 / power_of_ten(d);
  b.low = 0.1 * r;
  for (int s = 0; s <= d; ++s) b.bound[s] = power_of_ten(s) * r;
  return b;
}

struct GeneralTable {
  GeneralBounds digits[table_digits + 1];
};

constexpr GeneralTable make_general_table() {
  GeneralTable t{};
  for (int d = 0; d <= table_digits; ++d) t.digits[d] = general_bounds(d);
  return t;
}

constexpr GeneralTable general_table = make_general_table();

// Decimals of the fixed form of G editing for the magnitude n > 0, or -1
// for the exponent form.  10^d - n is exact wherever it can decide
// (n >= 10^d / 2), so no excess precision can enter.
int general_fixed_decimals(double n, int d) {
  volatile double top = d >= 0 && d <= max_exact_power ? exact_powers[d] : power_of_ten(d);
  volatile double gap = top - n;
  if (d <= table_digits) {
    const GeneralBounds& b = general_table.digits[d];
    if (n < b.low || gap <= 0.5) return -1;
    for (int s = 0; s <= d; ++s)
      if (n < b.bound[s]) return d - s;
    return -1;
  }
  volatile double half_unit = 0.5 / top;
  volatile double r = 1.0 - half_unit;
  volatile double low = 0.1 * r;
  if (n < low || gap <= 0.5) return -1;
  for (int s = 0; s <= d; ++s) {
    volatile double bound = power_of_ten(s) * r;
    if (n < bound) return d - s;
  }
  return -1;
}

}  // namespace

int minimal_integer_width(std::int64_t value, EditMode mode) {
  char text[32];
  int n = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value < 0 ? -value : value));
  return n + ((value < 0 || mode.plus_sign) ? 1 : 0);
}

void edit_integer(char* field, int width, int min_digits, bool min_given, std::int64_t value, EditMode mode) {
  char text[64];
  char* p = text;
  if (value < 0) *p++ = '-';
  else if (mode.plus_sign) *p++ = '+';
  if (value == 0 && min_given && min_digits == 0) {
    fill(field, width, ' ');
    return;
  }
  char digits[32];
  const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, value < 0 ? -value : value).ptr - digits);
  if (min_digits > 40 || min_digits > width) {
    fill(field, width, '*');
    return;
  }
  for (int i = n; i < min_digits; ++i) *p++ = '0';
  std::memcpy(p, digits, static_cast<size_t>(n));
  p += n;
  place(field, width, text, static_cast<int>(p - text));
}

int minimal_fixed_width(int decimals, double value, EditMode mode, bool drop_zero_sign) {
  if (!std::isfinite(value)) return std::isnan(value) ? 3 : (std::signbit(value) || mode.plus_sign ? 4 : 3);
  std::string& text = text_buffer();
  return fixed_text(text, -1, decimals, value, mode, drop_zero_sign);
}

void edit_fixed(char* field, int width, int decimals, double value, EditMode mode, bool drop_zero_sign) {
  if (!std::isfinite(value)) {
    edit_nonfinite(field, width, value, mode);
    return;
  }
  if (quick_fixed(field, width, decimals, value, mode, drop_zero_sign)) return;
  std::string& text = text_buffer();
  const int n = fixed_text(text, width, decimals, value, mode, drop_zero_sign);
  if (n < 0) fill(field, width, '*');
  else place(field, width, text.data(), n);
}

void edit_exponent(char* field, int width, int decimals, int exponent_digits, char exponent_letter,
                   double value, EditMode mode) {
  if (!std::isfinite(value)) {
    edit_nonfinite(field, width, value, mode);
    return;
  }
  const int d = decimals;
  const int k = mode.scale;
  if ((k <= 0 && (k <= -d || d == 0)) || k >= d + 2) {
    fill(field, width, '*');
    return;
  }
  const int significant = k > 0 ? d + 1 : d + k;
  if (significant > 360) {
    fill(field, width, '*');
    return;
  }
  const double ax = std::fabs(value);
  char mantissa[400];
  int decimal_exponent = 0;  // of the form 0.D1D2... * 10^decimal_exponent
  if (ax == 0.0) {
    std::memset(mantissa, '0', static_cast<size_t>(significant));
  } else if (!quick_mantissa(ax, significant, mantissa, decimal_exponent)) {
    char buf[420];
    const std::to_chars_result r =
        std::to_chars(buf, buf + sizeof buf - 1, ax, std::chars_format::scientific, significant - 1);
    *r.ptr = '\0';
    const char* e = std::strchr(buf, 'e');
    int m = 0;
    for (const char* c = buf; c < e; ++c)
      if (*c != '.') mantissa[m++] = *c;
    decimal_exponent = std::atoi(e + 1) + 1;
  }
  const int shown_exponent = ax == 0.0 ? 0 : decimal_exponent - k;
  char text[480];
  char* p = text;
  if (std::signbit(value)) *p++ = '-';
  else if (mode.plus_sign) *p++ = '+';
  char* zero_slot = nullptr;
  if (k > 0) {
    std::memcpy(p, mantissa, static_cast<size_t>(k));
    p += k;
    *p++ = '.';
    std::memcpy(p, mantissa + k, static_cast<size_t>(significant - k));
    p += significant - k;
  } else {
    zero_slot = p;
    *p++ = '0';
    *p++ = '.';
    for (int i = 0; i < -k; ++i) *p++ = '0';
    std::memcpy(p, mantissa, static_cast<size_t>(significant));
    p += significant;
  }
  const int magnitude = shown_exponent < 0 ? -shown_exponent : shown_exponent;
  const char sign = shown_exponent < 0 ? '-' : '+';
  if (exponent_digits > 0) {
    char digits[16];
    int n = std::snprintf(digits, sizeof digits, "%0*d", exponent_digits, magnitude);
    if (n > exponent_digits) {
      fill(field, width, '*');
      return;
    }
    *p++ = exponent_letter;
    *p++ = sign;
    std::memcpy(p, digits, static_cast<size_t>(n));
    p += n;
  } else if (magnitude <= 99) {
    *p++ = exponent_letter;
    *p++ = sign;
    *p++ = static_cast<char>('0' + magnitude / 10);
    *p++ = static_cast<char>('0' + magnitude % 10);
  } else if (magnitude <= 999) {
    *p++ = sign;
    *p++ = static_cast<char>('0' + magnitude / 100);
    *p++ = static_cast<char>('0' + magnitude / 10 % 10);
    *p++ = static_cast<char>('0' + magnitude % 10);
  } else {
    fill(field, width, '*');
    return;
  }
  int length = static_cast<int>(p - text);
  const char* start = text;
  if (zero_slot != nullptr && length > width) {
    // The leading zero is optional: drop it when the field is tight.
    std::memmove(zero_slot, zero_slot + 1, static_cast<size_t>(p - zero_slot - 1));
    --length;
  }
  place(field, width, start, length);
}

void edit_general(char* field, int width, int decimals, int exponent_digits, double value, EditMode mode) {
  if (!std::isfinite(value)) {
    edit_nonfinite(field, width, value, mode);
    return;
  }
  const int d = decimals;
  const int trailing = exponent_digits > 0 ? exponent_digits + 2 : 4;
  const double magnitude = std::fabs(value);
  EditMode fixed_mode{0, mode.plus_sign};
  const int fixed_decimals =
      magnitude == 0.0 ? (d > 0 ? d - 1 : 0) : general_fixed_decimals(magnitude, d);
  if (fixed_decimals < 0) {
    edit_exponent(field, width, d, exponent_digits, 'E', value, mode);
    return;
  }
  if (width < trailing) {
    fill(field, width, '*');
    return;
  }
  edit_fixed(field, width - trailing, fixed_decimals, value, fixed_mode, false);
  if (field[0] == '*' && width - trailing > 0) {
    fill(field, width, '*');
    return;
  }
  fill(field + (width - trailing), trailing, ' ');
}

void edit_text(char* field, int width, const char* chars, int length) {
  if (width <= length) {
    std::memcpy(field, chars, static_cast<size_t>(width));
  } else {
    fill(field, width - length, ' ');
    std::memcpy(field + (width - length), chars, static_cast<size_t>(length));
  }
}

}  // namespace zeltran
