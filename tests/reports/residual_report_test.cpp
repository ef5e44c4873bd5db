// Residual blocks of the fitted quantities: the plot cells, overflow marks,
// the plot and table layouts with their statistics, and the sixth column.
#include "reports/residual_report.h"

#include <cmath>
#include <limits>
#include <string>

#include "reports/report_fixture.h"
#include "reports/set_report.h"

namespace zeltran {
namespace {

using testing::ReportFixture;

std::string sp(int n) { return std::string(n, ' '); }

// The 66 plot cells with "+" ticks and the given marks (1-based cells).
std::string plot_cells(std::initializer_list<std::pair<int, char>> marks) {
  // Cells are 1-based in the arguments and 0-based in the string; the ticks at 5, 15, …, 65 mark
  // -3 to +3 SD with zero at cell 35, so one SD spans 10 cells.
  std::string cells(66, ' ');
  for (int c = 5; c <= 65; c += 10) cells[c - 1] = '+';
  // Marks go in after the ticks, so a mark on a tick cell (3 SD at cell 65) replaces the "+".
  for (auto [cell, mark] : marks) cells[cell - 1] = mark;
  return cells;
}

struct PlotCase {
  const char* what;
  double residual;
  double sd;
  std::string cells;
};

TEST(ResidualPlot, CellsOfOneColumn) {
  const double inf = std::numeric_limits<double>::infinity();
  // +0.5 SD lands 5 cells right of 35 and -0.5 SD 5 cells left; 3.05 SD still lands on 65, but 3.1
  // SD goes to cell 66 (or cell 4 below) and also marks the column's flag cell, cell 1 for one
  // column; zero SD or a non-finite residual leaves only the ticks.
  const PlotCase cases[] = {
      {"half an SD right of zero", 1.0, 2.0, plot_cells({{40, '7'}})},
      {"half an SD left of zero", -1.0, 2.0, plot_cells({{30, '7'}})},
      {"0.05 SD rounds to the zero line", 0.1, 2.0, plot_cells({{35, '7'}})},
      {"exactly zero", 0.0, 2.0, plot_cells({{35, '7'}})},
      {"3 SD on the tick", 6.0, 2.0, plot_cells({{65, '7'}})},
      {"3.05 SD still inside", 6.1, 2.0, plot_cells({{65, '7'}})},
      {"beyond 3.05 SD: cell 66 and flag", 6.2, 2.0, plot_cells({{1, '7'}, {66, '7'}})},
      {"far below: cell 4 and flag", -1e300, 2.0, plot_cells({{1, '7'}, {4, '7'}})},
      {"zero SD: no mark", 1.0, 0.0, plot_cells({})},
      {"infinite residual: no mark", inf, 2.0, plot_cells({})},
      {"not a number: no mark", std::nan(""), 2.0, plot_cells({})},
  };
  for (const PlotCase& c : cases) {
    char cells[66];
    char mark = '7';
    fill_residual_plot(cells, 1, &c.residual, &c.sd, &mark);
    EXPECT_EQ(std::string(cells, 66), c.cells) << c.what;
  }
}

TEST(ResidualPlot, LaterColumnsOverwriteEarlierOnesAndFlagTheirOwnCell) {
  const double residuals[3] = {1.0, 0.5, 9.0};
  const double sds[3] = {2.0, 1.0, 1.0};
  const char marks[3] = {'0', '2', '*'};
  char cells[66];
  // The third column's 9 SD overflows, so its mark goes to cell 66 and to its own flag cell 3.
  fill_residual_plot(cells, 3, residuals, sds, marks);
  // Both first columns at +0.5 SD: the second one shows; the third overflows.
  EXPECT_EQ(std::string(cells, 66), plot_cells({{40, '2'}, {3, '*'}, {66, '*'}}));
}

class ResidualBlockTest : public ReportFixture {};

// One electrode of species 10 (plot character "A"), ADD 100, estimated SD 2,
// three points with residuals of +0.5 SD, +0.05 SD and -3.1 SD.
TEST_F(ResidualBlockTest, OnePotentialColumnIsPlotted) {
  // One total, one electrode and three points; each point record holds the ln free concentration
  // and then the potential, so entry 1 at 0 makes every calculated potential equal ADD, 100.
  build_set(1, 0, 1, 3);
  set_species({10}, {"H"});
  set_deviations(-1.0, 0.0, {1.0}, {2.0}, {100.0}, {59.16});
  point(1, 2) = 101.0;
  point(2, 2) = 100.1;
  point(3, 2) = 93.8;
  d.report_option = 1;
  ASSERT_EQ(report_set(d), 0);
  auto r = records();
  // Statistics of 1.0, 0.1 and -6.2: the mean is -5.1 / 3 = -1.70, the mean square is 39.45 / 3 =
  // 13.15 with root 3.63, and sqrt(13.15 - 2.89) = 3.20; the overflowing third row shows its mark
  // A at the start of the line.
  const std::vector<std::string> expected = {
      "",
      "1" + sp(16) + "***************",
      sp(17) + "*    SET  1   *",
      sp(17) + "***************",
      sp(41) + "R E S I D U A L S",
      "",
      "",
      sp(7) + "  SDSET(POT10)=  2.00    ",
      "+" + sp(70) + "   REZID." + sp(5) + " CALC.",
      sp(4) + "NO. -3*" + sp(7) + "-2*" + sp(7) + "-SD" + sp(8) + "0" + sp(8) + " SD" + sp(8) +
          "2*" + sp(8) + "3*" + sp(3) + "POT10" + sp(7) + "POT10",
      "",
      "    " + std::string("  1 ") + plot_cells({{40, 'A'}}).substr(3) + "   1.000      100.00    ",
      "    " + std::string("  2 ") + plot_cells({{35, 'A'}}).substr(3) + "  0.1000      100.00    ",
      " A  " + std::string("  3 ") + plot_cells({{1, 'A'}, {4, 'A'}}).substr(3) +
          "  -6.200      100.00    ",
      "",
      sp(53) + " SQRT(SUM(R*R)/N)   3.63    ",
      sp(53) + " MEAN  =SUM(R)/N   -1.70    ",
      sp(53) + " SQRT(SQ*SQ-M*M)    3.20    ",
      "",
      "1",
  };
  EXPECT_EQ(r, expected);
}

// A curve of two points with the volume and two electrodes: table layout.
TEST_F(ResidualBlockTest, ThreeColumnsMakeATable) {
  // Two totals, the volume and two electrodes over two points on one curve; each point record
  // holds two ln free concentrations, the volume and two potentials, so the ADDs 10 and 20 are the
  // calculated potentials.
  build_set(2, 1, 2, 2, {2});
  set_species({1, 2}, {"H", "L"});
  set_deviations(0.01, 0.5, {0.3, 0.4}, {1.0, 1.0}, {10.0, 20.0}, {59.0, 30.0});
  d.total_flag = 1;
  d.calculated = alloc_real(2);
  real_pool[d.calculated] = 1.25;
  real_pool[d.calculated + 1] = 2.5;
  // Point record: ln free concentrations (0: the potential is ADD), volume, potentials.
  point(1, 3) = 1.5;
  point(2, 3) = 2.0;
  point(1, 4) = 10.5;
  point(2, 4) = 9.5;
  point(1, 5) = 21.0;
  point(2, 5) = 21.0;
  d.report_option = 1;
  ASSERT_EQ(report_set(d), 0);
  auto r = records();
  const std::string column_heading = " " + sp(2) + " CALC." + sp(5) + "REZID.";
  // Volume residuals 0.25 and -0.5 give sqrt(0.3125 / 2) = 0.3953, a mean of -0.125 and
  // sqrt(0.15625 - 0.015625) = 0.375; electrode 2 is 1.0 twice, so its spread is 0.
  const std::vector<std::string> expected = {
      "",
      "1" + sp(16) + "***************",
      sp(17) + "*    SET  1   *",
      sp(17) + "***************",
      sp(17) + "*  CURVE  1   *",
      sp(17) + "***************",
      sp(41) + "R E S I D U A L S",
      "",
      "",
      sp(6) + column_heading + sp(3) + column_heading + sp(3) + column_heading,
      "   NO." + sp(4) + "VOL  0" + sp(4) + "VOL  0" + sp(3) + sp(4) + "POT  1" + sp(4) +
          "POT  1" + sp(3) + sp(4) + "POT  2" + sp(4) + "POT  2",
      "",
      "    1    1.2500     0.250       10.000     0.500       20.000      1.00    ",
      "    2    2.5000    -0.500       10.000    -0.500       20.000      1.00    ",
      "",
      " SQRT(SUM(R*R)/N)  0.3953    " + sp(12) + " 0.5000    " + sp(12) + "  1.000    ",
      " MEAN  =SUM(R)/N  -0.1250    " + sp(12) + "  0.000    " + sp(12) + "  1.000    ",
      " SQRT(SQ*SQ-M*M)   0.3750    " + sp(12) + " 0.5000    " + sp(12) + "  0.000    ",
      "",
      "1",
  };
  EXPECT_EQ(r, expected);
}

// The volume and five electrodes: the sixth column gets its own table with
// its own statistics under the first.
TEST_F(ResidualBlockTest, SixthColumnGetsASecondTable) {
  // Entries 1-5 are ln free concentrations, entry 6 is the volume and entries 7-11 are potentials,
  // so each calculated potential is its ADD.
  build_set(5, 1, 5, 1, {1});
  set_species({1, 2, 3, 4, 5}, {"A", "B", "C", "D", "E"});
  set_deviations(0.01, 0.5, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 2, 3, 4, 5}, {0, 0, 0, 0, 0});
  d.total_flag = 1;
  d.calculated = alloc_real(1);
  real_pool[d.calculated] = 1.0;
  point(1, 6) = 1.0;
  for (int l = 1; l <= 5; ++l) point(1, 6 + l) = l + 0.25;  // electrode 5: 5.25 against 5
  d.report_option = 1;
  ASSERT_EQ(report_set(d), 0);
  auto r = records();
  int first_heading = testing::find_record(r, "   NO." + sp(4) + "VOL  0" + sp(4) + "VOL  0" +
                                                  sp(3) + sp(4) + "POT  1" + sp(4) + "POT  1" +
                                                  sp(3) + sp(4) + "POT  2" + sp(4) + "POT  2" +
                                                  sp(3) + sp(4) + "POT  3" + sp(4) + "POT  3" +
                                                  sp(3) + sp(4) + "POT  4" + sp(4) + "POT  4");
  ASSERT_GE(first_heading, 0);
  // The first table takes the volume and electrodes 1 to 4, which is five columns, so electrode 5
  // starts the second table.
  int second_heading = testing::find_record(r, "   NO." + sp(4) + "POT  5" + sp(4) + "POT  5");
  ASSERT_GT(second_heading, first_heading);
  EXPECT_EQ(r[second_heading - 1], sp(6) + "    CALC." + sp(5) + "REZID.");
  EXPECT_EQ(r[second_heading + 1], "");
  EXPECT_EQ(r[second_heading + 2], "    1    5.0000     0.250    ");
  EXPECT_EQ(r[second_heading + 4], " SQRT(SUM(R*R)/N)  0.2500    ");
  // Two tables, so two sets of statistics.
  EXPECT_EQ(testing::count_prefix(r, " SQRT(SUM(R*R)/N)"), 2);
  EXPECT_EQ(testing::count_prefix(r, " SQRT(SQ*SQ-M*M)"), 2);
}

TEST_F(ResidualBlockTest, ColumnsFollowTheFitDescriptor) {
  build_set(3, 0, 3, 1);
  set_species({10, 7, 20}, {"A", "B", "C"});
  // Electrode 1 fixes its component (SD 0), electrode 2 is fitted, electrode 3 ignored.
  set_deviations(0.02, 0.7, {0.0, 0.5, -1.0}, {0.0, 0.9, 0.0}, {0, 0, 0}, {0, 0, 0});
  d.total_flag = 1;
  d.coupling_flag = 1;
  // Only two columns come out: a total of species 10, marked A, with the volume's estimated SD
  // 0.7, and electrode 2's species 7 with its estimated SD 0.9; the coupling column also takes
  // 0.7.
  ResidualColumns columns;
  prepare_residual_columns(d, columns);
  ASSERT_EQ(columns.count, 2);
  EXPECT_EQ(std::string(columns.column[0].name, 3), "TOT");
  EXPECT_EQ(columns.column[0].number, 10);
  EXPECT_EQ(columns.column[0].mark, 'A');
  EXPECT_EQ(columns.column[0].sd, 0.7);
  EXPECT_EQ(std::string(columns.column[1].name, 3), "POT");
  EXPECT_EQ(columns.column[1].number, 7);
  EXPECT_EQ(columns.column[1].mark, '7');
  EXPECT_EQ(columns.column[1].sd, 0.9);
  EXPECT_EQ(columns.column[1].electrode, 2);
  ASSERT_TRUE(columns.has_coupling);
  EXPECT_EQ(columns.coupling.mark, '*');
  EXPECT_EQ(columns.coupling.sd, 0.7);
  // The measured total of a set without curves is in the point's curve record.
  curve_entry(1, 1) = 0.125;
  // residual_measured_position returns a real_pool index, here entry 1 of curve record 1.
  EXPECT_EQ(real_pool[residual_measured_position(d, columns.column[0], 1)], 0.125);
  // The electrode equation ADD + MULT * lg(free concentration).
  real_pool[d.add + 1] = 300.0;
  real_pool[d.mult + 1] = 59.16;
  // Entry 2 holds the ln free concentration of species 7; -3 ln 10 gives lg = -3, so the potential
  // is 300 - 3 * 59.16 = 122.52.
  point(1, 2) = -3.0 * ln10;
  EXPECT_DOUBLE_EQ(residual_calculated(d, columns.column[1], 1), 300.0 - 3.0 * 59.16);
}

TEST_F(ResidualBlockTest, CoupledResidualIsPlottedButNotPrinted) {
  build_set(1, 1, 1, 1, {1});
  set_species({1}, {"H"});
  set_deviations(0.01, 0.1, {0.0}, {0.0}, {0.0}, {0.0});
  d.total_flag = 1;
  d.coupling_flag = 1;
  d.calculated = alloc_real(1);
  d.coupled = alloc_real(1);
  real_pool[d.calculated] = 2.0;
  // The residual 2.05 - 2.0 = 0.05 against the estimated SD 0.1 lands at cell 40 with the volume's
  // mark '0'.
  point(1, 2) = 2.05;                 // +0.5 SD of the volume
  real_pool[d.coupled] = -0.1;       // -1 SD
  d.report_option = 1;
  ASSERT_EQ(report_set(d), 0);
  auto r = records();
  // The coupled residual, at -1 SD, plots as '*' at cell 25, yet the row prints only the volume's
  // residual, 5.0000E-02, and its calculated value, 2.0000.
  int row = testing::find_record(r, "    " + std::string("  1 ") +
                                        plot_cells({{40, '0'}, {25, '*'}}).substr(3) +
                                        "  5.0000E-02  2.0000    ");
  EXPECT_GE(row, 0);
}

}  // namespace
}  // namespace zeltran
