// Measured data listing: the task summary and the stored sets as they lie in
// the work storage.
#pragma once

#include "format/formatted_records.h"

namespace zeltran {

// set_number <= 0: the task summary (set_count, int_used, real_used);
// set_number > 0: that stored set.  title_flag > 0 prints the title box with
// `title`.  detail_level 1: set description only; 2: full listing on a new
// page; any other value: full listing without page eject.
void list_measured_data(int set_number, int title_flag, int detail_level,
                        const TextWord (&title)[20]);

}  // namespace zeltran
