// The walk of a format.  Reversion resumes at the rightmost group directly
// inside the outer parentheses, its repeat count included, or at the start
// when there is none.
#include "format/format_walk.h"

namespace zeltran {

void start_walk(FormatWalk& walk, const ParsedFormat& format) {
  walk.format = &format;
  walk.pc = 0;
  walk.repeat_left = 0;
  walk.loops.clear();
  walk.idle_steps = 0;
}

namespace {

// Entering a group is rare beside the steps over descriptors: kept out of
// line, so the common step needs no saved registers.
[[gnu::noinline]] void enter_group(FormatWalk& walk, int repeat) {
  walk.loops.push_back(LoopFrame{walk.pc, repeat});
}

}  // namespace

int walk_step(FormatWalk& walk, bool have_item, const FormatOp*& op) {
  const std::vector<FormatOp>& ops = walk.format->ops;
  for (;;) {
    const FormatOp& current = ops[static_cast<size_t>(walk.pc)];
    op = &current;
    if (++walk.idle_steps > walk_step_limit) return walk_no_data;
    switch (current.kind) {
      case op_group_start:
        enter_group(walk, current.repeat);
        ++walk.pc;
        continue;
      case op_group_end: {
        LoopFrame& frame = walk.loops.back();
        if (--frame.left > 0) {
          walk.pc = frame.start + 1;
        } else {
          walk.loops.pop_back();
          ++walk.pc;
        }
        continue;
      }
      case op_end:
        if (!have_item) return walk_stop;
        if (!walk.format->reversion_has_data) return walk_no_data;
        walk.pc = walk.format->reversion_pc;
        walk.loops.clear();
        return walk_reversion;
      case op_colon:
        if (!have_item) return walk_stop;
        ++walk.pc;
        continue;
      default:
        break;
    }
    if (is_data_op(current.kind)) {
      if (!have_item) return walk_stop;
      if (walk.repeat_left == 0) walk.repeat_left = current.repeat;
      if (--walk.repeat_left == 0) ++walk.pc;
      walk.idle_steps = 0;
      return walk_data;
    }
    ++walk.pc;
    return walk_action;
  }
}

}  // namespace zeltran
