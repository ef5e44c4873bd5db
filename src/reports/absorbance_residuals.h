// Residuals of the absorbances of one curve, five wavelengths per table,
// with their statistics and, after a key-97 card, the free outputs of the
// calculated absorbances and residuals (plain and transposed).
#pragma once

#include "reports/set_report_data.h"

namespace zeltran {

// True when the set has coloured species and a positive SD(ABS).
bool has_absorbance_block(const SetReportData& d);

// Calculated absorbance of wavelength j (1..NW) at point p of the set:
// the sum over the coloured species of EPS(j, k) * C(k, p).
double calculated_absorbance(const SetReportData& d, int j, int p);

// The absorbance block of curve `curve` (points first..last); in a
// simulation every absorbance passes the simulation rule in the order
// block of five wavelengths, point, wavelength.
void write_absorbance_block(const SetReportData& d, int curve, int first, int last);

}  // namespace zeltran
