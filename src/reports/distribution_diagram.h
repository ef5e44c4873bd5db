// The distribution diagram of a curve: for every point, the share of the
// diagram species' total held by each species of the diagram list, drawn as
// letters A..T across a fraction axis of W cells, and its free output.
#pragma once

#include "reports/set_report_data.h"

namespace zeltran {

constexpr int max_diagram_width = 101;

// Width W of the diagram from the key-10 F1: k = trunc(F1/10), W = 10k + 1
// for 2 <= k <= 9, otherwise 61.
int diagram_width(double f1);

// One diagram row from the amounts v_m = c_j * mu of the `count` list
// entries: "+" at cells 1, mid and W, then letter m at its cell
// trunc(1.4999 + (W-1) v_m / t) (shares in single precision; a later entry
// wins a shared cell; cell 1 is never overwritten).  `fractions` receives
// v_m / t in single precision.  When the total t is 0 the row keeps only
// its border ticks and every fraction is 0.
void fill_diagram_row(int width, int count, const double* amounts,
                      char (&row)[max_diagram_width], float* fractions);

// The diagram of points first..last of curve `curve`, drawn only when the
// list has more than one entry.  `after_table` gives the page eject that
// separates it from a concentration table.
void write_distribution_diagram(const SetReportData& d, int curve, int first, int last,
                                bool after_table);

}  // namespace zeltran
