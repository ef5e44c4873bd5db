// Residual columns of a set and the fitted-quantity block of a curve.
// Reads the set's point and curve blocks and the driver's calculated
// volumes, totals and coupled residuals; in a simulation writes the new
// measured values into the point or curve block.
#include "reports/residual_report.h"

#include <cmath>

#include "input/storage.h"
#include "reports/simulation.h"

namespace zeltran {

namespace {

// The table formats hold five pairs of calculated value and residual per row, so a sixth column is
// printed in a table of its own.
constexpr int table_columns = 5;
// One or two columns are drawn as a plot; the plot row's arrays keep one more slot for the
// coupling mark.
constexpr int plot_columns = 2;

// Copies exactly three characters, so the name must have at least three; every call here passes a
// three-letter literal.
void set_name(ResidualColumn& col, const char* name) {
  for (int i = 0; i < 3; ++i) col.name[i] = name[i];
}

// The plot character of a species number: its last decimal digit, "A" for 0.
char number_mark(int number) {
  // Examples: 23 gives '3', -7 gives '7' and 10 gives 'A'.
  int digit = number % 10;
  if (digit < 0) digit = -digit;
  return digit == 0 ? 'A' : static_cast<char>('0' + digit);
}

// Given (not estimated) SD of a column: the noise of a simulation.
double given_sd(const SetReportData& d, const ResidualColumn& col) {
  // A POT column uses the given SD of its own electrode; VOL and TOT columns share the set's
  // single volume entry.
  if (col.kind == residual_potential) return real_pool[d.sd_pot + col.electrode - 1];
  return real_pool[d.sd_vol];
}

// Calculated values and residuals of columns from..to (0-based) at point p;
// with `simulate` each measured value first passes the simulation rule and
// is stored back into the set's data.
void point_residuals(const SetReportData& d, const ResidualColumns& columns, int from, int to,
                     int p, bool simulate, double* calculated, double* residuals) {
  // Results land at index k, so a caller that passes a subrange (the sixth column alone) leaves
  // the other slots untouched. With simulate, the random draws happen in column order. The
  // residual is read from the stored value after it has been replaced, so it is the new measured
  // value minus the calculated one.
  for (int k = from; k <= to; ++k) {
    const ResidualColumn& col = columns.column[k];
    double y = residual_calculated(d, col, p);
    int at = residual_measured_position(d, col, p);
    if (simulate) {
      real_pool[at] = simulate_measurement(real_pool[at], y, given_sd(d, col),
                                           d.simulation_option);
    }
    calculated[k] = y;
    residuals[k] = real_pool[at] - y;
  }
}

// Each cell goes out as its own one-character item, to match the A1 repeats of the row format.
void write_text_items(const char* cells, int count) {
  for (int i = 0; i < count; ++i) write_item(char_item(cells[i]));
}

// Writes three heading records. The first gives each column's name, number and SD, the second the
// CALC. and REZID. captions, and the third the scale labels -3* to 3* with the names over the
// value columns. Blank items fill the A1 slots.
void write_plot_heading(const ResidualColumns& columns) {
  const char blank = ' ';
  int n = columns.count;
  begin_write(output_unit, "(//7X,2(A1, 7H SDSET(,A3,I2,2H)=,1PG10.3,15X))");
  for (int k = 0; k < n; ++k) {
    const ResidualColumn& col = columns.column[k];
    write_item(char_item(blank));
    write_item(Text{col.name, 3});
    write_item(col.number);
    write_item(col.sd);
  }
  end_write();
  begin_write(output_unit, "(1H+,70X,2(A1,2X,6HREZID.,5X,6H CALC.,4X))");
  for (int k = 0; k < n; ++k) write_item(char_item(blank));
  end_write();
  begin_write(output_unit,
              "(4X,7HNO. -3*,7X,3H-2*, 7X,3H-SD,8X,1H0,8X,3H SD,8X,2H2*,8X,  2H3*, "
              "2(3X,A3,I2,7X,A3,I2,4X))");
  for (int k = 0; k < n; ++k) {
    const ResidualColumn& col = columns.column[k];
    write_item(Text{col.name, 3});
    write_item(col.number);
    write_item(Text{col.name, 3});
    write_item(col.number);
  }
  end_write();
}

// Writes one record: the point number, then the calculated value and the residual of columns
// from..to.
void write_table_row(int p, const double* calculated, const double* residuals, int from,
                     int to) {
  begin_write(output_unit, "(1X,I4,1X ,5(1X,1PG12.5,G10.3))");
  write_item(p);
  for (int k = from; k <= to; ++k) {
    write_item(calculated[k]);
    write_item(residuals[k]);
  }
  end_write();
}

void write_plot_row(const SetReportData& d, const ResidualColumns& columns, int p,
                    const double* calculated, const double* residuals) {
  double values[plot_columns + 1];
  double sds[plot_columns + 1];
  char marks[plot_columns + 1];
  int n = columns.count;
  for (int k = 0; k < n; ++k) {
    values[k] = residuals[k];
    sds[k] = columns.column[k].sd;
    marks[k] = columns.column[k].mark;
  }
  int plotted = n;
  // The coupling mark is plotted as one more column, but its residual comes from the driver's
  // coupled array at point p, and it is not listed in the value columns after the plot.
  if (columns.has_coupling) {
    values[n] = real_pool[d.coupled + p - 1];
    sds[n] = columns.coupling.sd;
    marks[n] = columns.coupling.mark;
    plotted = n + 1;
  }
  char cells[66];
  // Cells 0..2 hold the overflow flags and are printed before the point number; cells 3..65 form
  // the 63-cell scale.
  fill_residual_plot(cells, plotted, values, sds, marks);
  begin_write(output_unit, "(1X,3A1,I3,1X,63A1,2(1X,1PG11.4,1PG12.5))");
  write_text_items(cells, 3);
  write_item(p);
  write_text_items(cells + 3, 63);
  for (int k = 0; k < n; ++k) {
    write_item(residuals[k]);
    write_item(calculated[k]);
  }
  end_write();
}

// A sixth column does not fit the five-column table: it gets a table of
// the same layout of its own under the first, from the values that the
// first pass (with any simulation) left in the set's data.
void write_sixth_column(const SetReportData& d, const ResidualColumns& columns, int first,
                        int last) {
  // Index 5 is the sixth column.
  const int k = table_columns;
  write_residual_table_heading(&columns.column[k], 1);
  write_formatted(output_unit, "(1X)");
  double calculated[max_residual_columns];
  double residuals[max_residual_columns];
  double sum = 0.0;
  double sum_squares = 0.0;
  for (int p = first; p <= last; ++p) {
    // simulate is false here because the first pass already replaced the measured values; this
    // pass reads them back without new draws.
    point_residuals(d, columns, k, k, p, false, calculated, residuals);
    sum = sum + residuals[k];
    sum_squares = sum_squares + residuals[k] * residuals[k];
    write_table_row(p, calculated, residuals, k, k);
  }
  // With option -1 every simulated value equals the calculated one, so the residuals are zero and
  // the statistics are left out.
  if (d.simulation_option != -1) {
    write_residual_statistics(&sum, &sum_squares, 1, last - first + 1, false);
  }
}

}  // namespace

void prepare_residual_columns(const SetReportData& d, ResidualColumns& columns) {
  // Resets the columns so that nothing from a previous set remains.
  columns = ResidualColumns{};
  // Done before the SDs are read below, so in a simulation the columns carry the given deviations
  // instead of the earlier estimates.
  if (d.simulation_option != 0) adopt_given_deviations(d);
  int first_species = set_species_number(d, 1);
  // The VOL or TOT column comes first, so it is column 0 whenever total_flag > 0.
  if (d.total_flag > 0) {
    ResidualColumn& col = columns.column[columns.count++];
    if (set_word(d, set_volumetric) == 1) {
      col.kind = residual_volume;
      set_name(col, "VOL");
      col.number = 0;
      col.mark = '0';
    } else {
      col.kind = residual_total;
      set_name(col, "TOT");
      col.number = first_species;
      col.mark = number_mark(first_species);
    }
    // The heading value and the plot scale come from the estimated SD, not the given one.
    col.sd = real_pool[d.est_vol];
  }
  // Stops at six columns; a total column leaves room for five potentials.
  for (int l = 1; l <= d.electrode_count && columns.count < max_residual_columns; ++l) {
    // An electrode whose given SD is not positive (NaN included) gets no column.
    if (!(real_pool[d.sd_pot + l - 1] > 0.0)) continue;
    ResidualColumn& col = columns.column[columns.count++];
    col.kind = residual_potential;
    set_name(col, "POT");
    col.number = set_species_number(d, l);
    col.mark = number_mark(col.number);
    col.sd = real_pool[d.est_pot + l - 1];
    col.electrode = l;
  }
  // Coupling is drawn only in the plot layout, so it needs one or two columns; it borrows the SD
  // of column 0.
  if (d.coupling_flag > 0 && columns.count >= 1 && columns.count <= plot_columns) {
    columns.has_coupling = true;
    columns.coupling.kind = residual_coupled;
    columns.coupling.mark = '*';
    columns.coupling.sd = columns.column[0].sd;
  }
}

// A POT value is add + mult times entry l of the point record, a natural logarithm that lg_e turns
// decadic, as in point_pc. Every other kind reads the driver's calculated entry for point p.
double residual_calculated(const SetReportData& d, const ResidualColumn& col, int p) {
  if (col.kind == residual_potential) {
    int l = col.electrode;
    double x = real_pool[point_entry(d, p, l)];
    return real_pool[d.add + l - 1] + real_pool[d.mult + l - 1] * lg_e * x;
  }
  return real_pool[d.calculated + p - 1];
}

// A point record holds the tots logarithms, then the volume of a volumetric set, then the
// potentials. Example: with tots 2 and volumetric 1, VOL is entry 3 and electrode 1 is entry 4.
// TOT reads the first entry of point p's curve record.
int residual_measured_position(const SetReportData& d, const ResidualColumn& col, int p) {
  int tots = set_word(d, set_tot_count);
  int volumetric = set_word(d, set_volumetric);
  switch (col.kind) {
    case residual_volume:
      return point_entry(d, p, tots + 1);
    case residual_total:
      return set_word(d, set_curve_start) + (p - 1) * set_word(d, set_curve_length);
    default:
      return point_entry(d, p, tots + volumetric + col.electrode);
  }
}

void fill_residual_plot(char (&cells)[66], int column_count, const double* residuals,
                        const double* sds, const char* marks) {
  // Blanks the line, then puts "+" at 1-based cells 5, 15, ..., 65. One SD spans ten cells, and
  // cell 35 is zero.
  for (char& c : cells) c = ' ';
  for (int cell = 5; cell <= 65; cell += 10) cells[cell - 1] = '+';
  for (int k = 1; k <= column_count; ++k) {
    if (sds[k - 1] == 0.0) continue;
    // Example: R 0.012 with SD 0.01 gives z 12 and m 12, so the mark goes to cell 47. R -0.05
    // gives z -50, m is capped at 31, and the mark goes to cell 4 with a flag in cell k.
    double z = 10.0 * residuals[k - 1] / sds[k - 1];
    if (!std::isfinite(z)) continue;
    double rounded = 0.49999 + std::fabs(z);
    // m reaches 31 once |z| is at least 30.50001, that is, beyond about 3.05 SD.
    int m = rounded >= 31.0 ? 31 : static_cast<int>(rounded);
    if (m >= 31) cells[k - 1] = marks[k - 1];
    int cell = z < 0.0 ? 35 - m : 35 + m;
    cells[cell - 1] = marks[k - 1];
  }
}

void write_residual_statistics(const double* sum, const double* sum_squares, int count,
                               int n, bool plot_layout) {
  // Nothing is printed for an empty range or for no columns, which also avoids a division by zero.
  if (n <= 0 || count <= 0) return;
  double points = static_cast<double>(n);
  double rms[table_columns];
  double mean[table_columns];
  double spread[table_columns];
  for (int k = 0; k < count; ++k) {
    // Example: residuals 1 and 3 give mean 2, mean square 5, rms about 2.236, variance 1 and
    // spread 1.
    mean[k] = sum[k] / points;
    double square = sum_squares[k] / points;
    rms[k] = std::sqrt(square);
    // Rounding can leave the difference a hair below zero when all
    // residuals are alike; the spread is then 0, not a NaN.
    double variance = square - mean[k] * mean[k];
    spread[k] = std::sqrt(variance > 0.0 ? variance : 0.0);
  }
  // Each line receives exactly count values; the plot formats hold three and the table formats
  // five.
  std::span<const double> r(rms, count), m(mean, count), s(spread, count);
  write_formatted(output_unit, "(1X)");
  if (plot_layout) {
    write_formatted(output_unit, "(53X,18H SQRT(SUM(R*R)/N) ,1PG10.3,2(12X,G10.3))", r);
    write_formatted(output_unit, "(53X,18H MEAN  =SUM(R)/N  ,1PG10.3,2(12X,G10.3))", m);
    write_formatted(output_unit, "(53X,18H SQRT(SQ*SQ-M*M)  ,1PG10.3,2(12X,G10.3))", s);
  } else {
    write_formatted(output_unit, "(18H SQRT(SUM(R*R)/N) ,1PG11.4,4(12X,G11.4))", r);
    write_formatted(output_unit, "(18H MEAN  =SUM(R)/N  ,1PG11.4,4(12X,G11.4))", m);
    write_formatted(output_unit, "(18H SQRT(SQ*SQ-M*M)  ,1PG11.4,4(12X,G11.4))", s);
  }
}

void write_residual_table_heading(const ResidualColumn* columns, int count) {
  const char blank = ' ';
  begin_write(output_unit, "(// 6X,5(A1,2X,6H CALC.,5X,6HREZID.,3X))");
  for (int k = 0; k < count; ++k) write_item(char_item(blank));
  end_write();
  begin_write(output_unit, "(3X,3HNO.,5(4X,A3,I3,4X,A3,I3,3X))");
  for (int k = 0; k < count; ++k) {
    write_item(Text{columns[k].name, 3});
    write_item(columns[k].number);
    write_item(Text{columns[k].name, 3});
    write_item(columns[k].number);
  }
  end_write();
}

void write_residual_block(const SetReportData& d, const ResidualColumns& columns, int first,
                          int last, bool eject) {
  // A set without columns prints no block at all.
  if (columns.count < 1) return;
  if (eject) write_formatted(output_unit, "(/ 1H1)");
  bool simulate = d.simulation_option != 0;
  if (simulate) {
    write_simulation_heading(d.simulation_option);
  } else {
    write_formatted(output_unit, "(   41X,17HR E S I D U A L S )");
  }
  // A plot for one or two columns, a table otherwise; the table here shows at most five columns.
  bool plot_layout = columns.count <= plot_columns;
  int shown = columns.count < table_columns ? columns.count : table_columns;
  if (plot_layout) {
    write_plot_heading(columns);
  } else {
    write_residual_table_heading(columns.column, shown);
  }
  write_formatted(output_unit, "(1X)");
  // The sums cover only the shown columns; the sixth keeps its own sums in write_sixth_column.
  double sum[table_columns] = {};
  double sum_squares[table_columns] = {};
  double calculated[max_residual_columns];
  double residuals[max_residual_columns];
  for (int p = first; p <= last; ++p) {
    // Every column passes the simulation in column order, also a sixth
    // one shown only in the table below: this fixes the draw order.
    point_residuals(d, columns, 0, columns.count - 1, p, simulate, calculated, residuals);
    for (int k = 0; k < shown; ++k) {
      sum[k] = sum[k] + residuals[k];
      sum_squares[k] = sum_squares[k] + residuals[k] * residuals[k];
    }
    if (plot_layout) {
      write_plot_row(d, columns, p, calculated, residuals);
    } else {
      write_table_row(p, calculated, residuals, 0, shown - 1);
    }
  }
  if (d.simulation_option != -1) {
    write_residual_statistics(sum, sum_squares, shown, last - first + 1, plot_layout);
  }
  // Runs after the main statistics, so the sixth column's table follows them.
  if (columns.count > table_columns) write_sixth_column(d, columns, first, last);
}

}  // namespace zeltran
