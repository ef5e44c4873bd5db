// Measured data listing: the task summary, the set boxes with their lists,
// and at full detail every value of the set's blocks in the real pool.
// Reads set records and real regions only.
#include "reports/measured_data_listing.h"

#include <cstdint>
#include <string_view>

#include "input/storage.h"

namespace zeltran {
namespace {

constexpr std::string_view page_eject_format = "(/ 1H1)";
constexpr std::string_view banner_format =
    "(  /2X,2(2H* ),14HZ E L T R A N ,3(2H* ),14HZ E L T R A N , 4(2H* ),"
    "27HM E A S U R E D    D A T A ,4(2H* ),14HZ E L T R A N , 3(2H* ),"
    "14HZ E L T R A N ,2(2H* ))";
constexpr std::string_view empty_line_format = "(1X)";
constexpr std::string_view title_rule_format = "(1X,22(4HXXXX))";
constexpr std::string_view title_side_format = "(1X,1HX,86X,1HX)";
constexpr std::string_view title_text_format = "(1X,1HX,3X,20A4,3X,1HX)";
constexpr std::string_view summary_format =
    "(/18X,I3,5H  SET,8X,16HSTORAGE(INTEGER=,I5,7H, REAL=,I5,1H))";
// Overprints an S after "SET" on the summary line when there are two or more sets.
constexpr std::string_view plural_set_format = "(1H+,25X,1HS)";
constexpr std::string_view set_box_format =
    "(17X,5(3H***)/17X,8H*    SET,I3,22H   *  STORAGE(INTEGER=,I5,7H, REAL=,I5,1H))";
// Overprints the set box line when the set's stored flag is positive.
constexpr std::string_view stored_format = "(1H+,80X,16HSTORED LN(FREEC) )";
constexpr std::string_view points_format = "(17X,5(3H***)/18X,I3,7H POINTS)";
constexpr std::string_view curves_format = "(1H+,28X,I4,7H CURVE )";
constexpr std::string_view plural_curve_format = "(1H+,38X,1HS)";
constexpr std::string_view data_count_format = "(18X,I3,6H DATA:)";
// The level name, then up to 25 list entries per line, with continuation lines indented under the
// first entry.
constexpr std::string_view list_format = "(18X,A3,  25I4/(21X,25I4))";
constexpr std::string_view burette_head_format = "(/(9X, 8HBURETTE:,8X,8(2X,A3,I2,5X)))";
constexpr std::string_view burette_values_format = "(1X,24X,1P8G12.5)";
constexpr std::string_view column_head_format = "(/4X,2A3,3X,9(2X,A3,7X))";
constexpr std::string_view column_entries_format = "(1H+,12X,9(5X,I3,4X))";
constexpr std::string_view value_row_format = "(3X,I4,6X,1P9G12.5)";

// Index 0..3 is TOT, VOL, POT, ABS. The same table names the list levels, the burette heads and
// the point-record columns.
constexpr Text level_names[4] = {{"TOT", 3}, {"VOL", 3}, {"POT", 3}, {"ABS", 3}};
// The two parts fill the 2A3 head as " NO" and ".".
constexpr Text number_head[2] = {{" NO", 3}, {".", 1}};
constexpr Text curve_head[2] = {{"CUR", 3}, {"VE ", 3}};

// Group sizes match the 8G12.5 burette rows and the 9G12.5 value rows.
constexpr int burette_group = 8;
constexpr int column_group = 9;

// A set record and its blocks, read from the header words.
struct ListedSet {
  int S;
  int A, B, C, D;
  int curves, points;
  const std::int32_t* list;   // list[j]: entry j, 1-based
  const double* burette;      // burette[j]: value of TOT entry j, 1-based
  const double* curve_block;  // curve c entry j at curve_block[(c-1)*B + j]
  const double* point_block;  // point n entry j at point_block[(n-1)*D + j]
  // List entry D + c holds the number of the last point of curve c. This gives each curve's point
  // range.
  std::int32_t curve_end(int c) const { return list[D + c]; }
};

ListedSet listed_set(int S) {
  ListedSet set{};
  set.S = S;
  set.A = int_pool[S + set_tot_count];
  set.B = int_pool[S + set_curve_length];
  set.C = int_pool[S + set_volumetric];
  set.D = int_pool[S + set_column_count];
  set.curves = int_pool[S + set_curve_count];
  set.points = int_pool[S + set_point_count];
  set.list = &int_pool[S + set_header_length];
  // The start words are 1-based pool positions: burette[1] is real_pool at the stored start.
  set.burette = &real_pool[int_pool[S + set_burette_start] - 1];
  set.curve_block = &real_pool[int_pool[S + set_curve_start] - 1];
  set.point_block = &real_pool[int_pool[S + set_point_start] - 1];
  return set;
}

void write_title_box(const TextWord (&title)[20]) {
  write_formatted(output_unit, empty_line_format);
  write_formatted(output_unit, title_rule_format);
  write_formatted(output_unit, title_side_format);
  write_formatted(output_unit, title_text_format, std::span<const TextWord>(title));
  write_formatted(output_unit, title_side_format);
  write_formatted(output_unit, title_rule_format);
}

// Name of the list that holds position `j` of a point record.
Text column_name(const ListedSet& set, int j) {
  if (j <= set.B) return level_names[1];
  if (j <= int_pool[set.S + set_pot_end]) return level_names[2];
  return level_names[3];
}

void write_description(int set_number, const ListedSet& set) {
  write_formatted(output_unit, set_box_format, set_number, int_pool[set.S + set_int_length],
                  int_pool[set.S + set_real_length]);
  if (int_pool[set.S + set_stored_flag] > 0) write_formatted(output_unit, stored_format);
  write_formatted(output_unit, points_format, set.points);
  // The curve count is shown only when some curve has more than one point. The overprinted S makes
  // it plural for more than one curve.
  if (set.curves < set.points) {
    write_formatted(output_unit, curves_format, set.curves);
    if (set.curves > 1) write_formatted(output_unit, plural_curve_format);
  }
  write_formatted(output_unit, data_count_format, set.D);
  // List boundaries per level. Example: A = 3, B = 4, pot end 6, D = 10 give TOT 1-3, VOL 4, POT
  // 5-6 and ABS 7-10. A level whose end does not pass the previous end is skipped.
  const int ends[5] = {0, set.A, set.B, int_pool[set.S + set_pot_end], set.D};
  for (int level = 0; level < 4; ++level) {
    if (ends[level + 1] <= ends[level]) continue;
    begin_write(output_unit, list_format);
    write_item(level_names[level]);
    for (int j = ends[level] + 1; j <= ends[level + 1]; ++j) write_item(set.list[j]);
    end_write();
  }
}

// Volumetric sets keep one total per TOT entry. Each group of eight prints a head of TOT plus list
// number, then a row of values.
void write_burette(const ListedSet& set) {
  for (int first = 1; first <= set.A; first += burette_group) {
    const int last = first + burette_group - 1 < set.A ? first + burette_group - 1 : set.A;
    begin_write(output_unit, burette_head_format);
    for (int j = first; j <= last; ++j) {
      write_item(level_names[0]);
      write_item(set.list[j]);
    }
    end_write();
    begin_write(output_unit, burette_values_format);
    for (int j = first; j <= last; ++j) write_item(set.burette[j]);
    end_write();
  }
}

// Totals of a set that is not volumetric: one curve record per point.
void write_point_totals(const ListedSet& set) {
  // Curve records are B long and hold the totals at positions 1..A. Rows run over all points, nine
  // totals per group.
  for (int first = 1; first <= set.A; first += column_group) {
    const int last = first + column_group - 1 < set.A ? first + column_group - 1 : set.A;
    begin_write(output_unit, column_head_format);
    write_item(number_head[0]);
    write_item(number_head[1]);
    for (int j = first; j <= last; ++j) write_item(level_names[0]);
    end_write();
    begin_write(output_unit, column_entries_format);
    for (int j = first; j <= last; ++j) write_item(set.list[j]);
    end_write();
    write_formatted(output_unit, empty_line_format);
    for (int n = 1; n <= set.points; ++n) {
      begin_write(output_unit, value_row_format);
      write_item(n);
      for (int j = first; j <= last; ++j) write_item(set.curve_block[(n - 1) * set.B + j]);
      end_write();
    }
  }
}

// Starting values of curve c: its volume V0 and its totals, eight per row.
void write_curve_start(const ListedSet& set, int c) {
  // Curve c's record starts at (c-1)*B, and its volume V0 is entry B, labelled by list entry A+1.
  // Example: c = 2, B = 5 puts V0 at curve_block[10]. The volume and its label repeat on every
  // group's row.
  const double* curve = &set.curve_block[(c - 1) * set.B];
  for (int first = 1; first <= set.A; first += burette_group) {
    const int last = first + burette_group - 1 < set.A ? first + burette_group - 1 : set.A;
    begin_write(output_unit, column_head_format);
    write_item(curve_head[0]);
    write_item(curve_head[1]);
    write_item(level_names[1]);
    for (int j = first; j <= last; ++j) write_item(level_names[0]);
    end_write();
    begin_write(output_unit, column_entries_format);
    write_item(set.list[set.A + 1]);
    for (int j = first; j <= last; ++j) write_item(set.list[j]);
    end_write();
    begin_write(output_unit, value_row_format);
    write_item(c);
    write_item(curve[set.B]);
    for (int j = first; j <= last; ++j) write_item(curve[j]);
    end_write();
  }
}

void write_column_head(const ListedSet& set, int first, int last) {
  begin_write(output_unit, column_head_format);
  write_item(number_head[0]);
  write_item(number_head[1]);
  // Each column is headed by the level that owns its list position, with the list entry
  // underneath.
  for (int j = first; j <= last; ++j) write_item(column_name(set, j));
  end_write();
  begin_write(output_unit, column_entries_format);
  for (int j = first; j <= last; ++j) write_item(set.list[j]);
  end_write();
  write_formatted(output_unit, empty_line_format);
}

void write_point_rows(const ListedSet& set, int from, int to, int first, int last) {
  for (int n = from; n <= to; ++n) {
    begin_write(output_unit, value_row_format);
    write_item(n);
    // Point records are D long, so entry j of point n lies at (n-1)*D + j.
    for (int j = first; j <= last; ++j) write_item(set.point_block[(n - 1) * set.D + j]);
    end_write();
  }
}

// Point-record columns behind the totals, nine to a group.
void write_point_columns(const ListedSet& set) {
  // Columns run from A+1 to D, so totals never appear here. A non-volumetric set prints all points
  // in one table per group. Otherwise every curve repeats its start values before its own points.
  for (int first = set.A + 1; first <= set.D; first += column_group) {
    const int last = first + column_group - 1 < set.D ? first + column_group - 1 : set.D;
    if (set.C == 0) {
      write_column_head(set, first, last);
      write_point_rows(set, 1, set.points, first, last);
      continue;
    }
    for (int c = 1; c <= set.curves; ++c) {
      write_curve_start(set, c);
      write_column_head(set, first, last);
      // Example: curve ends 5 and 12 give curve 1 points 1-5 and curve 2 points 6-12.
      write_point_rows(set, c == 1 ? 1 : set.curve_end(c - 1) + 1, set.curve_end(c), first, last);
      write_formatted(output_unit, empty_line_format);
    }
    write_formatted(output_unit, empty_line_format);
  }
}

// Start of set `set_number` in the integer pool, or -1 when there is no such set.
int set_start(int set_number) {
  if (set_number > set_count) return -1;
  int S = 0;
  for (int n = 1; n < set_number; ++n) S += int_pool[S + set_int_length];
  return S;
}

}  // namespace

void list_measured_data(int set_number, int title_flag, int detail_level,
                        const TextWord (&title)[20]) {
  // The page eject is given only for a full listing of one set.
  if (detail_level == 2 && set_number > 0) write_formatted(output_unit, page_eject_format);
  write_formatted(output_unit, banner_format);
  if (title_flag > 0) write_title_box(title);
  // A number of 0 or below prints the task summary and nothing else.
  if (set_number <= 0) {
    write_formatted(output_unit, summary_format, set_count, int_used, real_used);
    if (set_count >= 2) write_formatted(output_unit, plural_set_format);
    return;
  }
  const int S = set_start(set_number);
  // A set number beyond set_count prints the banner and the title box only.
  if (S < 0) return;
  const ListedSet set = listed_set(S);
  write_description(set_number, set);
  // Detail 1 stops after the set box and its lists.
  if (detail_level == 1) return;
  if (set.C == 1) {
    write_burette(set);
  } else {
    write_point_totals(set);
    // With D equal to A there are no columns past the totals. For a volumetric set the column loop
    // likewise does nothing in that case.
    if (set.D == set.A) return;
  }
  write_point_columns(set);
}

}  // namespace zeltran
