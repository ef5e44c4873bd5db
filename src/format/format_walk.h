// Executor of a parsed format: walks the descriptor program in step with
// the list items, with group repetition, format reversion and list
// exhaustion.  The actions of the non-data items are left to the caller
// (writing or reading), which receives them one by one.
#pragma once

#include <vector>

#include "format/format_parser.h"

namespace zeltran {

struct LoopFrame {
  int start;  // pc of the op_group_start
  int left;   // repetitions still to run, this one included
};

struct FormatWalk {
  const ParsedFormat* format = nullptr;
  int pc = 0;
  int repeat_left = 0;  // repetitions left of the data descriptor at pc
  std::vector<LoopFrame> loops;
  long long idle_steps = 0;  // steps since the last data descriptor
};

enum WalkEvent : int {
  walk_data = 0,     // `op` is the data descriptor for the next item
  walk_action,       // `op` is a literal, position, slash, scale or blank item
  walk_reversion,    // end of the current record, scanning resumes at the reversion point
  walk_stop,         // the list is exhausted and the walk has reached a data descriptor or the end
  walk_no_data,      // reversion found no data descriptor for the remaining items,
                     // or nested repeats run on without ever reaching one
};

// Steps without a data descriptor after which a walk is taken as runaway
// ("(99999(99999(99999(1X))))" on a user card); the program's own formats
// stay far below it.
constexpr long long walk_step_limit = 10000000;

void start_walk(FormatWalk& walk, const ParsedFormat& format);

// The general step of walk_next: groups, actions, reversion and the end.
int walk_step(FormatWalk& walk, bool have_item, const FormatOp*& op);

// The next item's descriptor when the walk is inside a repeated data
// descriptor (the 61 cells of "101A1", the ten values of "10F10.3"): no
// group or action lies between, the walk only counts.  Null otherwise.
inline const FormatOp* walk_repeat(FormatWalk& walk) {
  if (walk.repeat_left == 0) return nullptr;
  const FormatOp* op = &walk.format->ops[static_cast<size_t>(walk.pc)];
  if (--walk.repeat_left == 0) ++walk.pc;
  walk.idle_steps = 0;
  return op;
}

// Advances to the next event.  `have_item`: a list item waits for a data
// descriptor; when false, the walk stops at the next data descriptor, colon
// or the final parenthesis.
inline int walk_next(FormatWalk& walk, bool have_item, const FormatOp*& op) {
  if (have_item) {
    if (const FormatOp* repeated = walk_repeat(walk)) {
      op = repeated;
      return walk_data;
    }
  }
  return walk_step(walk, have_item, op);
}

}  // namespace zeltran
