// Model cards: species cards and their continuation cards, refinement codes,
// set values with the blank value rule, the key-10 options, the coloured
// species list with its known spectra, and the refusals with their codes.
#include "refine/model_cards.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/messages.h"
#include "input/storage.h"

namespace zeltran {
namespace {

namespace fs = std::filesystem;

// An 80-column key card under the default key format (I2,2A4,10I2,5F10.0).
std::string key_card(int key, const char* name, std::vector<int> ints = {},
                     std::vector<const char*> reals = {}) {
  char buf[96];
  std::string s;
  // The key takes columns 1-2 and the name is cut or padded to eight columns, the 2A4 pair, so key
  // 12 with "H" gives "12H       ".
  std::snprintf(buf, sizeof buf, "%2d%-8.8s", key, name);
  s += buf;
  // Missing integers become zero; each prints in two columns, so values from -9 to 99 keep the
  // 80-column layout.
  ints.resize(10, 0);
  for (int i : ints) {
    std::snprintf(buf, sizeof buf, "%2d", i);
    s += buf;
  }
  // Missing reals are empty strings, which print as ten blanks, a blank F10.0 field; 10 + 20 + 50
  // columns make the card exactly 80 wide.
  reals.resize(5, "");
  for (const char* r : reals) {
    std::snprintf(buf, sizeof buf, "%10s", r);
    s += buf;
  }
  return s;
}

// Names sit two real words per species, so species s starts at pos_name + 2 * (s - 1); species 4
// is at pos_name + 6.
std::string word_text(int pos) {
  TextWord w = real_word_text(real_pool[pos]);
  return std::string(w.chars, 4);
}

// Places the model, task and calculation arrays at fixed, well separated
// positions and gives them the values a calculation card leaves.
class ModelCardsTest : public ::testing::Test {
 protected:
  // Tests that loop over cases call SetUp again themselves, so the directory is removed before it
  // is made to drop the files of the previous round.
  void SetUp() override {
    reset_global_state(1);
    dir_ = fs::temp_directory_path() /
           ("zeltran-model-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Flags start at -1, the absent species, and every standard deviation, ADD and MULT word starts
  // at -1.0, so a test can tell which words a card wrote.
  void size(int nc, int ns, int nset, int npot) {
    component_count = nc;
    species_count = ns;
    set_count = nset;
    max_pot_count = npot;
    pos_flag = 10001;
    pos_a = 20001;
    pos_coloured_list = 5001;
    pos_lgb = 180001;
    pos_name = 190001;
    pos_sdvol = 1001;
    pos_sdvp = 1101;
    pos_sdabs = 1201;
    pos_sdpot = 1301;
    pos_add = 1401;
    pos_mult = 1501;
    pos_eps = 3001;
    for (int s = 1; s <= ns; ++s) int_pool[pos_flag + s - 1] = -1;
    // A hundred words per array covers every set and electrode the tests use.
    for (int k = 0; k < 100; ++k) {
      real_pool[pos_sdvol + k] = real_pool[pos_sdvp + k] = real_pool[pos_sdabs + k] = -1.0;
      real_pool[pos_sdpot + k] = real_pool[pos_add + k] = real_pool[pos_mult + k] = -1.0;
    }
  }
  // Absorptivities are prefilled with 7.0 so that entries the reader zeroes or reads stand out;
  // entry j of wavelength w is at (j - 1) * NW + w - 1.
  void photometric(int ncol, int nu, int nw, int nsa) {
    coloured_count = ncol;
    estimated_coloured_count = nu;
    wavelength_count = nw;
    absorbance_set_count = nsa;
    for (int k = 0; k < nw * ncol; ++k) real_pool[pos_eps + k] = 7.0;
  }

  // Runs the reader over `records`; returns its result.
  int run(const std::vector<std::string>& records) {
    fs::path task = dir_ / "task.dat";
    {
      std::ofstream out(task, std::ios::binary);
      for (const std::string& r : records) out << r << "\n";
    }
    // The task file is opened as input and the report as output before the reader runs; both are
    // closed afterwards, whatever the result.
    attach_unit(input_unit, std::fopen(task.c_str(), "rb"), "task.dat", false);
    attach_unit(output_unit, std::fopen((dir_ / "report.txt").c_str(), "wb"), "report.txt", true);
    int result = read_model_cards(card_, title_, options_, key_);
    close_unit(input_unit);
    close_unit(output_unit);
    return result;
  }

  int flag(int s) { return int_pool[pos_flag + s - 1]; }
  double lgb(int s) { return real_pool[pos_lgb + s - 1]; }
  // Compositions are stored species by species, NC coefficients each, so a(k, s) is coefficient k
  // of species s.
  int a(int k, int s) { return int_pool[pos_a + (s - 1) * component_count + k - 1]; }
  // Each set holds max_pot_count electrode words, so sdpot(k, j) is electrode k of set j.
  double sdpot(int k, int j) { return real_pool[pos_sdpot + (j - 1) * max_pot_count + k - 1]; }
  double eps(int w, int j) { return real_pool[pos_eps + (j - 1) * wavelength_count + w - 1]; }
  int coloured(int j) { return int_pool[pos_coloured_list + j - 1]; }

  fs::path dir_;
  KeyCard card_{};
  TextWord title_[20] = {};
  CalculationOptions options_{};
  // Starts at -99 so a test can see that the reader stored the key of the card it stopped on.
  int key_ = -99;
};

TEST_F(ModelCardsTest, SpeciesCardsFillNamesCodesConstantsAndCompositions) {
  size(3, 6, 1, 1);
  int result = run({
      key_card(12, "H", {1, 5, 9, 9, 9}, {"3.0"}),  // a component: only the name
      key_card(0, "HL", {4, 1, 1, 1, 0}, {"9.5"}),
      key_card(12, "ML2", {5, 0, 0, 2, 1}, {"12.25"}),
      key_card(10, "", {1}),
      "NEW TITLE",
  });
  // The key-0 card for species 4 reads I1 as the species, I2 as its code and I3..I5 as the
  // composition for NC = 3.
  ASSERT_EQ(result, 0);
  EXPECT_EQ(key_, 10);
  EXPECT_EQ(card_.key, 10);
  EXPECT_EQ(word_text(pos_name), "H   ");
  // Species 1 is a component: its card gives only the name, and the 3.0 in F1 does not reach LGB.
  EXPECT_EQ(lgb(1), 0.0);
  EXPECT_EQ(word_text(pos_name + 6), "HL  ");
  EXPECT_EQ(flag(4), 1);
  EXPECT_EQ(lgb(4), 9.5);
  EXPECT_EQ((std::vector<int>{a(1, 4), a(2, 4), a(3, 4)}), (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(word_text(pos_name + 8), "ML2 ");
  // "ML2" fits in the first four columns, so the second name word is blank.
  EXPECT_EQ(word_text(pos_name + 9), "    ");
  EXPECT_EQ(flag(5), 0);
  EXPECT_EQ(lgb(5), 12.25);
  EXPECT_EQ((std::vector<int>{a(1, 5), a(2, 5), a(3, 5)}), (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(flag(6), -1);  // no card: stays absent
  EXPECT_EQ(std::string(title_[0].chars, 4), "NEW ");
}

TEST_F(ModelCardsTest, LongCompositionsComeOnContinuationCards) {
  for (int nc : {9, 10, 11, 20, 21}) {
    SCOPED_TRACE("NC = " + std::to_string(nc));
    // Each NC starts from fresh global state and an empty directory.
    SetUp();
    size(nc, nc + 1, 1, 0);
    // I3..I10 of the species card are not coefficients when NC >= 9.
    std::vector<std::string> records = {key_card(0, "BIG", {nc + 1, 2, 9, 9, 9, 9, 9, 9, 9, 9})};
    // Continuation cards hold ten coefficients each; for NC = 21 three cards carry 1..10, 11..20
    // and 21, and the 77s past NC are not stored.
    for (int first = 1; first <= nc; first += 10) {
      std::vector<int> ints;
      for (int i = 0; i < 10; ++i) ints.push_back(first + i <= nc ? first + i : 77);
      records.push_back(key_card(0, "CONT", ints, {"5.0"}));
    }
    records.push_back(key_card(10, ""));
    ASSERT_EQ(run(records), 0);
    EXPECT_EQ(key_, 10);
    EXPECT_EQ(flag(nc + 1), 2);
    for (int k = 1; k <= nc; ++k) EXPECT_EQ(a(k, nc + 1), k) << "component " << k;
    EXPECT_EQ(word_text(pos_name + 2 * nc), "BIG ");
  }
}

TEST_F(ModelCardsTest, CodePairsSetCodesAndOnlyKey13SetsConstants) {
  size(3, 8, 1, 0);
  // Species 6 gets LGB 1.5 beforehand to show that the key-14 card changes only its code.
  real_pool[pos_lgb + 5] = 1.5;
  // Key 13 takes (species, code) pairs from the integers and the constant from the F field of the
  // same pair: pair 1 uses F1, the (0, 0) pair leaves F2 unused, pair 3 uses F3.
  ASSERT_EQ(run({
                key_card(13, "", {5, 2, 0, 0, 7, 1}, {"4.5", "99.", "6.25"}),
                key_card(14, "", {6, 0, -1, 3}, {"8.0"}),
                key_card(10, ""),
            }),
            0);
  EXPECT_EQ(flag(5), 2);
  EXPECT_EQ(lgb(5), 4.5);
  EXPECT_EQ(flag(7), 1);
  EXPECT_EQ(lgb(7), 6.25);
  EXPECT_EQ(flag(6), 0);
  EXPECT_EQ(lgb(6), 1.5);
  EXPECT_EQ(flag(4), -1);
  EXPECT_EQ(flag(8), -1);
}

TEST_F(ModelCardsTest, SetRangesOfKey15) {
  struct Case {
    const char* what;
    std::vector<int> ints;
    std::vector<int> sets;
  };
  const Case cases[] = {
      {"(3, 0) is set 3 alone", {3, 0}, {3}},
      {"(2, -4) is sets 2 to 4", {2, -4}, {2, 3, 4}},
      {"(2, 4) is sets 2 to 4 as well", {2, 4}, {2, 3, 4}},
      {"a pair with first < 1 ends the card", {1, 3, 0, 5, 4, 0}, {1, 2, 3}},
      {"two pairs", {1, 0, 4, 4}, {1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // With two electrodes, F1 is SD(VOL), F2 VOL/POT, F3 and F4 the electrodes and F5 SD(ABS).
    size(2, 3, 4, 2);
    // Only sets 1 and 2 are absorbance sets, so sets 3 and 4 keep SD(ABS) at -1.0 even inside the
    // range.
    absorbance_set_count = 2;
    ASSERT_EQ(run({key_card(15, "", c.ints, {"0.1", "0.2", "0.3", "0.4", "0.5"}),
                   key_card(10, "")}),
              0);
    for (int j = 1; j <= 4; ++j) {
      bool set = std::find(c.sets.begin(), c.sets.end(), j) != c.sets.end();
      double unset = -1.0;
      EXPECT_EQ(real_pool[pos_sdvol + j - 1], set ? 0.1 : unset) << "set " << j;
      EXPECT_EQ(real_pool[pos_sdvp + j - 1], set ? 0.2 : unset) << "set " << j;
      EXPECT_EQ(sdpot(1, j), set ? 0.3 : unset) << "set " << j;
      EXPECT_EQ(sdpot(2, j), set ? 0.4 : unset) << "set " << j;
      // SD(ABS) only for the absorbance sets 1..NSA.
      EXPECT_EQ(real_pool[pos_sdabs + j - 1], set && j <= 2 ? 0.5 : unset) << "set " << j;
    }
  }
}

TEST_F(ModelCardsTest, BlankValueMeansExactOnlyForStandardDeviations) {
  size(2, 3, 2, 3);
  // A field equal to the blank value means an exact value (0.0) in standard deviations, but ADD
  // and MULT keep 9.0 as a number.
  blank_value = 9.0;
  ASSERT_EQ(run({
                key_card(15, "", {1, 0}, {"9.", "0.5", "9.", "0.02", "9."}),
                key_card(16, "", {2, 0}, {"1.", "2.", "9."}),
                key_card(17, "", {1, 2}, {"9.", "400.", "380."}),
                key_card(18, "", {2, 0}, {"-59.16", "9.", "-29.58"}),
                key_card(10, ""),
            }),
            0);
  EXPECT_EQ(real_pool[pos_sdvol], 0.0);
  EXPECT_EQ(real_pool[pos_sdvp], 0.5);
  EXPECT_EQ(sdpot(1, 1), 0.0);
  EXPECT_EQ(sdpot(2, 1), 0.02);
  // Key 15 carries only two electrodes, so electrode 3 of set 1 keeps -1.0; key 16 gives it.
  EXPECT_EQ(sdpot(3, 1), -1.0);
  EXPECT_EQ(sdpot(3, 2), 0.0);  // key 16: F3 for electrode 3
  EXPECT_EQ(sdpot(1, 2), -1.0);
  for (int j = 1; j <= 2; ++j) {
    // ADD has three words per set, one per electrode; key 17 with (1, 2) writes sets 1 and 2
    // alike.
    EXPECT_EQ(real_pool[pos_add + (j - 1) * 3], 9.0);
    EXPECT_EQ(real_pool[pos_add + (j - 1) * 3 + 1], 400.0);
    EXPECT_EQ(real_pool[pos_add + (j - 1) * 3 + 2], 380.0);
  }
  // Key 18 for set 2 writes words 4..6 of MULT, the three electrodes of that set.
  EXPECT_EQ(real_pool[pos_mult + 3], -59.16);
  EXPECT_EQ(real_pool[pos_mult + 4], 9.0);
  EXPECT_EQ(real_pool[pos_mult + 5], -29.58);
  EXPECT_EQ(real_pool[pos_mult], -1.0);
}

// A spectrum record: divisor and absorptivities under (8F10.0).
std::string spectrum(std::vector<const char*> values) {
  // Each value is right-justified in ten columns, matching 8F10.0.
  std::string s;
  char buf[16];
  for (const char* v : values) {
    std::snprintf(buf, sizeof buf, "%10s", v);
    s += buf;
  }
  return s;
}

TEST_F(ModelCardsTest, ColouredListSpectraAndAbsentEstimatedSpecies) {
  size(2, 14, 1, 0);
  photometric(12, 4, 5, 1);
  // Species 3 fixed, 4 absent, 5 refined, 6 absent but admissible.
  int_pool[pos_flag + 2] = 0;
  int_pool[pos_flag + 4] = 1;
  int_pool[pos_flag + 5] = -2;
  // Key 10 comes first: the coloured list follows it, ten entries per card, and the 88s past NCOL
  // are not stored.
  std::vector<std::string> records = {
      key_card(10, ""),
      key_card(0, "", {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
      key_card(0, "", {13, 14, 88, 88}),
  };
  // The first field is a divisor: 2 halves the absorptivities, while 0, -1 and a blank leave them
  // as read.
  records.push_back(spectrum({"2.", "1.", "2.", "3.", "4.", "5."}));  // entry 5: divided
  records.push_back(spectrum({"0.", "1.", "2.", "3.", "4.", "5."}));  // entry 6: as read
  records.push_back(spectrum({"-1.", "1.", "2.", "3.", "4.", "5."}));  // entry 7: as read
  for (int j = 8; j <= 12; ++j) records.push_back(spectrum({"", "10.", "20.", "30.", "40.", "50."}));
  ASSERT_EQ(run(records), 0);
  EXPECT_EQ(key_, 10);
  std::vector<int> list;
  for (int j = 1; j <= 12; ++j) list.push_back(coloured(j));
  // Of the four estimated entries, 3 and 5 come first, then 6 (flag -2) ahead of the absent 4; the
  // known entries keep their order.
  EXPECT_EQ(list, (std::vector<int>{3, 5, 6, 4, 7, 8, 9, 10, 11, 12, 13, 14}));
  // Only species 3 and 5 count as estimated, while the options keep the card's NU of 4.
  EXPECT_EQ(estimated_coloured_count, 2);
  EXPECT_EQ(options_.key11_estimated_count, 4);
  for (int j = 1; j <= 4; ++j) {
    for (int w = 1; w <= 5; ++w) EXPECT_EQ(eps(w, j), 0.0);
  }
  for (int w = 1; w <= 5; ++w) {
    EXPECT_EQ(eps(w, 5), w / 2.0);
    EXPECT_EQ(eps(w, 6), w);
    EXPECT_EQ(eps(w, 7), w);
    EXPECT_EQ(eps(w, 12), 10.0 * w);
  }
}

TEST_F(ModelCardsTest, SpectraFollowTheDataFormat) {
  size(2, 4, 1, 0);
  photometric(1, 0, 2, 1);
  data_format_set = 1;
  const char text[] = "(3F5.0)";
  for (int i = 0; i < 20; ++i) {
    char four[5] = {' ', ' ', ' ', ' ', '\0'};
    // The format text is packed four characters to a word, blanks after its seventh character.
    for (int c = 0; c < 4 && 4 * i + c < 7; ++c) four[c] = text[4 * i + c];
    data_format[i] = text_word(four);
  }
  ASSERT_EQ(run({key_card(10, ""), key_card(0, "", {9}), "    2   10   20"}), 0);
  EXPECT_EQ(coloured(1), 9);  // not checked: no estimated absorptivities
  EXPECT_EQ(eps(1, 1), 5.0);
  EXPECT_EQ(eps(2, 1), 10.0);
}

TEST_F(ModelCardsTest, OptionsOfTheKey10Card) {
  struct Case {
    const char* what;
    std::vector<int> ints;
    std::vector<const char*> reals;
    int report_option, diagram_species, scale, width, suppress;
  };
  // The scale is F1 divided by ten and truncated, the width 10 * scale + 1 (25 gives 2 and 21); a
  // scale outside 2..9, as from 19.9, 100, a negative or 1E30, falls back to 6 and 61.
  const Case cases[] = {
      {"diagram species turns report 0 into 4", {0, 0, 0, 3}, {"25."}, 4, 3, 2, 21, 0},
      {"all blank", {}, {}, 0, 0, 6, 61, 0},
      {"I9 replaces I4; F2 < 0 suppresses", {0, 2, 0, 3, 0, 0, 0, 0, 5}, {"95.", "-1."}, 2, 5, 9, 91, 1},
      {"negative diagram species", {0, 0, 0, -2}, {"100."}, 0, -2, 6, 61, 0},
      {"I9 = 0 keeps I4", {0, 1, 0, 4, 0, 0, 0, 0, 0}, {"29.9", "0."}, 1, 4, 2, 21, 0},
      {"k = 1 gives the default width", {}, {"19.9"}, 0, 0, 6, 61, 0},
      {"negative width", {}, {"-25."}, 0, 0, 6, 61, 0},
      {"huge width", {}, {"1.E30"}, 0, 0, 6, 61, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    size(2, 3, 1, 0);
    ASSERT_EQ(run({key_card(10, "", c.ints, c.reals)}), 0);
    EXPECT_EQ(options_.report_option, c.report_option);
    EXPECT_EQ(options_.diagram_species, c.diagram_species);
    EXPECT_EQ(options_.diagram_scale, c.scale);
    EXPECT_EQ(options_.diagram_width, c.width);
    EXPECT_EQ(options_.suppress_correlations, c.suppress);
  }
  SetUp();
  size(2, 3, 1, 0);
  // I2 report option, I3 report limit, I5 continuation, I6 simulation, I7 volume mode, I8 minimum
  // iterations (a global, not an option field), I10 end option.
  ASSERT_EQ(run({key_card(10, "", {0, 1, -3, 0, 2, 6, 1, 4, 0, 2})}), 0);
  EXPECT_EQ(options_.report_limit, -3);
  EXPECT_EQ(options_.continuation_mode, 2);
  EXPECT_EQ(options_.simulation_option, 6);
  EXPECT_EQ(options_.volume_mode, 1);
  EXPECT_EQ(min_iterations, 4);
  EXPECT_EQ(options_.end_option, 2);
}

TEST_F(ModelCardsTest, RefusedCardsGiveTheirCodeAndKey) {
  struct Case {
    const char* what;
    int nc, npot, ncol, nu;
    std::vector<std::string> cards;
    int code, key;
  };
  const std::string end = key_card(10, "");
  const Case cases[] = {
      {"key 11 among the model cards", 3, 1, 0, 0, {key_card(11, "")}, msg_key_error, 11},
      {"a task key", 3, 1, 0, 0, {key_card(5, "")}, msg_key_error, 5},
      {"key above 18", 3, 1, 0, 0, {key_card(19, "")}, msg_key_error, 19},
      {"negative key", 3, 1, 0, 0, {key_card(-1, "")}, msg_key_error, -1},
      {"free output switch", 3, 1, 0, 0, {key_card(97, "")}, msg_key_error, 97},
      {"species 0", 3, 1, 0, 0, {key_card(12, "X", {0, 1, 1})}, msg_integer_error, 12},
      {"species beyond NS", 3, 1, 0, 0, {key_card(0, "X", {7, 1, 1})}, msg_integer_error, 0},
      {"complex of nothing", 3, 1, 0, 0, {key_card(12, "X", {4, 1})}, msg_integer_error, 12},
      {"key 13 on a component", 3, 1, 0, 0, {key_card(13, "", {4, 1, 3, 1})}, msg_integer_error, 13},
      {"key 14 beyond NS", 3, 1, 0, 0, {key_card(14, "", {7, 1})}, msg_integer_error, 14},
      {"key 15 beyond the last set", 3, 1, 0, 0, {key_card(15, "", {2, 5})}, msg_integer_error, 15},
      {"key 18 range backwards", 3, 1, 0, 0, {key_card(18, "", {3, -2})}, msg_integer_error, 18},
      {"key 16 with two electrodes", 3, 2, 0, 0, {key_card(16, "", {1, 0})}, msg_key_error, 16},
      {"key 17 without electrodes", 3, 0, 0, 0, {key_card(17, "", {1, 0})}, msg_key_error, 17},
      {"key 17 without electrodes, no range", 3, 0, 0, 0, {key_card(17, "", {0, 1}), end}, 0, 10},
      {"continuation card with a key", 9, 0, 0, 0,
       {key_card(0, "X", {10, 1}), key_card(12, "", {1})}, msg_key_error, 12},
      {"coloured list card with a key", 3, 0, 1, 1, {end, key_card(1, "", {4})}, msg_key_error, 1},
      {"coloured entry 0", 3, 0, 1, 1, {end, key_card(0, "", {0})}, msg_integer_error, 0},
      {"coloured entry beyond NS", 3, 0, 1, 1, {end, key_card(0, "", {7})}, msg_integer_error, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // NS is at least 6, or NC + 1 when the composition needs continuation cards.
    size(c.nc, 6 > c.nc ? 6 : c.nc + 1, 3, c.npot);
    if (c.ncol > 0) photometric(c.ncol, c.nu, 1, 1);
    EXPECT_EQ(run(c.cards), c.code);
    // The key is that of the refused card: 0 for a bad species or list entry, the card's own key
    // otherwise.
    EXPECT_EQ(key_, c.key);
  }
}

TEST_F(ModelCardsTest, ValuesBeforeARefusedPairStay) {
  size(3, 6, 2, 1);
  // Pairs (4, 1) and (5, 2) are stored before species 9, beyond NS = 6, refuses the card; species
  // 5 takes F2 as its constant.
  EXPECT_EQ(run({key_card(13, "", {4, 1, 5, 2, 9, 1}, {"1.", "2.", "3."})}), msg_integer_error);
  EXPECT_EQ(flag(4), 1);
  EXPECT_EQ(flag(5), 2);
  EXPECT_EQ(lgb(5), 2.0);
}

}  // namespace
}  // namespace zeltran
