// Placeholder until the calculation driver lands (weak: the real definition
// replaces it).
#include "control/messages.h"
#include "refine/calculation_driver.h"

namespace zeltran {
__attribute__((weak)) int calculation_driver(KeyCard&, TextWord (&)[20], int, int, int, int) {
  report_fatal(msg_key_error, 11);
}
}  // namespace zeltran
