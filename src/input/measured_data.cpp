// Measured data reading: the data cards that follow a set's closing card.
//
// Touches only the blocks handed over by the task reader: the curve records,
// entries tot_count+1..column_count of the point records, and the curve ends.
// Room checks come before every write into the point block, so a set can never
// reach past the pool, whatever its cards say.
#include "input/measured_data.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "control/messages.h"
#include "format/formatted_records.h"
#include "input/storage.h"

namespace zeltran {
namespace {

constexpr std::string_view standard_data_format = "(8F10.0)";
constexpr std::string_view compact_card_format = "(I1,F9.0,7F10.0)";
constexpr std::string_view format_card_format = "(20A4)";
constexpr std::string_view format_echo_format = "(5X,6HFORMAT,20A4)";

// The closing card steers generated points and conversions through I3..I10.
constexpr int closing_key = 10;

std::string_view data_format_text() {
  return data_format_set != 0 ? user_format_text(data_format) : standard_data_format;
}

void finish_read() {
  int status = end_read();
  if (status != read_ok) fail_read(input_unit, status);
}

// The compact layout has no message of its own: a card it cannot take ends
// the run as if an end card had been read.
[[noreturn]] void end_run_silently() {
  report_message(msg_end_of_zeltran, 0);
  stop_run();
}

// The place of a set's points: curve entries (only other sets keep one curve
// record per point) and measured values.
struct PointRows {
  double* curves;
  int B;
  double* points;
  int D;
  int E;
  double* curve(std::int64_t p) const { return curves + static_cast<std::ptrdiff_t>((p - 1) * B); }
  double* point(std::int64_t p) const { return points + static_cast<std::ptrdiff_t>((p - 1) * D); }
};

void read_items(double* first, int count) {
  for (int i = 0; i < count; ++i) read_item(first[i]);
}

// Header of a volumetric curve: V0 comes first on the card, then the totals.
void read_curve_header(double* curve, int B) {
  begin_read(input_unit, data_format_text());
  read_item(curve[B - 1]);
  read_items(curve, B - 1);
  finish_read();
}

// One point of a set that is not volumetric: its totals, then its readings.
void read_full_point(const PointRows& rows, std::int64_t p, std::string_view format) {
  begin_read(input_unit, format);
  read_items(rows.curve(p), rows.B);
  read_items(rows.point(p), rows.E);
  finish_read();
}

void read_measured_point(const PointRows& rows, std::int64_t p) {
  begin_read(input_unit, data_format_text());
  read_items(rows.point(p), rows.E);
  finish_read();
}

// Mode 0: one read per point; a negative titrant volume ends a curve.  The
// terminator is read into the next slot, so the room check counts it too.
void read_standard_points(const PointRows& rows, int R, int W, bool volumetric,
                          std::int32_t* curve_ends) {
  if (!volumetric) {
    for (int p = 1; p <= R; ++p) read_full_point(rows, p, data_format_text());
    return;
  }
  std::int64_t count = 0;
  for (int c = 1; c <= R; ++c) {
    read_curve_header(rows.curve(c), rows.B);
    for (;;) {
      if (count + 1 > W) report_fatal(msg_wanting_storage, 0);
      read_measured_point(rows, count + 1);
      if (rows.point(count + 1)[0] < 0.0) break;
      ++count;
    }
    curve_ends[c - 1] = static_cast<std::int32_t>(count);
  }
}

// Mode > 0: the set's own FORMAT card, then `per_read` points per read.
void read_grouped_points(const PointRows& rows, int R, int W, bool volumetric,
                         std::int32_t* curve_ends, int per_read) {
  TextWord set_format[20];
  read_formatted(input_unit, format_card_format, set_format);
  write_formatted(output_unit, format_echo_format, std::span<const TextWord>(set_format));
  const std::string_view format = user_format_text(set_format);

  if (!volumetric) {
    for (std::int64_t first = 1; first <= R; first += per_read) {
      std::int64_t last = first + per_read - 1 < R ? first + per_read - 1 : R;
      begin_read(input_unit, format);
      for (std::int64_t p = first; p <= last; ++p) {
        read_items(rows.curve(p), rows.B);
        read_items(rows.point(p), rows.E);
      }
      finish_read();
    }
    return;
  }
  std::int64_t count = 0;
  for (int c = 1; c <= R; ++c) {
    read_curve_header(rows.curve(c), rows.B);
    for (;;) {
      // The whole group must lie below the room: one slot stays for a terminator.
      if (count + per_read >= W) report_fatal(msg_wanting_storage, 0);
      begin_read(input_unit, format);
      for (std::int64_t k = 1; k <= per_read; ++k) read_items(rows.point(count + k), rows.E);
      finish_read();
      std::int64_t k = 1;
      while (k <= per_read && rows.point(count + k)[0] >= 0.0) ++k;
      if (k <= per_read) {
        // Points read behind the terminator are overwritten by the next curve.
        count += k - 1;
        break;
      }
      count += per_read;
    }
    curve_ends[c - 1] = static_cast<std::int32_t>(count);
  }
}

// Mode -1 of a volumetric set: typed compact cards of simple titrations.
void read_compact_points(const PointRows& rows, int R, int W, std::int32_t* curve_ends) {
  if (rows.E != 2) end_run_silently();
  const int A = rows.B - 1;
  int initial_volumes = 0;  // type 5 cards, real or taken over from the previous curve
  int total_cards = 0;      // type 6 cards, likewise
  std::int64_t count = 0;
  for (int c = 1; c <= R; ++c) {
    double* curve = rows.curve(c);
    for (;;) {
      std::int32_t type = 0;
      double x[8];
      begin_read(input_unit, compact_card_format);
      read_item(type);
      read_items(x, 8);
      finish_read();
      if (type > 6 || type < 0) end_run_silently();
      if (count + type > W) end_run_silently();
      if (type == 0) break;
      if (type <= 4) {
        for (int k = 1; k <= type; ++k) {
          ++count;
          rows.point(count)[0] = x[2 * k - 2];
          rows.point(count)[1] = x[2 * k - 1];
        }
      } else if (type == 5) {
        curve[A] = x[0];
        ++initial_volumes;
      } else {
        // Eight values per card: a set with more totals cannot use this layout.
        if (A > 8) end_run_silently();
        curve[0] = x[A - 1];
        for (int i = 2; i <= A; ++i) curve[i - 1] = x[i - 2];
        ++total_cards;
      }
    }
    if (initial_volumes < 1 || total_cards < 1) end_run_silently();
    // A curve without its own V0 or totals continues with those of the previous curve.
    if (c > 1 && initial_volumes < c) {
      curve[A] = rows.curve(c - 1)[A];
      ++initial_volumes;
    }
    if (c > 1 && total_cards < c) {
      for (int i = 0; i < A; ++i) curve[i] = rows.curve(c - 1)[i];
      ++total_cards;
    }
    curve_ends[c - 1] = static_cast<std::int32_t>(count);
  }
}

// Points first+1..last of a generated group: the increment was read into the
// last slot; each point is the previous one plus the increment, so the
// increment is kept in place until the last point is formed.
void form_generated_points(double* (*row)(const PointRows&, std::int64_t), const PointRows& rows,
                           std::int64_t first, std::int64_t last, int length) {
  const double* increment = row(rows, last);
  for (std::int64_t p = first + 1; p < last; ++p) {
    const double* previous = row(rows, p - 1);
    double* current = row(rows, p);
    for (int j = 0; j < length; ++j) current[j] = previous[j] + increment[j];
  }
  if (last > first) {
    const double* previous = row(rows, last - 1);
    double* current = row(rows, last);
    for (int j = 0; j < length; ++j) current[j] = previous[j] + current[j];
  }
}

double* curve_row(const PointRows& rows, std::int64_t p) { return rows.curve(p); }
double* point_row(const PointRows& rows, std::int64_t p) { return rows.point(p); }

// Modes -2 and below, set that is not volumetric: groups of I3..I10 points.
void generate_set_points(const PointRows& rows, int R, const std::int32_t* integers) {
  std::int64_t total = 0;
  for (int g = 0; g < 8; ++g) {
    const std::int64_t n = integers[2 + g];
    if (n < 0) report_fatal(msg_integer_error, closing_key);
    if (n == 0) continue;
    if (total + n > R) report_fatal(msg_integer_error, closing_key);
    const std::int64_t first = total + 1;
    total += n;
    read_full_point(rows, first, data_format_text());
    if (n > 1) read_full_point(rows, total, data_format_text());
    form_generated_points(curve_row, rows, first, total, rows.B);
    form_generated_points(point_row, rows, first, total, rows.E);
  }
  if (total != R) report_fatal(msg_integer_error, closing_key);
}

// Modes -2 and below, volumetric set: curve c has I(c+2) points, so the
// closing card can describe eight curves at most.
void generate_curve_points(const PointRows& rows, int R, int W, std::int32_t* curve_ends,
                           const std::int32_t* integers) {
  if (R > 8) report_fatal(msg_integer_error, closing_key);
  std::int64_t total = 0;
  for (int c = 1; c <= R; ++c) {
    const std::int64_t n = integers[c + 1];
    if (n < 1) report_fatal(msg_integer_error, closing_key);
    if (total + n > W) report_fatal(msg_wanting_storage, 0);
    const std::int64_t first = total + 1;
    total += n;
    curve_ends[c - 1] = static_cast<std::int32_t>(total);
    read_curve_header(rows.curve(c), rows.B);
    read_measured_point(rows, first);
    if (n > 1) read_measured_point(rows, total);
    form_generated_points(point_row, rows, first, total, rows.E);
  }
}

void convert_values(double* (*row)(const PointRows&, std::int64_t), const PointRows& rows,
                    std::int64_t point_count, std::int64_t lo, std::int64_t hi, double a,
                    double b) {
  for (std::int64_t p = 1; p <= point_count; ++p) {
    double* values = row(rows, p);
    for (std::int64_t col = lo; col <= hi; ++col) values[col - 1] = b * (a + values[col - 1]);
  }
}

// Linear conversion x -> b*(a + x) of column ranges.  The constants are taken
// in single precision, as the card values always were: 0.1 acts as
// 0.100000001490116.
void convert_columns(const PointRows& rows, std::int64_t point_count, bool volumetric,
                     const std::int32_t* integers, const double* reals) {
  if (integers[2] < 0) report_fatal(msg_integer_error, closing_key);
  if (integers[2] == 0) return;
  for (int r = 1; r <= 4; ++r) {
    const std::int64_t lo = integers[2 * r];
    const std::int64_t last = integers[2 * r + 1];
    const std::int64_t hi = last == 0 ? lo : (last < 0 ? -last : last);
    if (lo == 0) continue;
    if (lo < 0 || hi < lo) report_fatal(msg_integer_error, closing_key);
    const double a = static_cast<float>(r <= 2 ? reals[1] : reals[3]);
    const double b = static_cast<float>(r <= 2 ? reals[2] : reals[4]);
    if (volumetric || lo > rows.B) {
      const std::int64_t shift = volumetric ? 0 : rows.B;
      if (hi - shift > rows.E) report_fatal(msg_integer_error, closing_key);
      convert_values(point_row, rows, point_count, lo - shift, hi - shift, a, b);
    } else {
      if (hi > rows.B) report_fatal(msg_integer_error, closing_key);
      convert_values(curve_row, rows, point_count, lo, hi, a, b);
    }
  }
}

}  // namespace

void read_set_data(double* curves, int B, int R, double* points, int D, int E, int W,
                   std::int32_t* curve_ends, int mode, const std::int32_t* integers,
                   const double* reals) {
  const PointRows rows{curves, B, points, D, E};
  const bool volumetric = W > 0;
  if (mode <= -2) {
    if (volumetric)
      generate_curve_points(rows, R, W, curve_ends, integers);
    else
      generate_set_points(rows, R, integers);
    return;
  }
  if (mode > 0)
    read_grouped_points(rows, R, W, volumetric, curve_ends, mode);
  else if (mode == -1 && volumetric)
    read_compact_points(rows, R, W, curve_ends);
  else
    read_standard_points(rows, R, W, volumetric, curve_ends);
  const std::int64_t point_count = volumetric ? curve_ends[R - 1] : R;
  convert_columns(rows, point_count, volumetric, integers, reals);
}

}  // namespace zeltran
