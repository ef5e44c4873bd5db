// Set preparation: the heading box of a calculation, the weighting table,
// and per set the set species list, the parameter-index list, the check of
// the absorbance columns and coloured species, the decision which measured
// quantities are fitted, exact or ignored, and the set fit descriptor.
//
// Pool regions read: the set records, A, FLAG, the refined-species list, the
// coloured-species list, ADD, MULT.  Written: the set species lists, the
// parameter-index lists, NLR, NLT, the coloured-species positions, the first
// absorbance columns, SDABS (set to -1.0 where absorbances are not used) and
// the set fit descriptors.  Counts read from the global state: NC, NS, NSET,
// NP (`refined_count`), `species_dimension`, NPOT (`max_pot_count`, leading
// dimension of SDPOT, ADD, MULT), NCOL, NW, NSA, `iteration_state`.
// Report lines go to `output_unit`.
#pragma once

#include "format/formatted_records.h"

namespace zeltran {

// What prepare_sets counts for the driver's degrees of freedom and storage.
//   nfd  fitted data of the whole task
//   nv   points of sets whose volume or total is fitted (calculated volumes)
//   nk   points of coupled sets (coupled residuals)
//   na   coloured concentrations: NCOL per point of every absorbance set
//   nd   derivative values: NCOL * R per point of every absorbance set,
//        R being the refined species of the set
//   w    largest per-set work size R*(E+1) + (NLT+6)*NCS + 2*NLT
//   label_position  integer-pool position of the first absorbance label used
//        of the last absorbance set examined (where the final block reads
//        the NW wavelength labels), 0 when no set was examined
struct SetPreparationCounts {
  int nfd;
  int nv;
  int nk;
  int na;
  int nd;
  int w;
  int label_position;
};

// Prints the heading box (task title, then `current_title`), the weighting
// table, and prepares every set.  Arguments are integer-pool (i) or
// real-pool (r) positions of the first element:
//   a (i) A(NC, NS); flag (i) FLAG(NS); refined (i) RL(NP);
//   set_species (i) and param_index (i): species_dimension x NSET each;
//   nlr (i), nlt (i): NSET each; coloured_list (i): NCOL;
//   coloured_pos (i): NCOL x NSA; first_abs (i): NSA, the 1-based position
//   in the point record (= list position) of each absorbance set's first
//   absorbance column used;
//   sdvol, sdvp, sdabs (r): NSET each; sdpot, add, mult (r): NPOT x NSET;
//   fit (i): set fit descriptors 5 x NSET (points used, total flag,
//   coupling flag, electrode count E, fixed-component count NF).
// `first_absorbance_label` is the ninth integer of the calculation card.
// Result: 0, or msg_senseless_task (9) when a check fails, including a set
// species list longer than `species_dimension` (the lists could not hold
// it); the driver writes the message.  `counts` is filled on result 0.
int prepare_sets(int a, int flag, int refined, int set_species, int param_index, int nlr, int nlt,
                 int coloured_list, int coloured_pos, int first_abs, int sdvol, int sdvp,
                 int sdabs, int sdpot, int add, int mult, int fit,
                 const TextWord (&current_title)[20], int first_absorbance_label,
                 SetPreparationCounts& counts);

}  // namespace zeltran
