// The set report: called by the calculation driver once per set after the
// final pass.  Prints the "SET" box and, curve by curve, the concentration
// table, the distribution diagram and the residual blocks (with simulation
// of the measured data when the simulation option asks for it) in the order
// and under the conditions of the report options.
#pragma once

#include "reports/set_report_data.h"

namespace zeltran {

// Result of report_set: 0 when the report was written; 1 when the set data
// name a region outside the pools or counts that contradict the set record
// (nothing is written then).
int report_set(const SetReportData& d);

}  // namespace zeltran
