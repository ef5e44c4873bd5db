// Carving of the task arrays: positions follow from the storage counters only,
// so nothing is moved when a later task adds sets.
#include "input/carving.h"

#include <cstdint>

#include "control/messages.h"
#include "input/storage.h"

namespace zeltran {

int carve_task_arrays() {
  const std::int64_t N = set_count;
  const std::int64_t P = max_pot_count;
  const std::int64_t it = std::int64_t{int_used} + 1 + 7 * N;
  const std::int64_t rt = std::int64_t{real_used} + 1 + 4 * P * N + 5 * N;
  if (it > int_capacity || rt > real_capacity) return msg_senseless_task;

  pos_nlr = int_used + 1;
  pos_nlt = pos_nlr + set_count;
  pos_fit = pos_nlt + set_count;
  task_int_end = static_cast<int>(it);

  const int electrode_block = max_pot_count * set_count;
  pos_add = real_used + 1;
  pos_mult = pos_add + electrode_block;
  pos_sdpot = pos_mult + electrode_block;
  pos_sdvol = pos_sdpot + electrode_block;
  pos_sdvp = pos_sdvol + set_count;
  pos_sdabs = pos_sdvp + set_count;
  pos_estpot = pos_sdabs + set_count;
  pos_estvol = pos_estpot + electrode_block;
  pos_estvp = pos_estvol + set_count;
  task_real_end = static_cast<int>(rt);
  return 0;
}

}  // namespace zeltran
