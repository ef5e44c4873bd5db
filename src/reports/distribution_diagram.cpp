// Distribution diagram: reads the stored logarithms and the species data of
// the set's work region; keeps nothing between points.
#include "reports/distribution_diagram.h"

#include <cmath>

#include "input/storage.h"
#include "reports/single_precision.h"

namespace zeltran {

namespace {

// Entry m of the diagram list (0-based) is drawn with letters[m], both in the legend and in the
// rows.
constexpr char letters[] = "ABCDEFGHIJKLMNOPQRST";

void write_cells(const char* format, const char* cells, int width) {
  begin_write(output_unit, format);
  for (int i = 0; i < width; ++i) write_item(char_item(cells[i]));
  end_write();
}

void write_line(const char* cells, int width) { write_cells("(20X,101A1)", cells, width); }

// The fraction axis: 0 at the left border, 0.5 in the middle, 1 at the right.
void write_scale_line(int width) {
  char cells[max_diagram_width];
  for (int i = 0; i < width; ++i) cells[i] = ' ';
  // The "0.5" is centred on the middle cell. For width 61, mid = 31 and cells 30, 31 and 32
  // (1-based) read "0", "." and "5".
  int mid = (width + 1) / 2;
  cells[0] = '0';
  cells[mid - 2] = '0';
  cells[mid - 1] = '.';
  cells[mid] = '5';
  cells[width - 1] = '1';
  write_line(cells, width);
}

// Eleven ticks, one every tenth of the total.
void write_tick_line(int width) {
  char cells[max_diagram_width];
  // Widths come from diagram_width as 10k + 1, so k = width/10 places the eleventh tick on the
  // last cell. Example: width 61 gives ticks at cells 1, 7, ..., 61.
  int k = width / 10;
  for (int i = 0; i < width; ++i) cells[i] = ' ';
  for (int tick = 0; tick <= 10; ++tick) cells[tick * k] = '+';
  write_line(cells, width);
}

void write_border_line(int width) {
  char cells[max_diagram_width];
  for (int i = 0; i < width; ++i) cells[i] = '+';
  write_line(cells, width);
}

// The amount of list entry m is its species' concentration at point p times the entry's
// multiplier.
void point_amounts(const SetReportData& d, int p, double* amounts) {
  for (int m = 0; m < d.diagram.count; ++m) {
    amounts[m] = species_concentration(d, p, d.diagram.species[m]) *
                 static_cast<double>(d.diagram.multiplier[m]);
  }
}

void write_free_output(const SetReportData& d, int curve, int first, int last, int width) {
  const char blank = ' ';
  int count = d.diagram.count;
  write_formatted(output_unit, "(1X)");
  write_formatted(output_unit,
                  "(80(1h#)/1h#,9x,46hFree Output of the Distribution Diagram in Set,I3,"
                  "7h, Curve,I3,1h:,9x,1h#/80(1h#))",
                  d.set_number, curve);
  begin_write(output_unit, "(1x,8hRatio of,8x,1000(2x,2a4,3x))");
  for (int m = 0; m < count; ++m) {
    write_item(set_species_name(d, d.diagram.species[m], 1));
    write_item(set_species_name(d, d.diagram.species[m], 2));
  }
  end_write();
  begin_write(output_unit, "(3x,9hNo.   pC(,i2,3h)  ,1000(1x,a1,5hspec(,i2,4h)   ))");
  write_item(set_species_number(d, 1));
  for (int m = 0; m < count; ++m) {
    write_item(char_item(blank));
    write_item(set_species_number(d, d.diagram.species[m]));
  }
  end_write();
  double amounts[max_diagram_species];
  // Fractions are filled by fill_diagram_row and are printed only here, widened back to double.
  float fractions[max_diagram_species];
  char row[max_diagram_width];
  for (int p = first; p <= last; ++p) {
    point_amounts(d, p, amounts);
    fill_diagram_row(width, count, amounts, row, fractions);
    begin_write(output_unit, "(1x,i4,2x,f8.4,1x,1000(1x,1pg12.5))");
    write_item(p);
    write_item(point_pc(d, p));
    for (int m = 0; m < count; ++m) write_item(static_cast<double>(fractions[m]));
    end_write();
  }
  write_formatted(output_unit, "(80(1h#)/1h#,30x,18hEnd of Free Output,30x,1h#/80(1h#))");
}

}  // namespace

// Example: F1 = 45 gives k = 4 and width 41, and F1 = 95 gives 91. F1 = 5, 100 or any negative
// value falls outside 2..9 and gives 61.
int diagram_width(double f1) {
  double tenths = std::trunc(f1 / 10.0);
  if (tenths >= 2.0 && tenths <= 9.0) return 10 * static_cast<int>(tenths) + 1;
  return 61;
}

void fill_diagram_row(int width, int count, const double* amounts,
                      char (&row)[max_diagram_width], float* fractions) {
  for (int i = 0; i < width; ++i) row[i] = ' ';
  // Border ticks go at cells 1, mid and W. For W = 41 these are cells 1, 21 and 41, the same
  // places the scale line marks 0, 0.5 and 1.
  int mid = (width + 1) / 2;
  row[0] = '+';
  row[mid - 1] = '+';
  row[width - 1] = '+';
  // The total is carried in single precision, each amount added as a
  // double; the amounts themselves are then taken in single precision too.
  float total = 0.0f;
  float shares[max_diagram_species];
  for (int m = 0; m < count; ++m) {
    total = to_single(static_cast<double>(total) + amounts[m]);
    shares[m] = to_single(amounts[m]);
  }
  // The axis spans W - 1 cells from cell 1, so share s lands at 1 + (W-1)s before rounding.
  const float span = static_cast<float>(width - 1);
  for (int m = 0; m < count; ++m) {
    // A point without any of the diagram species has no shares to draw.
    if (total == 0.0f) {
      fractions[m] = 0.0f;
      continue;
    }
    fractions[m] = to_single(shares[m] / total);
    float q = to_single(to_single(span * shares[m]) / total);
    // Adding 1.4999 and truncating rounds to the nearest cell. Example: W = 41 and a quarter share
    // give q = 10, position 11.4999 and cell 11. A share of 0 gives 1.4999, below 2, so nothing is
    // drawn and cell 1 keeps its tick.
    double position = 1.4999 + static_cast<double>(q);
    // The negated range test also skips a NaN position. A whole share gives 41.4999 for W = 41,
    // which lands on the last cell. A later entry overwrites an earlier letter in the same cell.
    if (!(position >= 2.0 && position < width + 1.0)) continue;
    int cell = static_cast<int>(position);
    row[cell - 1] = letters[m];
  }
}

void write_distribution_diagram(const SetReportData& d, int curve, int first, int last,
                                bool after_table) {
  int count = d.diagram.count;
  // A list of zero or one entry prints nothing at all, not even the heading.
  if (count <= 1) return;
  int width = diagram_width(d.diagram_width);
  if (after_table) write_formatted(output_unit, "(/ 1H1)");
  write_formatted(output_unit,
                  "(/,40X,39HD I S T R I B U T I O N   D I A G R A M,/,/,50X,"
                  "18HFRACTION OF TOTAL(,I2,1H),/)",
                  d.diagram_species);
  for (int m = 0; m < count; ++m) {
    int j = d.diagram.species[m];
    write_formatted(output_unit, "(50X,2H**,A1, 8H** SPEC(,I2,2H) ,2A4)",
                    char_item(letters[m]), set_species_number(d, j),
                    set_species_name(d, j, 1), set_species_name(d, j, 2));
  }
  write_formatted(output_unit, "(1X)");
  write_scale_line(width);
  write_tick_line(width);
  // The 1H+ carriage control overprints the tick line with the NO. and pC labels to the left of
  // the axis.
  write_formatted(output_unit, "(1H+,2X,3HNO.,3X, 3HPC(,I2,1H) )", set_species_number(d, 1));
  write_border_line(width);
  double amounts[max_diagram_species];
  float fractions[max_diagram_species];
  char row[max_diagram_width];
  // Each row is rebuilt from scratch, so nothing carries over from one point to the next.
  for (int p = first; p <= last; ++p) {
    point_amounts(d, p, amounts);
    fill_diagram_row(width, count, amounts, row, fractions);
    begin_write(output_unit, "(1X,I4,F10.4,5X,101A1)");
    write_item(p);
    write_item(point_pc(d, p));
    for (int i = 0; i < width; ++i) write_item(char_item(row[i]));
    end_write();
  }
  // The closing border and ticks repeat the top ones. The free output, when requested, comes
  // before the final blank line.
  write_border_line(width);
  write_tick_line(width);
  if (free_output_flag) write_free_output(d, curve, first, last, width);
  write_formatted(output_unit, "(1X)");
}

}  // namespace zeltran
