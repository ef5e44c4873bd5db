// Model cards of a calculation: the species cards, the cards that change
// refinement codes and constants, the standard deviations and electrode
// constants of the sets, and the key-10 card that starts the calculation
// with its coloured-species list and known spectra.
//
// Pool regions written (positions of the storage globals): NAME, LGB, FLAG
// and A of the model; SDVOL, SDVP, SDPOT, SDABS, ADD and MULT of the task;
// the coloured-species list and EPS of the calculation.
#pragma once

#include "control/key_cards.h"
#include "format/formatted_records.h"

namespace zeltran {

// Options of the key-10 card that ends the model cards.  They stay in force
// for the whole calculation, also through the driver's re-entries after an
// admission or elimination (the card buffer's I5 and I7 are rewritten then),
// so they are kept apart from the card.
struct CalculationOptions {
  int report_option;           // I2; 0 becomes 4 when a diagram species is given
  int report_limit;            // I3: which end states print the set reports
  int diagram_species;         // I4, or I9 when that is positive
  int continuation_mode;       // I5: continuation of a set's first evaluation
  int simulation_option;       // I6
  int volume_mode;             // I7: volume mode of volumetric sets
  int end_option;              // I10
  int diagram_scale;           // k = F1/10 truncated, 6 unless 2..9
  int diagram_width;           // 10*k + 1 characters
  int suppress_correlations;   // 1 when F2 < 0: no correlation matrix at all
  int key11_estimated_count;   // NU as the key-11 card gave it, for the re-entries
};

// The options of the current calculation, read by the driver and kept across
// its re-entries.
extern CalculationOptions calculation_options;

// Reads the model cards of a new calculation through the key card reader,
// up to and including the key-10 card and, when absorbances are used, the
// coloured-species list cards and the known spectra.  `card` receives every
// model card and holds the key-10 card on success; `current_title` is
// replaced by the title card of a key-10 card with I1 = 1.  On success the
// options are stored in `options`, `min_iterations` is set and the count of
// estimated coloured species may shrink (absent species moved behind).
// Result: 0 when the calculation can start; msg_integer_error (3) or
// msg_key_error (4) when a card is refused, `key` then being the key of the
// card concerned (the last key card read).  The caller writes the message;
// values stored before the failing card stay.
int read_model_cards(KeyCard& card, TextWord (&current_title)[20], CalculationOptions& options,
                     int& key);

}  // namespace zeltran
