// Report finishing: page ejects, overprint merging, the final byte, and the
// safety of the rewrite.
#include "control/report_finishing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zeltran {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

class FinishingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zeltran-finish-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string finish(const std::string& raw, const std::string& name = "report.txt") {
    fs::path path = dir_ / name;
    write_file(path, raw);
    EXPECT_EQ(finish_report(path.c_str(), path.c_str()), 0);
    return read_file(path);
  }

  fs::path dir_;
};

struct Case {
  const char* what;
  const char* raw;
  const char* finished;
};

const Case g_cases[] = {
    {"plain lines keep their control blank; last line feed dropped", " A\r\n B\r\n", " A\r\n B\r"},
    {"an empty record followed by a page eject becomes one empty line", "\r\n1\r\n X\r\n",
     "\r\n X\r"},
    {"a page eject with text keeps its text behind a blank", "1KEY TEXT\r\n", " KEY TEXT\r"},
    {"the larger code wins a column", " AB\r\n+ C\r\n", " AC\r"},
    {"a longer overprint line takes the place of the shorter", " A\r\n+  XYZ\r\n", " A XYZ\r"},
    {"several overprints merge into the same line", " A    \r\n+ B\r\n+   C\r\n", " AB C \r"},
    {"an overprint as first line stays as it is", "+X\r\n Y\r\n", "+X\r\n Y\r"},
    {"an overprint after a dropped page eject stays as it is", " A\r\n1\r\n+X\r\n", " A\r\n+X\r"},
    {"merging stops at the next ordinary line", " A\r\n B\r\n+  C\r\n", " A\r\n B C\r"},
    {"an empty report stays empty", "", ""},
};

TEST_F(FinishingTest, RewritesRecordsIntoPlainText) {
  for (const Case& c : g_cases) {
    EXPECT_EQ(finish(c.raw), c.finished) << c.what;
  }
}

TEST_F(FinishingTest, MessageBoxBecomesOneLine) {
  std::string stars(44, '*');
  std::string raw = "\r\n " + stars + std::string(32, ' ') + stars + "\r\n" + "+" +
                    std::string(72, ' ') + "11\r\n" + "+" + std::string(44, ' ') +
                    " INTEGER  ERROR ON CARD KEY(  ) \r\n";
  EXPECT_EQ(finish(raw), "\r\n " + stars + " INTEGER  ERROR ON CARD KEY(11) " + stars + "\r");
}

TEST_F(FinishingTest, NamesOutsidePrintableAsciiAreFinishedUnderTheirFullName) {
  for (const char* name : {"r{1}.txt", "r|x~.txt", "caf\xc3\xa9.txt"}) {
    EXPECT_EQ(finish("1 T\r\n", name), "  T\r") << name;
  }
  // Nothing else in the folder was touched or left behind.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 3);
}

TEST_F(FinishingTest, LargeReportIsStreamedUnchangedInOrder) {
  std::string raw;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    std::string text = " line " + std::to_string(i) + std::string(i % 97, 'x');
    raw += text + "\r\n+" + std::string(text.size() + 1, ' ') + "#\r\n";
    expected += text + "  #\r\n";
  }
  expected.pop_back();
  std::string finished = finish(raw);
  EXPECT_TRUE(finished == expected) << "sizes " << finished.size() << " and " << expected.size();
}

TEST_F(FinishingTest, MissingReportFailsAndCreatesNothing) {
  fs::path path = dir_ / "absent.txt";
  EXPECT_NE(finish_report(path.c_str(), path.c_str()), 0);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(FinishingTest, UnwritableFolderLeavesTheReportAsWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::path path = dir_ / "report.txt";
  write_file(path, "1 T\r\n");
  ::chmod(dir_.c_str(), 0555);
  EXPECT_NE(finish_report(path.c_str(), path.c_str()), 0);
  ::chmod(dir_.c_str(), 0755);
  EXPECT_EQ(read_file(path), "1 T\r\n");
}

}  // namespace
}  // namespace zeltran
