// The absorbance residual block: blocks of five wavelengths with their own
// statistics, and the four free outputs with labels or positions.
#include "reports/absorbance_residuals.h"

#include <string>
#include <vector>

#include "reports/report_fixture.h"
#include "reports/set_report.h"

namespace zeltran {
namespace {

using testing::count_prefix;
using testing::find_record;
using testing::ReportFixture;

// Run of n blanks, so the expected records keep their column widths visible.
std::string sp(int n) { return std::string(n, ' '); }

// One component, no electrodes, seven absorbance columns labelled 410..470
// of one coloured species with EPS(j) = j; two points with C = 0.1 and 0.2;
// every measured absorbance 0.25 above the calculated one.
class AbsorbanceTest : public ReportFixture {
 protected:
  void SetUp() override {
    ReportFixture::SetUp();
    // One total, no volume, no electrodes, two points and eight absorbance labels 400 to 470, so
    // each point record has nine entries: entry 1, then the columns labelled 400 to 470, which
    // puts 410 at entry 3.
    build_set(1, 0, 0, 2, {}, {400, 410, 420, 430, 440, 450, 460, 470});
    set_species({1}, {"H"});
    set_deviations(-1.0, 0.0);
    // Overwrites the -1 that set_deviations stores; the last test shows that a zero SD prints no
    // residual block.
    real_pool[d.sd_abs] = 0.01;
    d.coloured_count = 1;
    d.wavelength_count = 7;
    d.first_abs_column = 3;  // the column labelled 410
    d.eps = alloc_real(7);
    d.concentrations = alloc_real(2);
    // Wavelength j (410 is j = 1) gets EPS j, and the calculated absorbance is EPS times
    // concentration: point 2 at 460 (j = 6) gives 6 * 1.0 = 6.0, as the expected row shows.
    for (int j = 1; j <= 7; ++j) real_pool[d.eps + j - 1] = j;
    real_pool[d.concentrations] = 0.5;
    real_pool[d.concentrations + 1] = 1.0;
    for (int p = 1; p <= 2; ++p) {
      // Entry 2 + j gets j * 0.5p + 0.25, which is the calculated value plus 0.25, so every
      // residual is 0.25, the mean is 0.25 and SQRT(SQ*SQ-M*M) = sqrt(0.0625 - 0.0625) = 0.
      for (int j = 1; j <= 7; ++j) point(p, 2 + j) = j * (0.5 * p) + 0.25;
    }
    d.report_option = 1;
  }
};

TEST_F(AbsorbanceTest, SevenWavelengthsMakeBlocksOfFiveAndTwo) {
  ASSERT_EQ(report_set(d), 0);
  auto r = records();
  const std::string column = "   CALC." + sp(5) + "REZID.";
  // After a block of five, the two remaining wavelengths, 460 and 470, form a second block that
  // ends the report; each wavelength has a calculated and a residual column.
  const std::vector<std::string> second_block = {
      "",
      "",
      sp(6) + " " + column + sp(3) + " " + column,
      "   NO." + sp(4) + "ABS460" + sp(4) + "ABS460" + sp(3) + sp(4) + "ABS470" + sp(4) + "ABS470",
      "",
      "    1    3.0000     0.250       3.5000     0.250    ",
      "    2    6.0000     0.250       7.0000     0.250    ",
      "",
      " SQRT(SUM(R*R)/N)  0.2500    " + sp(12) + " 0.2500    ",
      " MEAN  =SUM(R)/N   0.2500    " + sp(12) + " 0.2500    ",
      " SQRT(SQ*SQ-M*M)    0.000    " + sp(12) + "  0.000    ",
  };
  ASSERT_GE(r.size(), second_block.size());
  EXPECT_EQ(std::vector<std::string>(r.end() - second_block.size(), r.end()), second_block);
  // The first block holds exactly five wavelengths, 410 to 450.
  int first = find_record(r, "   NO." + sp(4) + "ABS410" + sp(4) + "ABS410" + sp(3) + sp(4) +
                                 "ABS420" + sp(4) + "ABS420" + sp(3) + sp(4) + "ABS430" +
                                 sp(4) + "ABS430" + sp(3) + sp(4) + "ABS440" + sp(4) + "ABS440" +
                                 sp(3) + sp(4) + "ABS450" + sp(4) + "ABS450");
  EXPECT_GT(first, 0);
  // Each block prints its own statistics lines, but the residual heading appears only once.
  EXPECT_EQ(count_prefix(r, " SQRT(SUM(R*R)/N)"), 2);
  EXPECT_EQ(count_prefix(r, sp(41) + "R E S I D U A L S"), 1);
}

TEST_F(AbsorbanceTest, FreeOutputsLabelColumnsButNumberTransposedRows) {
  free_output_flag = 1;
  // With two wavelengths the calculated values are 0.5, 1.0 for point 1 and 1.0, 2.0 for point 2;
  // this matrix is symmetric, so the transposed tables repeat the same numbers and differ only in
  // headings and row labels.
  d.wavelength_count = 2;
  ASSERT_EQ(report_set(d), 0);
  auto r = records();
  const std::string hashes(80, '#');
  int start = find_record(r, "#" + sp(8) + "Free Output of the Calculated Absorbancies in Set  1, Curve  1:" +
                                 sp(7) + "#");
  ASSERT_GT(start, 1);
  EXPECT_EQ(r[start - 2], "");
  const std::vector<std::string> expected = {
      "#" + sp(8) + "Free Output of the Calculated Absorbancies in Set  1, Curve  1:" + sp(7) + "#",
      hashes,
      "   No.   Abs 410      Abs 420",
      "    1   0.50000       1.0000    ",
      "    2    1.0000       2.0000    ",
      hashes,
      "#" + sp(2) + "Free Output of the Transposed Calculated Absorbancies in Set  1, Curve  1:" +
          sp(2) + "#",
      hashes,
      "   Abs   No.  1       No.  2",
      "    1   0.50000       1.0000    ",
      "    2    1.0000       2.0000    ",
      hashes,
      "#" + sp(9) + "Free Output of the Calculated Residuals in Set  1, Curve  1:" + sp(9) + "#",
      hashes,
      "   No.   Rsd 410      Rsd 420",
      "    1   0.25000      0.25000    ",
      "    2   0.25000      0.25000    ",
      hashes,
      "#" + sp(4) + "Free Output of the Transposed Calculated Residuals in Set  1, Curve  1:" +
          sp(3) + "#",
      hashes,
      "   Rsd   No.  1       No.  2",
      "    1   0.25000      0.25000    ",
      "    2   0.25000      0.25000    ",
      hashes,
      "#" + sp(30) + "End of Free Output" + sp(30) + "#",
      hashes,
  };
  ASSERT_GE(r.size(), start + expected.size());
  EXPECT_EQ(std::vector<std::string>(r.begin() + start, r.begin() + start + expected.size()),
            expected);
  for (const std::string& s : expected) {
    // Every boxed title line is padded to the 80 columns of the hash rule.
    if (s[0] == '#') EXPECT_EQ(s.size(), 80u) << s;
  }
}

TEST_F(AbsorbanceTest, NoBlockWithoutPositiveSdOrColouredSpecies) {
  real_pool[d.sd_abs] = 0.0;
  ASSERT_EQ(report_set(d), 0);
  // Position 0 lies before the set's real region, which build_set starts at 1.
  d.sd_abs = 0;
  ASSERT_EQ(report_set(d), 0);
  // A positive SD in a fresh slot, so only the missing coloured species can stop the block.
  d.sd_abs = alloc_real(1);
  real_pool[d.sd_abs] = 0.01;
  d.coloured_count = 0;
  ASSERT_EQ(report_set(d), 0);
  // There is no restart between the three calls, so the records hold all three reports.
  auto r = records();
  EXPECT_EQ(count_prefix(r, sp(41) + "R E S I D U A L S"), 0);
  EXPECT_EQ(count_prefix(r, "1"), 3);  // three set boxes, nothing after them
}

}  // namespace
}  // namespace zeltran
