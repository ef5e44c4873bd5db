// Calculation card (key 11): sizing of the model, calculation arrays, and
// the calculation driver, repeated while it admits or eliminates species.
#pragma once

#include "control/key_cards.h"
#include "format/formatted_records.h"

namespace zeltran {

// Carries out a calculation card.  `card` is the card buffer shared with the
// driver (it writes the new I5 and I7 before a repeat).  Returns the driver's
// result code: at least 1 when the run must end, else 0.  Every message of
// its own checks ends the run.
int run_calculation_card(KeyCard& card, TextWord (&current_title)[20]);

}  // namespace zeltran
