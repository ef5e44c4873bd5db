// Placeholders until the task reader and the driver land (weak: the real
// definitions replace them).
#include "control/pending_links.h"
#include "control/messages.h"
#include "refine/calculation_driver.h"

namespace zeltran {
__attribute__((weak)) int model_state = -1;
__attribute__((weak)) void read_task() { report_fatal(msg_key_error, 10); }
__attribute__((weak)) void accept_task() {}
__attribute__((weak)) int calculation_driver(KeyCard&, TextWord (&)[20], int, int, int, int) {
  report_fatal(msg_key_error, 11);
}
}  // namespace zeltran
