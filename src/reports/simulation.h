// Simulated measurements: a measured value replaced by the measured or the
// calculated value, with or without normal noise of the given standard
// deviation, and the headings that announce it.
//
// The simulation option s (key-10 sixth integer) selects the rule:
//   0 no simulation; 1 measured value; >= 2 measured value + SD*RANDOM;
//  -1 calculated value; <= -2 calculated value + SD*RANDOM.
#pragma once

#include "reports/set_report_data.h"

namespace zeltran {

// The new measured value X_new = RANDOM*(sd*n) + (x*a + y*(1-a)), with
// a = 1 for s >= 0 (else 0) and n = 1 for |s| > 1 (else 0).  A deviate is
// drawn for every value, also when it is multiplied by 0, so that the seed
// advances alike for every option.
double simulate_measurement(double measured, double calculated, double sd, int option);

// The heading of a simulated residual block in place of its title; with
// noise it ends with the title line "R E S I D U A L S".
void write_simulation_heading(int option);

// In a simulation the given standard deviations stand in for the estimated
// ones: ESTVOL of the set takes SDVOL, and ESTPOT of every electrode
// 1..electrode_count with a positive SDPOT takes that SDPOT.  The driver's
// arrays keep the replaced values.
void adopt_given_deviations(const SetReportData& d);

}  // namespace zeltran
