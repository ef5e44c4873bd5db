// Whole runs of the program on task files of key and control cards: the
// command line, the banner, the card echoes, the end of the run and the
// failures of the record layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "control/whole_run.h"

namespace zeltran {
namespace {

using testing::fresh_folder;
using testing::run_in;
using testing::run_task;

const std::string g_crlf = "\r\n";
const std::string g_stars(44, '*');

std::string key_header_lines() {
  return g_crlf + " KEY TEXT  I:  1  2  3  4  5  6  7  8  9 10    F1          F2          F3          F4          F5" +
         g_crlf + g_crlf;
}

std::string zero_reals() {
  std::string s;
  for (int i = 0; i < 5; ++i) s += "  0.0000    ";
  return s;
}

std::string echo_of_blank_card(int key) {
  char head[8];
  std::snprintf(head, sizeof head, " %2d ", key);
  std::string s = head + std::string(8, ' ') + " ";
  for (int i = 0; i < 10; ++i) s += "  0";
  return s + " " + zero_reals();
}

std::string box(const std::string& text32) { return g_crlf + " " + g_stars + text32 + g_stars; }

const std::string g_end_box_text = "  E N D    O F    Z E L T R A N ";

class MainLoopRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(MainLoopRun, FewerThanTwoParametersGiveTheUsageLines) {
  for (const char* arguments : {"", "task.dat"}) {
    auto r = run_in(dir_, ZELTRAN_BINARY, arguments);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              " ZELTRAN, UPDATE 5.31, 06/24/2021 (64-bit console build)\n\n"
              " Two command line parameters are required:\n"
              "   The 1st one is the name of the file including the input data.\n"
              "   The 2nd one is the name of the file including the results.\n");
    EXPECT_EQ(r.err, "STOP calculations with ZELTRAN\n");
    EXPECT_FALSE(r.report_exists);
  }
}

TEST_F(MainLoopRun, BlankCardEndsTheRunWithAFinishedReport) {
  auto r = run_task(dir_, "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "STOP calculations with ZELTRAN\n");
  EXPECT_EQ(r.out, " ZELTRAN, UPDATE 5.31, 06/24/2021 (64-bit console build)\n\n");
  EXPECT_EQ(r.report, key_header_lines() + echo_of_blank_card(0) + g_crlf + box(g_end_box_text) + "\r");
}

TEST_F(MainLoopRun, TaskFileWithCrLfLineEndsReadsTheSame) {
  auto r = run_task(dir_, "91\r\n 0\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.report, key_header_lines() + echo_of_blank_card(91) + g_crlf + echo_of_blank_card(0) +
                          g_crlf + box(g_end_box_text) + "\r");
}

TEST_F(MainLoopRun, CalculationCardBeforeAnyTaskEndsWithIntegerError) {
  auto r = run_task(dir_, "11\n");
  EXPECT_EQ(r.status, 0);
  // The key header comes again before the echo of a key 11 card.
  EXPECT_EQ(r.report, key_header_lines() + key_header_lines() + echo_of_blank_card(11) + g_crlf +
                          box(" INTEGER  ERROR ON CARD KEY(11) ") + g_crlf + box(g_end_box_text) + "\r");
}

TEST_F(MainLoopRun, NegativeKeyNumberShowsItsSignInTheBox) {
  // A load command inside an open set is refused with its own key.
  auto r = run_task(dir_, "10\n 1SET      1\n-2\n");
  EXPECT_EQ(r.status, 0);
  std::string tail = box("************  ERROR  ON KEY(-2) ") + g_crlf + box(g_end_box_text) + "\r";
  ASSERT_GE(r.report.size(), tail.size());
  EXPECT_EQ(r.report.substr(r.report.size() - tail.size()), tail);
}

TEST_F(MainLoopRun, TitleCardThatLooksLikeAKeyCardIsReadAsTitle) {
  // A main-level key 10 card with I1 = 1 takes the next record as its title;
  // the task reader then meets the blank card (key 0): error on key 0.
  auto r = run_task(dir_, "10TASK     1\n 0END TITLE\n\n");
  EXPECT_EQ(r.status, 0);
  std::string title = " 0END TITLE" + std::string(69, ' ');
  EXPECT_NE(r.report.find(g_crlf + " " + title + g_crlf), std::string::npos) << r.report;
}

TEST_F(MainLoopRun, UserKeyFormatReadsLaterCardsWithItsWidths) {
  std::string task =
      "99\n"
      "(I3,2A4,10I3,5F8.0)\n"
      " 91ABCDEFGH  7  8                             1.5\n"
      "  0\n";
  auto r = run_task(dir_, task);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.report.find("     FORMAT(I3,2A4,10I3,5F8.0)"), std::string::npos) << r.report;
  std::string echo = " 91 ABCDEFGH   7  8";
  for (int i = 0; i < 8; ++i) echo += "  0";
  echo += "   1.5000    ";
  for (int i = 0; i < 4; ++i) echo += "  0.0000    ";
  EXPECT_NE(r.report.find(g_crlf + echo + g_crlf), std::string::npos) << r.report;
}

TEST_F(MainLoopRun, EndOfTaskFileStopsInTheRecordLayer) {
  auto r = run_task(dir_, "91\n92\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("At line 3 of file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("task.dat"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("End of file"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("STOP"), std::string::npos);
  // Not finished: the page eject of the key header is still there.
  EXPECT_NE(r.report.find("\r\n1KEY TEXT"), std::string::npos);
}

TEST_F(MainLoopRun, BadFieldsNameTheLineAndTheFailure) {
  struct Case {
    const char* task;
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {"91\n9X\n", "Bad value during integer read", "At line 2 "},
      {"91                            1.5 A\n", "Bad value during floating point read", "At line 1 "},
      {"91\n92\n9.\n", "Bad value during integer read", "At line 3 "},
  };
  for (const Case& c : cases) {
    auto r = run_task(dir_, c.task);
    EXPECT_EQ(r.status, 2) << c.task;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  }
}

TEST_F(MainLoopRun, FilesThatCannotBeOpenedAreNamedAndNothingIsCreated) {
  std::ofstream(dir_ / "task.dat") << " 0\n";
  std::filesystem::create_directories(dir_ / "folder");
  struct Case {
    const char* arguments;
    const char* named;
  };
  const Case cases[] = {
      {"absent.dat report.txt", "absent.dat"},
      {"folder report.txt", "folder"},
      {"task.dat missing/report.txt", "missing/report.txt"},
      {"task.dat folder", "folder"},
  };
  for (const Case& c : cases) {
    auto r = run_in(dir_, ZELTRAN_BINARY, c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_FALSE(r.report_exists) << c.arguments;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "absent.dat"));
  }
}

TEST_F(MainLoopRun, TwoRunsInOneFolderKeepTheirOwnReports) {
  std::ofstream(dir_ / "a.dat") << "91\n 0\n";
  std::ofstream(dir_ / "b.dat") << "92\n 0\n";
  std::string command = "cd '" + dir_.string() + "' && { '" ZELTRAN_BINARY "' a.dat a.txt & '" ZELTRAN_BINARY
                        "' b.dat b.txt; wait; } >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::string ra = testing::slurp(dir_ / "a.txt");
  std::string rb = testing::slurp(dir_ / "b.txt");
  EXPECT_NE(ra.find(echo_of_blank_card(91)), std::string::npos);
  EXPECT_NE(rb.find(echo_of_blank_card(92)), std::string::npos);
  EXPECT_EQ(ra.find(echo_of_blank_card(92)), std::string::npos);
}

}  // namespace
}  // namespace zeltran
