// The concentration table of a curve: pC and the concentration of every
// species of the set at every point, eight species per page, and its free
// output with all species on one record per point.
#pragma once

#include "reports/set_report_data.h"

namespace zeltran {

// Table of points first..last of curve `curve`; the free output follows
// when a key-97 card has been read.
void write_concentration_table(const SetReportData& d, int curve, int first, int last);

}  // namespace zeltran
