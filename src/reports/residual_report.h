// Residuals of the fitted potentiometric and volumetric quantities of one
// curve: the volume or total of the first component and the potential of
// every fitted electrode, as a character plot in units of the standard
// deviation (up to two quantities) or as a table, with their statistics.
#pragma once

#include "format/formatted_records.h"
#include "reports/set_report_data.h"

namespace zeltran {

// Kinds of residual column.
enum ResidualKind : int {
  residual_volume = 1,    // "VOL": titrant volume of a set in curve mode
  residual_total = 2,     // "TOT": total of the first component of other sets
  residual_potential = 3, // "POT": potential of one electrode
  residual_coupled = 4,   // "*": coupled residual, plotted only
};

// One residual column of the set.
struct ResidualColumn {
  int kind = 0;
  char name[3] = {' ', ' ', ' '};
  int number = 0;     // species number shown beside the name (0 for VOL)
  char mark = ' ';    // plot character
  double sd = 0.0;    // scale of the plot and heading value
  int electrode = 0;  // electrode l of a POT column
};

constexpr int max_residual_columns = 6;

// The residual columns of a set, prepared once before its curves.
struct ResidualColumns {
  int count = 0;  // ncol: columns of volume/total and potential kind
  ResidualColumn column[max_residual_columns];
  bool has_coupling = false;  // the coupling column follows the others in the plot
  ResidualColumn coupling;
};

// Builds the columns of the set from its fit descriptor, SDs and electrodes.
// In a simulation the given SDs are adopted first (adopt_given_deviations).
void prepare_residual_columns(const SetReportData& d, ResidualColumns& columns);

// Calculated value of column `col` at point p.
double residual_calculated(const SetReportData& d, const ResidualColumn& col, int p);
// Real-pool position of the measured value of column `col` at point p.
int residual_measured_position(const SetReportData& d, const ResidualColumn& col, int p);

// The plot line of one point: 66 cells, "+" at -3..+3 SD, each column's
// mark at 35 +- trunc(0.49999 + |10 R/SD|), overflow beyond 3.05 SD drawn
// at cell 4 or 66 and flagged in cell `k` (the column's place).  `residuals`
// holds one value per column of `marks`/`sds`.  A column whose SD is zero or
// whose scaled residual is not finite gets no mark.
void fill_residual_plot(char (&cells)[66], int column_count, const double* residuals,
                        const double* sds, const char* marks);

// Heading of a table of calculated values and residuals: "CALC." and
// "REZID." over the name and number of each of `count` columns (at most five).
void write_residual_table_heading(const ResidualColumn* columns, int count);

// The fitted-quantity block of curve points first..last (part of the set
// report): title or simulation heading, plot or table, statistics.
// `eject` asks for a new page first (table or diagram shown before it).
void write_residual_block(const SetReportData& d, const ResidualColumns& columns, int first,
                          int last, bool eject);

// The three statistics lines of `count` columns from their sums over n points.
// `plot_layout` selects the indented plot form (at most two columns) instead
// of the table form (at most five).
void write_residual_statistics(const double* sum, const double* sum_squares, int count,
                               int n, bool plot_layout);

}  // namespace zeltran
