// Task and set reading: builds set records at int_used + 1 and real regions
// at real_used + 1, and carries out the storage commands of a task.
// A set is counted when its set card is read and takes its storage at its
// closing card; every list entry and every block is checked against the
// pools before it is written.
#include "input/task_reading.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "control/key_cards.h"
#include "control/messages.h"
#include "input/measured_data.h"
#include "input/save_files.h"
#include "input/storage.h"
#include "reports/measured_data_listing.h"

namespace zeltran {
namespace {

// Keys of the task reader.
constexpr int key_set = 1;
constexpr int key_tot = 2;
constexpr int key_vol = 3;
constexpr int key_pot = 4;
constexpr int key_abs = 5;
constexpr int key_close = 10;
constexpr int key_remove = -1;
constexpr int key_load = -2;
constexpr int key_save = -3;
constexpr int key_exchange = -4;

constexpr int last_level = 5;

// Local state of one task: the open set and the last title card.
struct TaskReader {
  int level = 0;       // LEV: 0 no open set, else the level of the last list card
  int start = 0;       // S: int_used when the open set was started
  int curves = 0;      // set card I1: curves (volumetric) or points
  int mode = 0;        // set card I2: data card mode
  TextWord title_buffer[20];
};

std::int32_t& header(const TaskReader& r, int word) { return int_pool[r.start + word]; }

void open_set(const KeyCard& card, TaskReader& r) {
  if (r.level != 0) report_fatal(msg_key_error, key_set);
  r.level = 1;
  ++set_count;
  r.start = int_used;
  if (std::int64_t{int_used} + set_header_length > int_capacity)
    report_fatal(msg_wanting_storage, 0);
  for (int k = 1; k <= set_header_length; ++k) header(r, k) = 0;
  r.curves = card.integers[0];
  if (r.curves < 1) report_fatal(msg_integer_error, key_set);
  r.mode = card.integers[1];
}

// Levels skipped since the last list card are closed empty.
void close_levels_below(TaskReader& r, int level) {
  while (r.level < level) {
    ++r.level;
    header(r, 10 + r.level) = header(r, 9 + r.level);
  }
}

// Appends `value` as the next entry of the open level; on a TOT card also its
// titrant concentration, which becomes the burette block of a volumetric set.
void append_entry(TaskReader& r, std::int64_t value, bool with_real, double real) {
  const std::int64_t position = std::int64_t{header(r, 10 + r.level)} + 1;
  if (r.start + set_header_length + position > int_capacity) report_fatal(msg_wanting_storage, 0);
  if (with_real && real_used + position > real_capacity) report_fatal(msg_wanting_storage, 0);
  int_pool[r.start + set_header_length + position] = static_cast<std::int32_t>(value);
  if (with_real) real_pool[real_used + position] = real;
  header(r, 10 + r.level) = static_cast<std::int32_t>(position);
}

// TOT, POT and ABS cards: up to five ranges (lo, hi) of entries.
void read_list_card(int key, const KeyCard& card, TaskReader& r) {
  if (r.level == 0 || key < r.level) report_fatal(msg_key_error, key);
  if (card.integers[0] < 1) report_fatal(msg_integer_error, key);
  close_levels_below(r, key);
  for (int k = 1; k <= 5; ++k) {
    const std::int64_t lo = card.integers[2 * k - 2];
    const std::int64_t last = card.integers[2 * k - 1];
    const std::int64_t hi = last == 0 ? lo : (last < 0 ? -last : last);
    if (hi < lo || lo < 0) report_fatal(msg_integer_error, key);
    if (lo == 0) break;
    for (std::int64_t value = lo; value <= hi; ++value)
      append_entry(r, value, key == key_tot, card.reals[k - 1]);
  }
}

// VOL card: the set becomes volumetric; its list entry is 0.
void read_vol_card(TaskReader& r) {
  if (r.level != 2) report_fatal(msg_key_error, key_vol);
  r.level = 3;
  header(r, 13) = header(r, 12);
  append_entry(r, 0, false, 0.0);
}

// Closing card of a set: places the blocks, reads the data cards and fills
// the set header.
void close_set(const KeyCard& card, TaskReader& r) {
  close_levels_below(r, last_level);
  r.level = 0;
  const int A = header(r, set_tot_count);
  const int B = header(r, set_curve_length);
  const int C = B - A;
  const int D = header(r, set_column_count);
  const int E = D - A;
  const std::int64_t curves = r.curves;
  const std::int64_t F = std::int64_t{r.start} + set_header_length + D + 1;
  if (D <= B) report_fatal(msg_key_error, key_pot);
  if (A < 1) report_fatal(msg_key_error, key_tot);
  // The set record may end no later than int_capacity - 2.
  if (curves * C + F >= int_capacity) report_fatal(msg_wanting_storage, 0);

  const std::int64_t G = std::int64_t{real_used} + std::int64_t{C} * A + 1;
  const std::int64_t H = G + B * curves;
  // The curve block itself must fit before any header card is read into it.
  if (H - 1 > real_capacity) report_fatal(msg_wanting_storage, 0);
  std::int64_t room = (real_capacity - H + 1) / D;
  if (C == 0) {
    if (curves > room) report_fatal(msg_wanting_storage, 0);
    room = 0;
  } else if (room < 1) {
    report_fatal(msg_wanting_storage, 0);
  }
  read_set_data(&real_pool[G], B, r.curves, &real_pool[H + A], D, E, static_cast<int>(room),
                &int_pool[F], r.mode, card.integers, card.reals);

  const std::int32_t points = C == 0 ? r.curves : int_pool[F + curves - 1];
  header(r, set_int_length) = set_header_length + D + C * r.curves;
  header(r, set_real_length) = D * points + C * A + r.curves * B;
  header(r, set_burette_start) = real_used + 1;
  header(r, set_curve_start) = header(r, set_burette_start) + C * A;
  header(r, set_point_start) = header(r, set_curve_start) + B * r.curves;
  header(r, set_volumetric) = C;
  header(r, set_measured_count) = E;
  header(r, set_point_count) = points;
  header(r, set_pot_count) = header(r, set_pot_end) - B;
  header(r, set_curve_count) = r.curves;
  if (card.integers[1] > 0)
    list_measured_data(set_count, card.integers[0], card.integers[1], r.title_buffer);
  real_used += header(r, set_real_length);
  int_used += header(r, set_int_length);
}

// Closing card outside a set: the task summary, and every set at detail > 0.
void close_task(const KeyCard& card, const TaskReader& r) {
  if (set_count < 1) report_fatal(msg_missing_data, 0);
  if (card.integers[0] == 1) std::memcpy(title, r.title_buffer, sizeof title);
  const int detail = card.integers[1];
  list_measured_data(0, 1, detail, title);
  if (detail > 0)
    for (int d = 1; d <= set_count; ++d) list_measured_data(d, 0, detail, title);
}

void remove_sets(TaskReader& r) {
  set_count = int_used = real_used = stored_set_count = 0;
  r.level = 0;
}

// Key -4: exchange of components p and q in sets lo..hi.  Both must be
// electrode components, so that the exchange keeps every POT entry equal to
// the TOT entry of its place.
void exchange_components(const KeyCard& card) {
  const std::int64_t lo = card.integers[0];
  const std::int64_t last = card.integers[1];
  const std::int64_t hi = last == 0 ? lo : (last < 0 ? -last : last);
  const int p = card.integers[2];
  const int q = card.integers[3];
  if (p == q || lo < 1 || hi < lo || hi > set_count || p < 1 || q < 1)
    report_fatal(msg_integer_error, key_exchange);
  int S = 0;
  for (int n = 1; n <= hi; S += int_pool[S + set_int_length], ++n) {
    if (n < lo) continue;
    const int pot_count = int_pool[S + set_pot_count];
    if (pot_count < p || pot_count < q) report_fatal(msg_integer_error, key_exchange);
    if (int_pool[S + set_stored_flag] == 1) {
      int_pool[S + set_stored_flag] = 0;
      --stored_set_count;
    }
    const int A = int_pool[S + set_tot_count];
    const int B = int_pool[S + set_curve_length];
    const int D = int_pool[S + set_column_count];
    std::int32_t* list = &int_pool[S + set_header_length];
    std::swap(list[p], list[q]);
    std::swap(list[B + p], list[B + q]);
    if (int_pool[S + set_volumetric] == 1)
      swap_matrix_rows(&real_pool[int_pool[S + set_burette_start]], A, 1, p, q);
    swap_matrix_rows(&real_pool[int_pool[S + set_curve_start]], B,
                     int_pool[S + set_curve_count], p, q);
    swap_matrix_rows(&real_pool[int_pool[S + set_point_start] + B], D,
                     int_pool[S + set_point_count], p, q);
  }
}

// Storage commands act on whole sets only, never inside an open set.
void storage_command(int key, const KeyCard& card, const TaskReader& r) {
  if (r.level != 0) report_fatal(msg_key_error, key);
  if (key == key_exchange) {
    exchange_components(card);
    return;
  }
  const int unit = card.integers[0];
  if (unit < 1) report_fatal(msg_invalid_unit, 0);
  if (key == key_save)
    save_sets(unit);
  else
    load_sets(unit);
}

}  // namespace

void swap_matrix_rows(double* matrix, int ld, int columns, int r, int s) {
  const std::int64_t stride = ld < 0 ? 0 : ld;
  for (std::int64_t j = 0; j < columns; ++j)
    std::swap(matrix[j * stride + r - 1], matrix[j * stride + s - 1]);
}

void read_task() {
  TaskReader r;
  for (TextWord& w : r.title_buffer) w = text_word("");
  KeyCard card{};
  for (;;) {
    const int key = read_key_card(card, r.title_buffer);
    switch (key) {
      case key_set:
        open_set(card, r);
        break;
      case key_tot:
      case key_pot:
      case key_abs:
        read_list_card(key, card, r);
        break;
      case key_vol:
        read_vol_card(r);
        break;
      case key_close:
        if (r.level == 0) {
          close_task(card, r);
          return;
        }
        close_set(card, r);
        break;
      case key_remove:
        remove_sets(r);
        break;
      case key_load:
      case key_save:
      case key_exchange:
        storage_command(key, card, r);
        break;
      default:
        report_fatal(msg_key_error, key);
    }
  }
}

}  // namespace zeltran
