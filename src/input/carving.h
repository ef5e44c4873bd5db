// Carving of the task arrays behind the stored sets.
//
// Integer pool from int_used + 1: NLR, NLT, set fit descriptors.  Real pool
// from real_used + 1: ADD, MULT, SDPOT, SDVOL, SDVP, SDABS, ESTPOT, ESTVOL,
// ESTVP.  The positions go to the pos_* globals of the work storage.
#pragma once

namespace zeltran {

// Places the task arrays for set_count sets and max_pot_count electrodes and
// sets task_int_end (IT) and task_real_end (RT).  Returns 0 when they fit,
// msg_senseless_task (9) when IT > int_capacity or RT > real_capacity, in
// which case no position is changed.
int carve_task_arrays();

}  // namespace zeltran
