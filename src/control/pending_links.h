// Operations of the task reader used by the main loop (until their own
// headers land).
#pragma once

namespace zeltran {
void read_task();
void accept_task();
extern int model_state;
}  // namespace zeltran
