// The per-set block and the layout of the per-set work region.
#include "solver/set_block.h"

namespace zeltran {

// Dimensions and flags of the current set, which the solver and the derivative routines read, so
// it must describe the set before they are called.
SetBlock set_block;

int set_work_size(const SetBlock& block) {
  const int nc = block.components;
  const int ns = block.species;
  // Matrix NC·NS, constants NS, conc NS, totals/x0/t0 NC each, scratch 3 NC, total_derivs R,
  // logc_derivs R·E; e.g. NC=2, NS=5, R=1, E=2 gives 3 + 22 + 10 = 35.
  return block.refined * (block.electrodes + 1) + (ns + 6) * nc + 2 * ns;
}

SetWorkRegion set_work_region(double* start, const SetBlock& block) {
  const int nc = block.components;
  const int ns = block.species;
  SetWorkRegion w;
  w.matrix = start;
  w.constants = w.matrix + nc * ns;
  w.conc = w.constants + ns;
  w.totals = w.conc + ns;
  w.x0 = w.totals + nc;
  w.t0 = w.x0 + nc;
  w.scratch = w.t0 + nc;
  // Three NC-word vectors for the solver's residual or step, P and N.
  w.total_derivs = w.scratch + 3 * nc;
  w.logc_derivs = w.total_derivs + block.refined;
  return w;
}

}  // namespace zeltran
