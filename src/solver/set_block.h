// The per-set block and the per-set work region of an evaluation pass.
//
// The calculation driver fills `set_block` with the dimensions and flags of
// the set it is about to evaluate and lays the set's equilibrium model and
// work vectors out in the per-set work region (free real space of the pass);
// the free-concentration solver, the derivative step and the set evaluation
// read both.  Nothing here is allocated: the region is a run of real-pool
// words of `set_work_size` length.
#pragma once

namespace zeltran {

// Dimensions and flags of the set being evaluated.
struct SetBlock {
  int points = 0;            // points of the set
  int curves = 0;            // curves of a volumetric set (header word 11)
  int total_flag = -1;       // TF: -1, 0 or 1; the total of component 1 (or
                             // the titrant volume) is fitted when positive
  int coupling_flag = 0;     // CF: 1 when the volume error and the potential
                             // error of electrode 1 are combined
  int electrodes = 0;        // E: electrodes 1..E measure components 1..E
  int fixed = 0;             // NF: components 1..NF have given free concentrations
  int components = 0;        // NC: the set's components (its TOT entries)
  int refined_end = 0;       // NLR: components plus refined species of the set
  int species = 0;           // NS: the set's species, components included
  int refined = 0;           // R = NLR - NC: refined complexes NC+1..NC+R
  int potential_offset = 0;  // G: entries of a point record before the potentials
  int point_length = 0;      // distance between consecutive point records
  int selected = 0;          // L: selected (coloured) species stored per point
  int volume_mode = -1;      // -1 no curves; 0 measured volume dilutes;
                             // > 0 the calculated volume dilutes
};

extern SetBlock set_block;

// The per-set work region, in this order from its first word:
//   matrix         NC x NS  stoichiometry; columns 1..NC are the solver's work block
//   constants      NS       tolerances (NF+1..NC) and ln beta (NC+1..NS)
//   conc           NS       concentrations of all species
//   totals         NC       totals of the point (T_1 becomes the calculated total)
//   x0, t0         NC each  continuation state: previous log free concentrations, totals
//   scratch        3 NC     residual/step vector and two partial-sum vectors
//   total_derivs   R        d(calculated total)/d ln beta
//   logc_derivs    R x E    d x_m / d ln beta, leading dimension R
struct SetWorkRegion {
  double* matrix;
  double* constants;
  double* conc;
  double* totals;
  double* x0;
  double* t0;
  double* scratch;
  double* total_derivs;
  double* logc_derivs;
};

// Words of the work region of a set with the dimensions of `block`:
// R (E + 1) + (NS + 6) NC + 2 NS.
int set_work_size(const SetBlock& block);

// The vectors of a work region that starts at `start`.
SetWorkRegion set_work_region(double* start, const SetBlock& block);

}  // namespace zeltran
