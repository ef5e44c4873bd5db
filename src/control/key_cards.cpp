// Key card reader and its echo.
#include "control/key_cards.h"

#include "input/storage.h"

namespace zeltran {
namespace {

constexpr const char* default_key_format = "(I2,2A4,10I2,5F10.0)";
constexpr const char* text_card_format = "(20A4)";
constexpr const char* key_header_format = "(/,1H1,8HKEY TEXT,2X,2HI:,10I3,1X,5(3X,1HF,I1,7X),/)";
constexpr const char* card_echo_format = "(1X,I2,1X,2A4,1X,10I3,1X,1P5G12.5)";
constexpr const char* format_card_echo = "(5X,6HFORMAT,20A4)";
constexpr const char* title_echo_format = "(1X,20A4)";

enum SpecialKey : int {
  key_task = 10,
  key_calculation = 11,
  key_free_output = 97,
  key_data_format = 98,
  key_key_format = 99,
};

void read_text_card(TextWord (&words)[20]) {
  read_formatted(input_unit, text_card_format, std::span<TextWord>(words));
}

void read_card_fields(KeyCard& card) {
  std::string_view format = key_format_set ? user_format_text(key_format) : default_key_format;
  TextWord name[2];
  read_formatted(input_unit, format, card.key, name[0], name[1],
                 std::span<std::int32_t>(card.integers), std::span<double>(card.reals, 5));
  card.reals[5] = text_real_word(name[0]);
  card.reals[6] = text_real_word(name[1]);
}

void echo_card(const KeyCard& card) {
  write_formatted(output_unit, card_echo_format, card.key, real_word_text(card.reals[5]),
                  real_word_text(card.reals[6]), std::span<const std::int32_t>(card.integers),
                  std::span<const double>(card.reals, 5));
}

}  // namespace

void write_key_header() {
  begin_write(output_unit, key_header_format);
  for (int i = 1; i <= 10; ++i) write_item(i);
  for (int i = 1; i <= 5; ++i) write_item(i);
  end_write();
}

int read_key_card(KeyCard& card, TextWord (&title_words)[20]) {
  read_card_fields(card);
  if (card.key == key_calculation) write_key_header();
  echo_card(card);
  if (card.key == key_key_format) {
    read_text_card(key_format);
    write_formatted(output_unit, format_card_echo, std::span<const TextWord>(key_format));
    key_format_set = 1;
  }
  if (card.key == key_data_format) {
    data_format_set = 1;
    read_text_card(data_format);
    write_formatted(output_unit, format_card_echo, std::span<const TextWord>(data_format));
  }
  if (card.key == key_free_output) free_output_flag = 1;
  if (card.key == key_task && card.integers[0] == 1) {
    read_text_card(title_words);
    write_formatted(output_unit, title_echo_format, std::span<const TextWord>(title_words));
  }
  return card.key;
}

}  // namespace zeltran
