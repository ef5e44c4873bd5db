// Program entry and the main key loop.
#pragma once

#include "control/key_cards.h"
#include "format/formatted_records.h"

namespace zeltran {

// The main loop's own values, kept for the whole run.
extern TextWord current_title[20];  // passed to the calculation driver
extern KeyCard last_card;           // the last card read by the main loop

// Runs the program on the command line; returns the exit status (it does
// not return at the normal end of the run, which ends in report_message).
int run_program(int argc, char** argv);

// Acts on one key card of the main loop.  Returns 0 when the loop reads the
// next card; the normal end of the run does not return.
int dispatch_main_key(KeyCard& card);

}  // namespace zeltran
