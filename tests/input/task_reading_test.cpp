// Whole runs of task files: the checked reports of every data card mode, the
// refusals of set, list and storage cards, and sets kept across tasks and
// across runs through save files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "task_files.h"

namespace zeltran {
namespace {

using namespace task_files;

class TaskRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = run_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  RunResult run(const std::string& task) { return run_task(dir_, task); }
  std::filesystem::path dir_;
};

bool has_line(const std::string& report, const std::string& line) {
  return ("\n" + report + "\r").find("\n" + line + "\r") != std::string::npos;
}

// The finished report ends with the message box (if any) and END OF ZELTRAN.
std::string tail_of(const std::string& report, std::size_t lines) {
  std::size_t at = report.size();
  for (std::size_t n = 0; n < lines && at != std::string::npos && at > 0; ++n)
    at = report.rfind('\n', at - 1);
  return at == std::string::npos ? report : report.substr(at + 1);
}

TEST_F(TaskRuns, EveryDataModeGivesItsCheckedReport) {
  const char* fixtures[] = {"standard_cards", "many_columns", "grouped_points", "compact_cards",
                            "generated_points"};
  const std::filesystem::path folder = std::filesystem::path(ZELTRAN_SOURCE_DIR) / "tests/input/fixtures";
  for (const char* name : fixtures) {
    const RunResult r = run(slurp(folder / (std::string(name) + ".dat")));
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.report, slurp(folder / (std::string(name) + ".expected"))) << name;
  }
}

const std::string g_task = key_card(10, "", {0});
const std::string g_end = key_card(0, "END", {});

// A set that is not volumetric with one total and one electrode, closed
// without listing, and its one data card.
std::string small_set() {
  return key_card(1, "SET", {1}) + key_card(2, "TOT", {1}) + key_card(4, "POT", {1}) +
         key_card(10, "", {}) + data_card({0.001, 250.0});
}

struct Refusal {
  const char* what;
  std::string cards;  // behind the task card
  std::string box;
};

TEST_F(TaskRuns, CardsOutOfPlaceEndTheRunWithTheirMessage) {
  const std::string set = key_card(1, "SET", {1});
  const std::string tot = key_card(2, "TOT", {1});
  const Refusal cases[] = {
      {"set card without points", key_card(1, "SET", {0}), integer_error(1)},
      {"second set card in an open set", set + key_card(1, "SET", {1}), error_on_key(1)},
      {"list card without open set", tot, error_on_key(2)},
      {"ABS card without open set", key_card(5, "ABS", {1}), error_on_key(5)},
      {"list card with I1 below 1", set + key_card(2, "TOT", {0}), integer_error(2)},
      {"range with hi below lo", set + key_card(2, "TOT", {3, 2}), integer_error(2)},
      {"range with negative lo", set + key_card(4, "POT", {1, 0, -1}), integer_error(4)},
      {"VOL not directly after TOT", set + key_card(3, "VOL", {}), error_on_key(3)},
      {"TOT after POT", set + tot + key_card(4, "POT", {1}) + tot, error_on_key(2)},
      {"set without POT or ABS", set + tot + key_card(10, "", {}), error_on_key(4)},
      {"set without TOT", set + key_card(4, "POT", {1}) + key_card(10, "", {}), error_on_key(2)},
      {"calculation card inside a task", key_card(11, "", {2, 3}), error_on_key(11)},
      {"key 0 inside a task", key_card(0, "", {}), error_on_key(0)},
      {"key -5", key_card(-5, "", {}), error_on_key(-5)},
      {"key 97 inside a task", key_card(97, "", {}), error_on_key(97)},
      {"save inside a set", set + key_card(-3, "", {7}), error_on_key(-3)},
      {"load without unit", key_card(-2, "", {0}), g_invalid_unit},
      {"task closed without set", key_card(10, "", {}), g_missing_data},
      {"sets removed before the close", small_set() + key_card(-1, "", {}) + key_card(10, "", {}),
       g_missing_data},
      {"exchange of a position with itself", small_set() + key_card(-4, "", {1, 0, 1, 1}),
       integer_error(-4)},
      {"exchange beyond the stored sets", small_set() + key_card(-4, "", {1, 2, 1, 2}),
       integer_error(-4)},
      {"exchange of a component without electrode", small_set() + key_card(-4, "", {1, 0, 1, 2}),
       integer_error(-4)},
      {"POT entry not the TOT entry of its place",
       set + key_card(2, "TOT", {1, 2}) + key_card(4, "POT", {2}) + key_card(10, "", {}) +
           data_card({0.1, 0.2, 7.0}) + key_card(10, "", {}),
       integer_error(4)},
      {"more POT than TOT entries",
       set + tot + key_card(4, "POT", {1, 0, 1}) + key_card(10, "", {}) + data_card({0.1, 1, 2}) +
           key_card(10, "", {}),
       integer_error(4)},
      {"six electrodes",
       set + key_card(2, "TOT", {1, 6}) + key_card(4, "POT", {1, 6}) + key_card(10, "", {}) +
           data_card({1, 1, 1, 1, 1, 1, 2, 2}) + data_card({2, 2, 2, 2}) + key_card(10, "", {}),
       integer_error(4)},
  };
  for (const Refusal& c : cases) {
    const RunResult r = run(g_task + c.cards);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(tail_of(r.report, 4), "\r\n" + c.box + "\r\n\r\n" + g_end_of_zeltran + "\r")
        << c.what;
  }
}

TEST_F(TaskRuns, StorageOfASetFollowsItsLists) {
  // Ten points, two totals, one electrode: 15 + 3 integer words, 10 curve
  // records of 2 and 10 point records of 3 reals.
  std::string points;
  for (int p = 1; p <= 10; ++p) points += data_card({0.001 * p, 0.002, 250.0 - p});
  RunResult r = run(g_task + key_card(1, "SET", {10}) + key_card(2, "TOT", {1, 2}) +
              key_card(4, "POT", {1}) + key_card(10, "", {}) + points + key_card(10, "", {}) + g_end);
  EXPECT_TRUE(has_line(r.report, "                    1  SET        STORAGE(INTEGER=   18, REAL=   50)"));

  // Two curves and thirty points, two totals, VOL, one electrode and one
  // absorbance: 15 + 5 + 2 integer words, 2 + 2*3 + 30*5 reals.
  std::string curves;
  for (int c = 1; c <= 2; ++c) {
    curves += data_card({20.0, 0.001, 0.01});
    for (int p = 1; p <= 15; ++p) curves += data_card({0.1 * p, 250.0 - p, 0.5});
    curves += data_card({-1.0});
  }
  r = run(g_task + key_card(1, "SET", {2}) + key_card(2, "TOT", {1, 2}) + key_card(3, "VOL", {}) +
          key_card(4, "POT", {1}) + key_card(5, "ABS", {50}) + key_card(10, "", {}) + curves +
          key_card(10, "", {}) + g_end);
  EXPECT_TRUE(has_line(r.report, "                    1  SET        STORAGE(INTEGER=   22, REAL=  158)"));
}

TEST_F(TaskRuns, ListRangesAndSkippedLevels) {
  // TOT ranges (1,2) and (3,0), POT (1,0): TOT 1 2 3, POT 1, four columns;
  // a range with lo 0 ends the card; a negative hi counts by its value.
  const RunResult r = run(g_task + key_card(1, "SET", {1}) + key_card(2, "TOT", {1, 2, 3, 0, 0, 9, 7, 8}) +
                    key_card(4, "POT", {1, 0}) + key_card(5, "ABS", {4, -6}) +
                    key_card(10, "", {0, 1}) + data_card({1, 2, 3, 4, 5, 6, 7}) +
                    key_card(10, "", {}) + g_end);
  EXPECT_TRUE(has_line(r.report, "                    7 DATA:"));
  EXPECT_TRUE(has_line(r.report, "                  TOT   1   2   3"));
  EXPECT_TRUE(has_line(r.report, "                  POT   1"));
  EXPECT_TRUE(has_line(r.report, "                  ABS   4   5   6"));
}

TEST_F(TaskRuns, RemovedSetsFreeTheirStorage) {
  const RunResult r = run(g_task + small_set() + key_card(-1, "", {}) + small_set() + small_set() +
                    key_card(10, "", {}) + g_end);
  EXPECT_TRUE(has_line(r.report, "                    2  SETS       STORAGE(INTEGER=   34, REAL=    6)"));
}

// A volumetric set with two electrodes on components 1 and 2, a third total,
// and one absorbance column.
std::string two_electrode_set() {
  return key_card(1, "SET", {1}) + key_card(2, "TOT", {1, 3}, {0.1}) + key_card(3, "VOL", {}) +
         key_card(4, "POT", {1, 2}) + key_card(5, "ABS", {40}) + key_card(10, "", {}) +
         data_card({20.0, 0.001, 0.002, 0.003}) + data_card({0.1, 250.0, 150.0, 0.5}) +
         data_card({0.2, 240.0, 140.0, 0.6}) + data_card({-1.0});
}

// The report from the set box of the last listing to the end card.
std::string last_set_listing(const std::string& report) {
  const std::size_t from = report.rfind("                 ***************\r\n                 *    SET");
  const std::size_t to = report.find("  0 END", from);
  return from == std::string::npos ? "" : report.substr(from, to - from);
}

TEST_F(TaskRuns, SavedSetsLoadInALaterRunBehindTheStoredSets) {
  // The task title is the title card of the task-closing card, saved with
  // the sets by a save card of a later task.
  const RunResult first = run(g_task + two_electrode_set() + key_card(10, "", {1}) +
                              text_card("SAVED TITLE") + g_task + key_card(-3, "", {7}) +
                              key_card(10, "", {0, 3}) + g_end);
  ASSERT_TRUE(std::filesystem::exists(dir_ / "fort.7"));
  const std::string saved_listing = last_set_listing(first.report);

  const RunResult second = run(g_task + small_set() + key_card(-2, "", {7}) + key_card(10, "", {0, 3}) + g_end);
  // The file's title replaces the task title; the loaded set comes second
  // and lists as it was saved.
  EXPECT_TRUE(has_line(second.report, " X   SAVED TITLE" + std::string(83 - 11, ' ') + "X"));
  EXPECT_TRUE(has_line(second.report,
                       "                    2  SETS       STORAGE(INTEGER=   40, REAL=   24)"));
  std::string expected = saved_listing;
  expected.replace(expected.find("SET  1"), 6, "SET  2");
  EXPECT_EQ(last_set_listing(second.report), expected);
}

// Sets the stored flag of set 1 in a save file and its stored-set count.
void mark_stored(const std::filesystem::path& file) {
  std::string bytes = slurp(file);
  auto word = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  const std::uint32_t reals = word(4 + 8);
  bytes[4 + 12] = 1;                                    // stored_set_count
  bytes[28 + 4 + 160 + 8 * reals + 4 * 2] = 1;          // word 3 of set 1
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST_F(TaskRuns, StoredFlagsSurviveALoadAndAnExchangeClearsThem) {
  run(g_task + two_electrode_set() + key_card(-3, "", {8}) + key_card(10, "", {}) + g_end);
  mark_stored(dir_ / "fort.8");
  const std::string stored_box =
      "                 *    SET  1   *  STORAGE(INTEGER=   23, REAL=   21)" +
      std::string(81 - 68, ' ') + "STORED LN(FREEC)";

  RunResult r = run(g_task + key_card(-2, "", {8}) + key_card(10, "", {0, 3}) + g_end);
  EXPECT_TRUE(has_line(r.report, stored_box)) << r.report;

  // Exchanging components 1 and 2 swaps their TOT and POT entries, burette
  // values, curve totals and electrode readings, and clears the flag.
  r = run(g_task + key_card(-2, "", {8}) + key_card(-4, "", {1, 0, 1, 2}) +
          key_card(-3, "", {10}) + key_card(10, "", {0, 3}) + g_end);
  EXPECT_FALSE(has_line(r.report, stored_box));
  // The stored-set count falls with the flag (record 1 of a later save).
  EXPECT_EQ(slurp(dir_ / "fort.10").substr(16, 4), std::string(4, '\0'));
  EXPECT_EQ(slurp(dir_ / "fort.8").substr(16, 4), std::string("\1\0\0\0", 4));
  const std::string listing = last_set_listing(r.report);
  EXPECT_NE(listing.find("\r\n                  TOT   2   1   3\r\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\r\n                  POT   2   1\r\n"), std::string::npos);
  EXPECT_NE(listing.find("      1        20.000     2.00000E-03 1.00000E-03 3.00000E-03\r\n"),
            std::string::npos);
  EXPECT_NE(listing.find("      1       0.10000      150.00      250.00     0.50000    \r\n"),
            std::string::npos);
}

TEST_F(TaskRuns, DamagedOrMissingSaveFilesAreRefused) {
  run(g_task + small_set() + key_card(-3, "", {9}) + key_card(10, "", {}) + g_end);
  const std::string good = slurp(dir_ / "fort.9");
  struct Damage {
    const char* what;
    std::size_t at;   // byte changed
    char value;
    std::size_t keep; // bytes kept (0: all)
    std::string box;
  };
  const Damage cases[] = {
      {"check word not 5", 4 + 16, 4, 0, g_tape_error},
      {"no set", 4, 0, 0, g_tape_error},
      {"file shorter than record 2", 0, 0, good.size() - 6, g_tape_error},
      {"record 2 marker", 28, 1, 0, g_tape_error},
      {"set record length inconsistent", 32 + 160 + 8 * 3, 99, 0, g_tape_error},
      {"more integer words than the pool", 4 + 4 + 3, 0x7f, 0, g_wanting_storage},
  };
  for (const Damage& d : cases) {
    std::string bytes = d.keep ? good.substr(0, d.keep) : good;
    if (!d.keep) bytes[d.at] = d.value;
    std::ofstream(dir_ / "fort.9", std::ios::binary) << bytes;
    const RunResult r = run(g_task + key_card(-2, "", {9}) + key_card(10, "", {}) + g_end);
    EXPECT_EQ(tail_of(r.report, 4), "\r\n" + d.box + "\r\n\r\n" + g_end_of_zeltran + "\r") << d.what;
  }
  std::filesystem::remove(dir_ / "fort.9");
  const RunResult r = run(g_task + key_card(-2, "", {9}) + g_end);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("fort.9"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zeltran
