// Measured data reading: the data cards of one set, in every card mode.
//
// Writes the curve block, the measured entries of the point block and the
// curve ends of the set being closed; the caller has placed these blocks in
// the pools and checked that the curve block and the curve ends fit.
#pragma once

#include <cstdint>

namespace zeltran {

// Reads the data cards of one set.
//   curves      curve block: B reals per curve (volumetric set) or per point
//   B           curve_length (tot_count + volumetric)
//   R           set card I1: curves of a volumetric set, points of another set
//   points      point block shifted by tot_count entries: entry 1 of record p
//               is points[(p-1)*D], the first measured value
//   D, E        column_count and measured_count
//   W           room in point records of a volumetric set (at least 1: the
//               caller rejects a volumetric set without room), 0 for other sets
//   curve_ends  R integers: points of curves 1..c together (volumetric sets)
//   mode        set card I2
//   integers, reals  I1..I10 and F1..F5 of the closing key 10 card
// Returns when the points are stored; ends the run through report_message on
// every condition that the data cannot be taken.
void read_set_data(double* curves, int B, int R, double* points, int D, int E, int W,
                   std::int32_t* curve_ends, int mode, const std::int32_t* integers,
                   const double* reals);

}  // namespace zeltran
