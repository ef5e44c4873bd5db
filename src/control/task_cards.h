// Task cards: acceptance of a task's sets after the task reader has stored them.
#pragma once

namespace zeltran {

// State of the equilibrium model, kept by the main loop across cards:
// -1 no task (no set stored), 0 a task is stored, 1 a model has been sized by
// a calculation card.
extern int model_state;

// Checks the stored sets (POT lists against TOT lists, component numbers,
// at most 5 electrodes), sets max_component_ref and max_pot_count, carves the
// task arrays behind the sets and gives the electrodes ADD 0.0 and MULT -1.0.
// Every failure ends the run with its message box.
void accept_task();

}  // namespace zeltran
