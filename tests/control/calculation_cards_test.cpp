// Calculation cards: the checks of the card before the driver runs, and a
// kept model for a later task.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "control/whole_run.h"

namespace zeltran {
namespace {

using testing::fresh_folder;
using testing::run_task;

const std::string g_stars(44, '*');

// A titration of a diprotic ligand (components 1 and 2), closed as a task.
const std::string g_task =
    "10         0\n"
    " 1         1 0\n"
    " 2TOT      1 0 2 0                  -0.1        0.\n"
    " 3VOL\n"
    " 4POT      1 0\n"
    "10         0 0\n"
    "       25.     0.006     0.002\n"
    "        0.    257.15\n"
    "       0.5     237.5\n"
    "        1.     36.53\n"
    "       -1.\n"
    "10         0 0\n";

// The model of the diprotic ligand and its key-10 card.
const std::string g_model =
    "12HL       3 1 1 1                    9.\n"
    "12H2L      4 1 2 1                   11.\n"
    "12OH       5 0-1 0                -13.78\n"
    "15SD       1 0                        0.        0.       0.1\n"
    "17ADD      1 0                      405.\n"
    "18MULT     1 0                     59.16\n"
    "10         0 0\n";

std::string box(const std::string& text32) { return "\r\n " + g_stars + text32 + g_stars; }
const std::string g_end = box("  E N D    O F    Z E L T R A N ") + "\r";
const std::string g_card_error = box(" INTEGER  ERROR ON CARD KEY(11) ");

class CalculationCards : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(CalculationCards, RefusedCardsEndTheRunBeforeAnyCalculation) {
  struct Case {
    const char* what;
    std::string task;
    std::string last_box;
  };
  const Case cases[] = {
      {"no task before a new model", "11         2 3\n", box("********  MISSING DATA  ********")},
      {"no model sized and none asked for", g_task + "11         0 3\n", g_card_error},
      {"species not beyond the components", g_task + "11         2 2\n", g_card_error},
      {"fewer components than the sets use", g_task + "11         1 3\n", g_card_error},
      {"coloured species without wavelengths", g_task + "11         2 3           2\n", g_card_error},
      {"more estimated than coloured species", g_task + "11         2 3         3 2 1\n", g_card_error},
      {"more coloured species than species", g_task + "11         2 3           4 1\n", g_card_error},
  };
  for (const Case& c : cases) {
    auto r = run_task(dir_, c.task);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_TRUE(ends_with(r.report, c.last_box + "\r\n" + g_end)) << c.what << "\n" << r.report;
    EXPECT_EQ(r.report.find("WEIGHT=1/(SD*SD)"), std::string::npos) << c.what;
  }
}

TEST_F(CalculationCards, SecondCardWithoutSizeKeepsTheModel) {
  // The second card keeps compositions and constants; its deviations must be
  // given again (every calculation card clears them).
  std::string task = g_task + "11         2 520\n" + g_model + "11         0 020\n" +
                     g_model.substr(g_model.find("15SD")) + " 0\n";
  auto r = run_task(dir_, task);
  EXPECT_EQ(r.status, 0) << r.err;
  // Two calculations, each ending with its END OF TASK box.
  const std::string end_of_task = box("  E N D    O F      T A S K     ");
  std::size_t first = r.report.find(end_of_task);
  ASSERT_NE(first, std::string::npos) << r.report;
  EXPECT_NE(r.report.find(end_of_task, first + 1), std::string::npos);
  EXPECT_EQ(r.report.find("SENSELESS"), std::string::npos);
  EXPECT_EQ(r.report.find("ERROR"), std::string::npos);
  EXPECT_TRUE(ends_with(r.report, g_end));
}

TEST_F(CalculationCards, KeptModelMustCoverTheComponentsOfANewTask) {
  std::string wider_task = g_task;
  wider_task.replace(wider_task.find(" 2TOT      1 0 2 0"), 19, " 2TOT      1 0 2 3");
  std::string task = g_task + "11         2 520\n" + g_model + wider_task + "11         0 020\n";
  auto r = run_task(dir_, task);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ends_with(r.report, g_card_error + "\r\n" + g_end)) << r.report;
}

TEST_F(CalculationCards, NoDegreeOfFreedomLeftCountsEveryFittedDatum) {
  // Three potentials and three refined constants: DF is NFD, not 0.
  std::string task = g_task + "11         2 6 0\n" +
                     "12H3L      6 1 3 1                   13.\n" + g_model + " 0\n";
  auto r = run_task(dir_, task);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.report.find("NUMBER OF FITTED DATA=    3     NUMBER OF REFINED PARAMETERS=    3"
                          "     DEGREE OF FREEDOM=     3."),
            std::string::npos)
      << r.report;
}

}  // namespace
}  // namespace zeltran
