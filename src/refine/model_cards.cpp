// Model cards of a calculation (see model_cards.h).
//
// Every species, set and electrode number taken from a card is checked
// against the model and task sizes before it addresses a pool word.
#include "refine/model_cards.h"

#include <cstdint>
#include <span>
#include <string_view>

#include "control/messages.h"
#include "input/storage.h"

namespace zeltran {

CalculationOptions calculation_options = {};

namespace {

enum ModelKey : int {
  key_species = 0,
  key_calculation = 10,
  key_species_named = 12,
  key_codes_constants = 13,
  key_codes = 14,
  key_deviations = 15,
  key_more_deviations = 16,
  key_add = 17,
  key_mult = 18,
};

constexpr std::string_view default_spectrum_format = "(8F10.0)";
constexpr int card_integers = 10;
constexpr int card_pairs = 5;

// --- Model and task arrays, 1-based as the pools are ----------------------

std::int32_t& flag_of(int s) { return int_pool[pos_flag + s - 1]; }
double& lgb_of(int s) { return real_pool[pos_lgb + s - 1]; }
double& name_word(int word, int s) { return real_pool[pos_name + 2 * (s - 1) + word - 1]; }
std::int32_t& coefficient(int k, int s) {
  return int_pool[pos_a + (s - 1) * component_count + k - 1];
}
std::int32_t& coloured_entry(int j) { return int_pool[pos_coloured_list + j - 1]; }
double& electrode_value(int pos, int k, int j) {
  return real_pool[pos + (j - 1) * max_pot_count + k - 1];
}

// --- Species cards ---------------------------------------------------------

// Compositions of nine components or more do not fit the species card: they
// come on continuation cards of ten coefficients each, in component order.
int read_continuation_cards(int s, TextWord (&current_title)[20], int& key) {
  const int nc = component_count;
  KeyCard continuation{};
  for (int first = 1; first <= nc; first += card_integers) {
    key = read_key_card(continuation, current_title);
    if (key != key_species) return msg_key_error;
    for (int i = 0; i < card_integers && first + i <= nc; ++i) {
      coefficient(first + i, s) = continuation.integers[i];
    }
  }
  return 0;
}

int read_species_card(const KeyCard& card, TextWord (&current_title)[20], int& key) {
  const int nc = component_count;
  const int s = card.integers[0];
  if (s < 1 || s > species_count) return msg_integer_error;
  name_word(1, s) = card.reals[5];
  name_word(2, s) = card.reals[6];
  if (s <= nc) return 0;  // a component: only its name is taken
  flag_of(s) = card.integers[1];
  lgb_of(s) = card.reals[0];
  if (nc <= 8) {
    for (int k = 1; k <= nc; ++k) coefficient(k, s) = card.integers[k + 1];
  } else {
    int status = read_continuation_cards(s, current_title, key);
    if (status != 0) return status;
  }
  // A complex made of nothing would be a second copy of the free solution.
  for (int k = 1; k <= nc; ++k) {
    if (coefficient(k, s) != 0) return 0;
  }
  return msg_integer_error;
}

// --- Keys 13 and 14: refinement codes, with or without new constants ------

int read_code_pairs(const KeyCard& card) {
  for (int p = 1; p <= card_pairs; ++p) {
    const int s = card.integers[2 * p - 2];
    if (s <= 0) continue;
    if (s <= component_count || s > species_count) return msg_integer_error;
    flag_of(s) = card.integers[2 * p - 1];
    if (card.key == key_codes_constants) lgb_of(s) = card.reals[p - 1];
  }
  return 0;
}

// --- Keys 15 to 18: values for ranges of sets ------------------------------

// Stores the card's values for set j.  The electrode count was checked for
// the key before.
void store_set_values(int key, const double (&f)[5], int j) {
  const int npot = max_pot_count;
  switch (key) {
    case key_deviations:
      real_pool[pos_sdvol + j - 1] = f[0];
      real_pool[pos_sdvp + j - 1] = f[1];
      if (npot >= 1) electrode_value(pos_sdpot, 1, j) = f[2];
      if (npot >= 2) electrode_value(pos_sdpot, 2, j) = f[3];
      if (j <= absorbance_set_count) real_pool[pos_sdabs + j - 1] = f[4];
      break;
    case key_more_deviations:
      for (int k = 3; k <= npot; ++k) electrode_value(pos_sdpot, k, j) = f[k - 1];
      break;
    case key_add:
      for (int k = 1; k <= npot; ++k) electrode_value(pos_add, k, j) = f[k - 1];
      break;
    default:
      for (int k = 1; k <= npot; ++k) electrode_value(pos_mult, k, j) = f[k - 1];
      break;
  }
}

bool electrodes_missing(int key) {
  if (key == key_more_deviations) return max_pot_count < 3;
  if (key == key_add || key == key_mult) return max_pot_count < 1;
  return false;
}

int read_set_values(const KeyCard& card) {
  double f[5];
  for (int i = 0; i < 5; ++i) {
    f[i] = card.reals[i];
    // A standard deviation left as the task's blank value means "exact".
    bool deviation = card.key == key_deviations || card.key == key_more_deviations;
    if (deviation && f[i] == blank_value) f[i] = 0.0;
  }
  for (int p = 1; p <= card_pairs; ++p) {
    const int first = card.integers[2 * p - 2];
    if (first < 1) break;
    const long long given = card.integers[2 * p - 1];
    const long long last = given == 0 ? first : (given < 0 ? -given : given);
    if (last > set_count || last < first) return msg_integer_error;
    if (electrodes_missing(card.key)) return msg_key_error;
    for (int j = first; j <= static_cast<int>(last); ++j) store_set_values(card.key, f, j);
  }
  return 0;
}

// --- Coloured species and their known spectra ------------------------------

// The list comes on key-0 cards of ten entries each; the room of the list is
// rounded up to whole tens, so every card is taken whole.
int read_coloured_list(TextWord (&current_title)[20], int& key) {
  KeyCard list_card{};
  for (int first = 1; first <= coloured_count; first += card_integers) {
    key = read_key_card(list_card, current_title);
    if (key != key_species) return msg_key_error;
    for (int i = 0; i < card_integers && first + i <= coloured_count; ++i) {
      coloured_entry(first + i) = list_card.integers[i];
    }
  }
  return 0;
}

// One spectrum per coloured species whose absorptivities are known: a
// divisor and the absorptivity at every wavelength, read as data cards.
void read_known_spectra() {
  const int nw = wavelength_count;
  for (int j = 1; j <= estimated_coloured_count; ++j) {
    for (int w = 0; w < nw; ++w) real_pool[pos_eps + (j - 1) * nw + w] = 0.0;
  }
  std::string_view format = data_format_set ? user_format_text(data_format)
                                            : default_spectrum_format;
  for (int j = estimated_coloured_count + 1; j <= coloured_count; ++j) {
    double divisor = 0.0;
    std::span<double> spectrum(&real_pool[pos_eps + (j - 1) * nw], static_cast<std::size_t>(nw));
    read_formatted(input_unit, format, divisor, spectrum);
    if (divisor > 0.0) {
      for (double& e : spectrum) e = e / divisor;
    }
  }
}

// Species whose absorptivities were to be estimated but which are absent
// from this calculation are moved behind the present ones, so that the
// estimated block holds only species that can absorb.
void move_absent_estimated(int key11_count) {
  int window_end = key11_count < coloured_count ? key11_count : coloured_count;
  int present = 0;
  int j = 1;
  while (j <= coloured_count) {
    if (j > window_end) {
      ++j;
      continue;
    }
    int s = coloured_entry(j);
    if (s <= component_count || flag_of(s) >= 0) {
      ++present;
      ++j;
      continue;
    }
    coloured_entry(j) = coloured_entry(window_end);
    coloured_entry(window_end) = s;
    --window_end;
  }
  estimated_coloured_count = present;
}

int read_photometric_cards(TextWord (&current_title)[20], int key11_count, int& key) {
  int status = read_coloured_list(current_title, key);
  if (status != 0) return status;
  read_known_spectra();
  if (estimated_coloured_count <= 0) return 0;
  for (int j = 1; j <= coloured_count; ++j) {
    int s = coloured_entry(j);
    if (s < 1 || s > species_count) return msg_integer_error;
  }
  move_absent_estimated(key11_count);
  return 0;
}

// --- Key 10: the options of the calculation --------------------------------

// Diagram width: 10*k + 1 characters for k = F1/10 in 2..9, else 61.
int diagram_scale_of(double f1) {
  double tenths = f1 / 10.0;
  if (!(tenths > -100.0 && tenths < 100.0)) return 6;
  int k = static_cast<int>(tenths);
  return (k >= 2 && k <= 9) ? k : 6;
}

void take_options(const KeyCard& card, CalculationOptions& options) {
  const std::int32_t* i = card.integers;
  options.report_limit = i[2];
  options.diagram_species = i[8] > 0 ? i[8] : i[3];
  options.report_option = i[1];
  if (options.report_option == 0 && options.diagram_species > 0) options.report_option = 4;
  options.continuation_mode = i[4];
  options.simulation_option = i[5];
  options.volume_mode = i[6];
  min_iterations = i[7];
  options.end_option = i[9];
  options.diagram_scale = diagram_scale_of(card.reals[0]);
  options.diagram_width = 10 * options.diagram_scale + 1;
  options.suppress_correlations = card.reals[1] < 0.0 ? 1 : 0;
}

// Acts on one model card other than key 10.
int act_on_card(const KeyCard& card, TextWord (&current_title)[20], int& key) {
  switch (card.key) {
    case key_species:
    case key_species_named:
      return read_species_card(card, current_title, key);
    case key_codes_constants:
    case key_codes:
      return read_code_pairs(card);
    case key_deviations:
    case key_more_deviations:
    case key_add:
    case key_mult:
      return read_set_values(card);
    default:
      return msg_key_error;
  }
}

}  // namespace

int read_model_cards(KeyCard& card, TextWord (&current_title)[20], CalculationOptions& options,
                     int& key) {
  for (;;) {
    key = read_key_card(card, current_title);
    if (key == key_calculation) break;
    int status = act_on_card(card, current_title, key);
    if (status != 0) return status;
  }
  options.key11_estimated_count = estimated_coloured_count;
  if (absorbance_set_count >= 1) {
    int status = read_photometric_cards(current_title, options.key11_estimated_count, key);
    if (status != 0) return status;
    key = card.key;
  }
  take_options(card, options);
  return 0;
}

}  // namespace zeltran
