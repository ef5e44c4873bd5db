// Key card reader: the one reader of key cards, wherever one is expected.
#pragma once

#include <cstdint>

#include "format/formatted_records.h"

namespace zeltran {

// A key card: key number, ten integers I1..I10 (integers[0] is I1), five
// reals F1..F5 (reals[0] is F1) and the two name words in reals[5], reals[6]
// (text words held in real words, as names are held in the real pool).
struct KeyCard {
  std::int32_t key;
  std::int32_t integers[10];
  double reals[7];
};

// Reads one key card under the default or the user key format, echoes it to
// the report and acts on keys 99, 98, 97 and on the title card of key 10
// with I1 = 1 (read into `title`).  Returns the key.
int read_key_card(KeyCard& card, TextWord (&title)[20]);

// The key header over the card echoes (also written before a key 11 card).
void write_key_header();

}  // namespace zeltran
