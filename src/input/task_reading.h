// Task and set reading: the cards of a task after its key 10 card.
#pragma once

namespace zeltran {

// Reads set cards (key 1), list cards (keys 2 to 5), closing cards (key 10)
// with their data cards, and the storage commands -1 (remove all sets),
// -2 (load), -3 (save) and -4 (exchange two components), until a key 10
// card outside any set closes the task.  Stores each set behind the sets
// already stored and lists sets and task in the report.  Every card it cannot
// take ends the run with its message box.
void read_task();

// Exchanges elements r and s (1-based) of each of `columns` columns of the
// column-major matrix starting at `matrix` with leading dimension `ld`
// (a negative leading dimension counts as 0).
void swap_matrix_rows(double* matrix, int ld, int columns, int r, int s);

}  // namespace zeltran
