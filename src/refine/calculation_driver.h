// Calculation driver: one calculation of a task, from its model cards to the
// END OF TASK box.
#pragma once

#include "control/key_cards.h"
#include "format/formatted_records.h"

namespace zeltran {

// Runs one calculation on the model, task and calculation arrays at the
// positions of the storage globals (pos_a, pos_flag, pos_lgb, pos_name, the
// task arrays and the calculation arrays).  `card` is the calculation card
// buffer shared with the main loop (I5 and I7 are written back before a
// re-entry after an admission or elimination), `title` the current title.
// The work space is the integer pool from `int_work_start` up to the
// coloured-species list and the real pool from `free_real_start` up to
// `estabs_start` - 1.  `first_absorbance_label` is the ninth integer of the
// calculation card.
// Result: 0 after a normal end (the main loop reads the next card), at least 1
// when the run must end.
// The first absorbance label of the calculation (ninth integer of its key-11
// card), kept for the re-entries after an admission or elimination, when the
// card buffer holds the key-10 card instead.
extern int calculation_first_label;

int calculation_driver(KeyCard& card, TextWord (&title)[20], int int_work_start,
                       int free_real_start, int estabs_start, int first_absorbance_label);

}  // namespace zeltran
