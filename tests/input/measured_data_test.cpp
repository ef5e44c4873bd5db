// Data cards of one set in every card mode, read into local blocks: curve
// ends and terminators, room checks, grouped and compact cards, generated
// points and the single-precision column conversion.
#include "input/measured_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/run_files.h"
#include "format/formatted_records.h"
#include "input/storage.h"
#include "task_files.h"

namespace zeltran {
namespace {

using task_files::compact_card;
using task_files::data_card;

// One set's blocks with room to spare, and the data cards on the task unit.
class DataCards : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_global_state(1);
    dir_ = task_files::run_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    close_unit(input_unit);
    close_unit(output_unit);
    std::filesystem::remove_all(dir_);
  }

  // Opens `text` as the task file, with a report file of its own for every
  // reading, so that a run that ends inside the reader finishes it as usual.
  void cards(const std::string& text) {
    close_unit(input_unit);
    close_unit(output_unit);
    ++runs_;
    const auto task = dir_ / ("task" + std::to_string(runs_) + ".dat");
    report_path_ = dir_ / ("report" + std::to_string(runs_) + ".txt");
    std::ofstream(task, std::ios::binary) << text;
    ASSERT_EQ(open_run_files(task.c_str(), report_path_.c_str()), 0);
  }
  std::string finished_report() const { return task_files::slurp(report_path_); }

  // Reads a set with A totals, volumetric flag C, E measured values per point.
  void read(int A, int C, int E, int R, int W, int mode, std::vector<std::int32_t> ints = {},
            std::vector<double> reals = {}) {
    A_ = A;
    B_ = A + C;
    D_ = A + E;
    curves_.assign(static_cast<std::size_t>(B_) * (R + 1), -7.0);
    points_.assign(static_cast<std::size_t>(D_) * 64, -7.0);
    ends_.assign(static_cast<std::size_t>(R), -1);
    ints.resize(10, 0);
    reals.resize(7, 0.0);
    read_set_data(curves_.data(), B_, R, points_.data() + A_, D_, E, W, ends_.data(), mode,
                  ints.data(), reals.data());
  }
  // Measured value j (1-based) of point p, curve entry j of curve c.
  double measured(int p, int j) const { return points_[(p - 1) * D_ + A_ + j - 1]; }
  double curve(int c, int j) const { return curves_[(c - 1) * B_ + j - 1]; }
  double total_of_point(int p, int j) const { return points_[(p - 1) * D_ + j - 1]; }

  std::filesystem::path dir_, report_path_;
  int runs_ = 0;
  int A_ = 0, B_ = 0, D_ = 0;
  std::vector<double> curves_, points_;
  std::vector<std::int32_t> ends_;
};

TEST_F(DataCards, StandardVolumetricCurvesEndAtNegativeVolume) {
  cards(data_card({20.0, 0.001, 0.01}) + data_card({0.1, 250.0}) + data_card({0.2, 240.0}) +
        data_card({-1.0}) + data_card({25.0, 0.002, 0.02}) + data_card({0.5, 230.0}) +
        data_card({-1.0}));
  read(2, 1, 2, 2, 40, 0);
  EXPECT_EQ(ends_, (std::vector<std::int32_t>{2, 3}));
  // V0 is read first but stored behind the totals.
  EXPECT_EQ(curve(1, 3), 20.0);
  EXPECT_EQ(curve(1, 1), 0.001);
  EXPECT_EQ(curve(1, 2), 0.01);
  EXPECT_EQ(curve(2, 3), 25.0);
  EXPECT_EQ(measured(2, 1), 0.2);
  EXPECT_EQ(measured(2, 2), 240.0);
  EXPECT_EQ(measured(3, 2), 230.0);
  // The totals part of the point records is left to the calculation.
  EXPECT_EQ(total_of_point(1, 1), -7.0);
}

TEST_F(DataCards, StandardSetThatIsNotVolumetricReadsTotalsAndReadings) {
  cards(data_card({0.001, 0.002, 281.5}) + data_card({0.003, 0.004, 275.0}));
  read(2, 0, 1, 2, 0, 0);
  EXPECT_EQ(curve(1, 1), 0.001);
  EXPECT_EQ(curve(2, 2), 0.004);
  EXPECT_EQ(measured(1, 1), 281.5);
  EXPECT_EQ(measured(2, 1), 275.0);
}

TEST_F(DataCards, ModeMinusOneOfASetThatIsNotVolumetricIsModeZero) {
  cards(data_card({0.5, 7.0}));
  read(1, 0, 1, 1, 0, -1);
  EXPECT_EQ(curve(1, 1), 0.5);
  EXPECT_EQ(measured(1, 1), 7.0);
}

TEST_F(DataCards, MoreThanEightValuesGoOnToTheNextCard) {
  cards(data_card({1, 2, 3, 4, 5, 6, 7, 8}) + data_card({9, 10}));
  read(2, 0, 8, 1, 0, 0);
  EXPECT_EQ(curve(1, 2), 2.0);
  EXPECT_EQ(measured(1, 1), 3.0);
  EXPECT_EQ(measured(1, 8), 10.0);
}

TEST_F(DataCards, GroupedPointsStopAtATerminatorInsideAGroup) {
  // Three points per read; the terminator is the second of its group, the
  // point behind it on the same card is lost and curve 2 starts over it.
  cards("(3F10.0)\n" + data_card({10.0, 0.1}) + data_card({0.1, 0.2, 0.3}) +
        data_card({0.4, -1.0, 0.6}) + data_card({11.0, 0.2}) + data_card({1.1, -1.0, 9.9}));
  read(1, 1, 1, 2, 40, 3);
  EXPECT_EQ(ends_, (std::vector<std::int32_t>{4, 5}));
  EXPECT_EQ(measured(4, 1), 0.4);
  EXPECT_EQ(measured(5, 1), 1.1);
  EXPECT_EQ(curve(2, 2), 11.0);
}

TEST_F(DataCards, GroupedPointsOfASetThatIsNotVolumetricLastGroupShort) {
  cards("(2(2F5.0))\n 1.   2.   3.   4.\n 5.   6.\n");
  read(1, 0, 1, 3, 0, 2);
  EXPECT_EQ(curve(1, 1), 1.0);
  EXPECT_EQ(measured(2, 1), 4.0);
  EXPECT_EQ(curve(3, 1), 5.0);
  EXPECT_EQ(measured(3, 1), 6.0);
}

TEST_F(DataCards, CompactCardsOfASimpleTitration) {
  // Types: 5 V0, 6 totals (total 1 last), 1..4 points, 0 end of curve.  The
  // second curve has no type 5 or 6 card and continues with curve 1's values.
  const std::string curve1 = compact_card(5, {20.0}) + compact_card(6, {0.002, 0.010}) +
                             compact_card(2, {0.1, 250.0, 0.2, 245.0}) +
                             compact_card(1, {0.3, 240.0}) + compact_card(0, {});
  const std::string curve2 = compact_card(1, {0.4, 235.0}) + compact_card(0, {});
  cards(curve1 + curve2);
  read(2, 1, 2, 2, 40, -1);
  EXPECT_EQ(ends_, (std::vector<std::int32_t>{3, 4}));
  EXPECT_EQ(curve(1, 3), 20.0);
  EXPECT_EQ(curve(1, 1), 0.010);
  EXPECT_EQ(curve(1, 2), 0.002);
  EXPECT_EQ(measured(2, 1), 0.2);
  EXPECT_EQ(measured(2, 2), 245.0);
  EXPECT_EQ(measured(4, 2), 235.0);
  EXPECT_EQ(curve(2, 3), 20.0);
  EXPECT_EQ(curve(2, 1), 0.010);
  EXPECT_EQ(curve(2, 2), 0.002);
}

TEST_F(DataCards, GeneratedPointsAddTheIncrementRepeatedly) {
  // R = 5 in one group; the column of 1.0 step 0.5 gives 1.0 .. 3.0.
  cards(data_card({0.001, 1.0}) + data_card({0.0, 0.5}));
  read(1, 0, 1, 5, 0, -2, {0, 0, 5});
  for (int p = 1; p <= 5; ++p) {
    EXPECT_EQ(measured(p, 1), 0.5 + 0.5 * p) << p;
    EXPECT_EQ(curve(p, 1), 0.001) << p;
  }
}

TEST_F(DataCards, GeneratedGroupsOfOnePointReadNoIncrement) {
  cards(data_card({0.1, 1.0}) + data_card({0.2, 2.0}) + data_card({0.0, 1.0}));
  read(1, 0, 1, 3, 0, -3, {0, 0, 1, 0, 2});
  EXPECT_EQ(measured(1, 1), 1.0);
  EXPECT_EQ(measured(2, 1), 2.0);
  EXPECT_EQ(measured(3, 1), 3.0);
  EXPECT_EQ(curve(3, 1), 0.2);
}

TEST_F(DataCards, GeneratedCurvesTakeTheirCountsFromTheClosingCard) {
  cards(data_card({20.0, 0.001}) + data_card({0.0, 300.0}) + data_card({0.1, -10.0}) +
        data_card({30.0, 0.002}) + data_card({1.0, 200.0}));
  read(1, 1, 2, 2, 40, -2, {0, 0, 3, 1});
  EXPECT_EQ(ends_, (std::vector<std::int32_t>{3, 4}));
  EXPECT_EQ(measured(3, 1), 0.1 + 0.1);
  EXPECT_EQ(measured(3, 2), 280.0);
  EXPECT_EQ(measured(4, 2), 200.0);
  EXPECT_EQ(curve(2, 2), 30.0);
}

struct Conversion {
  const char* what;
  std::vector<std::int32_t> ints;
  std::vector<double> reals;
  int column;       // measured column checked (volumetric set of 3 measured values)
  double expected;  // from 10.0
};

TEST_F(DataCards, ColumnConversionUsesSinglePrecisionConstants) {
  const double tenth = static_cast<float>(0.1);
  const Conversion cases[] = {
      {"I3=2 scales the first reading", {0, 0, 2, 0}, {0, 0.0, 1000.0}, 2, 10000.0},
      {"0.1 acts in single precision", {0, 0, 1, -3}, {0, 0.0, 0.1}, 3, tenth * 10.0},
      {"a is added before b scales", {0, 0, 3, 0}, {0, 2.0, 3.0}, 3, 36.0},
      {"ranges 3 and 4 use F4 and F5", {0, 0, 1, 0, 0, 0, 2, 0}, {0, 9.0, 9.0, 1.0, 0.5}, 2, 5.5},
      {"a range with lo 0 is skipped", {0, 0, 1, 0, 0, 5}, {0, 0.0, 2.0}, 2, 10.0},
  };
  for (const Conversion& c : cases) {
    cards(data_card({20.0, 0.001}) + data_card({10.0, 10.0, 10.0}) + data_card({10.0, 10.0, 10.0}) +
          data_card({-1.0}));
    read(1, 1, 3, 1, 40, 0, c.ints, c.reals);
    EXPECT_EQ(measured(2, c.column), c.expected) << c.what;
  }
}

TEST_F(DataCards, ConversionOfASetThatIsNotVolumetricCoversTotalsAndReadings) {
  cards(data_card({1.0, 2.0, 3.0}));
  // Columns 1..2 are curve entries, column 3 the reading.
  read(2, 0, 1, 1, 0, 0, {0, 0, 1, 2, 3, 0}, {0, 0.0, 10.0});
  EXPECT_EQ(curve(1, 1), 10.0);
  EXPECT_EQ(curve(1, 2), 20.0);
  EXPECT_EQ(measured(1, 1), 30.0);
}

// Cards the reader cannot take end the run: with a message box and the END
// OF ZELTRAN box, or (compact cards) with the END OF ZELTRAN box alone.
struct Refusal {
  const char* what;
  std::string cards;
  int A, C, E, R, W, mode;
  std::vector<std::int32_t> ints;
  std::string box;  // empty: no message before the end box
  std::string echo = "";  // records the reader wrote before the box
};

TEST_F(DataCards, RefusedDataEndTheRunWithTheirMessage) {
  using namespace task_files;
  const std::string header = data_card({20.0, 0.001});
  const Refusal cases[] = {
      {"the terminator needs a slot too", header + data_card({0.1, 1}) + data_card({0.2, 2}) +
       data_card({-1.0}), 1, 1, 2, 1, 2, 0, {}, g_wanting_storage},
      {"a group must end below the room", "(2F10.0)\n" + header + data_card({0.1, 0.2}),
       1, 1, 1, 1, 2, 2, {}, g_wanting_storage,
       "     FORMAT(2F10.0)" + std::string(72, ' ') + "\r\n"},
      {"generated curves beyond the room", header + data_card({0.0, 1.0}) + data_card({0.1, 1.0}),
       1, 1, 2, 1, 2, -2, {0, 0, 3}, g_wanting_storage},
      {"generated curve without points", "", 1, 1, 2, 1, 9, -2, {0, 0, 0}, integer_error(10)},
      {"more than eight generated curves", "", 1, 1, 2, 9, 99, -2, {0, 0, 1, 1, 1, 1, 1, 1, 1, 1},
       integer_error(10)},
      {"negative generated group", "", 1, 0, 1, 2, 0, -2, {0, 0, -1}, integer_error(10)},
      {"generated groups beyond R", data_card({1, 1}) + data_card({0, 1}), 1, 0, 1, 2, 0, -2,
       {0, 0, 3}, integer_error(10)},
      {"generated groups short of R", data_card({1, 1}), 1, 0, 1, 2, 0, -2, {0, 0, 1},
       integer_error(10)},
      {"I3 below zero", data_card({1, 1}), 1, 0, 1, 1, 0, 0, {0, 0, -1}, integer_error(10)},
      {"range with hi below lo", data_card({1, 1}), 1, 0, 1, 1, 0, 0, {0, 0, 2, 1},
       integer_error(10)},
      {"range from totals into readings", data_card({1, 1}), 1, 0, 1, 1, 0, 0, {0, 0, 1, 2},
       integer_error(10)},
      {"range beyond the last column", data_card({1, 1}), 1, 0, 1, 1, 0, 0, {0, 0, 3, 0},
       integer_error(10)},
      {"compact cards need two values", "", 1, 1, 3, 1, 9, -1, {}, ""},
      {"compact type above 6", compact_card(7, {}), 1, 1, 2, 1, 9, -1, {}, ""},
      {"compact points beyond the room", compact_card(4, {1, 1, 2, 2, 3, 3, 4, 4}), 1, 1, 2, 1,
       3, -1, {}, ""},
      {"compact curve without V0", compact_card(6, {0.1}) + compact_card(0, {}), 1, 1, 2, 1, 9,
       -1, {}, ""},
  };
  for (const Refusal& c : cases) {
    cards(c.cards);
    EXPECT_EXIT(read(c.A, c.C, c.E, c.R, c.W, c.mode, c.ints), ::testing::ExitedWithCode(0),
                "STOP")
        << c.what;
    const std::string expected = c.echo + (c.box.empty() ? std::string() : "\r\n" + c.box + "\r\n") +
                                 "\r\n" + g_end_of_zeltran + "\r";
    const std::string report = finished_report();
    EXPECT_EQ(report, expected) << c.what;
  }
}

}  // namespace
}  // namespace zeltran
