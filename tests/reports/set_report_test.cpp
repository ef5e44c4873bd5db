// The set report skeleton, the concentration table and the distribution
// diagram with their free outputs and page ejects.
#include "reports/set_report.h"

#include <cmath>
#include <string>
#include <vector>

#include "reports/concentration_table.h"
#include "reports/distribution_diagram.h"
#include "reports/report_fixture.h"

namespace zeltran {
namespace {

using testing::count_prefix;
using testing::find_record;
using testing::ReportFixture;

// Returns n blanks, so expected records can place text at fixed columns.
std::string sp(int n) { return std::string(n, ' '); }

// Expected opening of every set report. The second record starts with "1", so count_prefix(r, "1")
// always counts it once on top of any page ejects.
const std::vector<std::string> g_set_box = {
    "",
    "1" + sp(16) + "***************",
    sp(17) + "*    SET  1   *",
    sp(17) + "***************",
};
// Expected closing records of a set: a blank record and a lone "1".
const std::vector<std::string> g_eject = {"", "1"};

// One F1 card value and the diagram width, in cells, that it must give.
struct WidthCase {
  double f1;
  int width;
};

TEST(DistributionDiagram, WidthFromTheCard) {
  // The cases pin the edges. 20 and 25 give 21 cells, and 90 and 99.9 give 91. 19.9, 60 and 100
  // give 61, as do zero, negative, huge and NaN values.
  const WidthCase cases[] = {{0.0, 61},  {25.0, 21}, {20.0, 21}, {19.9, 61}, {60.0, 61},
                             {90.0, 91}, {99.9, 91}, {100.0, 61}, {-25.0, 61}, {1e300, 61},
                             {std::nan(""), 61}};
  for (const WidthCase& c : cases) EXPECT_EQ(diagram_width(c.f1), c.width) << "F1 " << c.f1;
}

// One diagram row: the amounts of the diagram species in letter order (A, B, C…), the row width
// and the expected cells.
struct RowCase {
  const char* what;
  int width;
  std::vector<double> amounts;
  std::string row;
};

// Cells of a row: "+" at 1, mid and W, then the given letters.
std::string row_cells(int width, std::initializer_list<std::pair<int, char>> marks) {
  std::string cells(width, ' ');
  cells[0] = '+';
  // The middle cell is (W+1)/2, 1-based: 31 for W = 61 and 11 for W = 21.
  cells[(width + 1) / 2 - 1] = '+';
  cells[width - 1] = '+';
  // Marks are 1-based and overwrite the '+' markers, so {61, 'B'} replaces the right border.
  for (auto [cell, mark] : marks) cells[cell - 1] = mark;
  return cells;
}

TEST(DistributionDiagram, RowCells) {
  // Each species' letter lands on the cell of its share of the total. A full share reaches cell W,
  // a half reaches the middle, and a quarter of 21 cells reaches cell 6. A later letter overwrites
  // an earlier one on the same cell. In the zero and vanishing-share cases the expected row keeps
  // the '+' in cell 1.
  const RowCase cases[] = {
      {"whole total in cell W", 61, {0.0, 5.0}, row_cells(61, {{61, 'B'}})},
      {"vanishing share leaves cell 1", 61, {1e-30, 1.0}, row_cells(61, {{61, 'B'}})},
      {"equal halves: the later species wins", 61, {1.0, 1.0}, row_cells(61, {{31, 'B'}})},
      {"quarters on a narrow diagram", 21, {1.0, 2.0, 1.0}, row_cells(21, {{6, 'C'}, {11, 'B'}})},
      // In double precision the first share would round to cell 30; its
      // single-precision amount and quotient reach cell 31.
      {"single-precision shares", 61, {0.49166833, 0.1, 0.40833167},
       row_cells(61, {{31, 'A'}, {7, 'B'}, {25, 'C'}})},
      {"no diagram species at the point", 61, {0.0, 0.0}, row_cells(61, {})},
  };
  for (const RowCase& c : cases) {
    // Buffers sized for the widest diagram. The row is not terminated, so only its first width
    // characters are compared.
    char row[max_diagram_width];
    float fractions[max_diagram_species];
    fill_diagram_row(c.width, static_cast<int>(c.amounts.size()), c.amounts.data(), row, fractions);
    EXPECT_EQ(std::string(row, c.width), c.row) << c.what;
  }
}

// The fractions must equal, bit for bit, the float quotients by the float total 4.1f, not the
// double ones.
TEST(DistributionDiagram, FractionsInSinglePrecision) {
  char row[max_diagram_width];
  float fractions[max_diagram_species];
  const double amounts[3] = {1.0, 3.0, 0.1};
  fill_diagram_row(61, 3, amounts, row, fractions);
  const float total = 4.1f;
  EXPECT_EQ(fractions[0], 1.0f / total);
  EXPECT_EQ(fractions[1], 3.0f / total);
  EXPECT_EQ(fractions[2], 0.1f / total);
  // A zero total must leave zero fractions for every species.
  const double nothing[2] = {0.0, 0.0};
  fill_diagram_row(61, 2, nothing, row, fractions);
  EXPECT_EQ(fractions[0], 0.0f);
  EXPECT_EQ(fractions[1], 0.0f);
}

// Metal M (species 1) and ligand L (species 2) with ML and ML2.  At point 1
// a quarter of the metal is free, half in ML, a quarter in ML2; at point 2
// the ligand is gone and all the metal is free.
class SetReportTest : public ReportFixture {
 protected:
  // Gives every point M free at 0.25e-3. Odd points have L free at 1e-3: ML = 2000·0.25e-3·1e-3 =
  // 0.5e-3 and ML2 = 1e6·0.25e-3·1e-6 = 0.25e-3. Of the 1e-3 total metal, that is 0.25 free, 0.5
  // ML and 0.25 ML2. pC(1) = −log10(0.25e-3) = 3.6021.
  void metal_ligand_set(int volumetric, int points, std::vector<int> curve_ends = {}) {
    build_set(2, volumetric, 0, points, std::move(curve_ends));
    set_species({1, 2, 3, 4}, {"M", "L", "ML", "ML2"}, {{1.0, 1.0}, {1.0, 2.0}},
                {std::log(2000.0), std::log(1e6)});
    for (int p = 1; p <= points; ++p) {
      point(p, 1) = std::log(0.25e-3);
      // Even points get 1e-30 free ligand, so nearly all the metal stays free there.
      point(p, 2) = p % 2 == 1 ? std::log(1e-3) : std::log(1e-30);
    }
  }
  // A diagram of component 1's total over species M, ML and ML2, drawn as letters A, B and C.
  void metal_diagram() {
    d.diagram_species = 1;
    d.diagram.count = 3;
    const int species[3] = {1, 3, 4};
    for (int m = 0; m < 3; ++m) {
      d.diagram.species[m] = species[m];
      d.diagram.multiplier[m] = 1;
    }
  }
  static std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
};

// Tick marks on every other cell of a 21-cell diagram, which starts in column 21.
const std::string g_tick21 = sp(20) + "+ + + + + + + + + + +";
const std::string g_border21 = sp(20) + std::string(21, '+');

// Width 25 selects 21 cells. In row 1, A (0.25) and C (0.25) share cell 6, where C wins; B (0.5)
// sits on the middle cell 11. In row 2, A (1.0) replaces the right border.
TEST_F(SetReportTest, DiagramWithoutTableFollowsTheSetBox) {
  metal_ligand_set(0, 2);
  metal_diagram();
  d.diagram_width = 25.0;
  d.report_option = 1;
  ASSERT_EQ(report_set(d), 0);
  const std::vector<std::string> diagram = {
      "",
      sp(40) + "D I S T R I B U T I O N   D I A G R A M",
      "",
      sp(50) + "FRACTION OF TOTAL( 1)",
      "",
      sp(50) + "**A** SPEC( 1) M       ",
      sp(50) + "**B** SPEC( 3) ML      ",
      sp(50) + "**C** SPEC( 4) ML2     ",
      "",
      sp(20) + "0        0.5        1",
      g_tick21,
      "+  NO.   PC( 1)",
      g_border21,
      "    1    3.6021     +    C    B         +",
      "    2    3.6021     +         +         A",
      g_border21,
      g_tick21,
      "",
  };
  EXPECT_EQ(records(), concat({g_set_box, diagram, g_eject}));
}

TEST_F(SetReportTest, DiagramFreeOutputShowsSinglePrecisionFractions) {
  metal_ligand_set(0, 1);
  metal_diagram();
  free_output_flag = 1;
  d.report_option = 1;
  ASSERT_EQ(report_set(d), 0);
  auto r = records();
  // The free output follows an 80-'#' banner; the offsets below are records counted from its
  // title.
  int title = find_record(r, "#" + sp(9) + "Free Output of the Distribution Diagram in Set  1, Curve  1:" +
                                 sp(9) + "#");
  ASSERT_GT(title, 0);
  EXPECT_EQ(r[title - 2], "");
  EXPECT_EQ(r[title - 1], std::string(80, '#'));
  EXPECT_EQ(r[title + 2], " Ratio of" + sp(8) + "  M       " + sp(3) + "  ML      " + sp(3) +
                              "  ML2     ");
  EXPECT_EQ(r[title + 3], "   No.   pC( 1)    spec( 1)     spec( 3)     spec( 4)   ");
  // The fractions of odd point 1 traced in metal_ligand_set, printed to five decimals.
  EXPECT_EQ(r[title + 4], "    1    3.6021   0.25000      0.50000      0.25000    ");
  EXPECT_EQ(r[title + 6], "#" + sp(30) + "End of Free Output" + sp(30) + "#");
  EXPECT_EQ(r[title + 8], "");  // closing the diagram
}

// Nine species. The first block prints eight columns, then a "1" page eject, then a second block
// with species 9. Complexes C3–C8 have zero coefficients and zero ln β, so each comes out as 1.0.
// ML2 = 1e7·1e-3·(1e-2)² = 1.0, and pC(1) = 3.0000.
TEST_F(SetReportTest, ConcentrationTablePagesBlocksOfEight) {
  build_set(2, 0, 0, 1);
  std::vector<int> numbers = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<std::string> names = {"M", "L", "C3", "C4", "C5", "C6", "C7", "C8", "ML2"};
  std::vector<std::vector<double>> coefficients(7, {0.0, 0.0});
  std::vector<double> ln_beta(7, 0.0);
  coefficients[6] = {1.0, 2.0};
  ln_beta[6] = std::log(1e7);
  set_species(numbers, names, coefficients, ln_beta);
  point(1, 1) = std::log(1e-3);
  point(1, 2) = std::log(1e-2);
  d.report_option = 3;
  ASSERT_EQ(report_set(d), 0);
  auto r = records();
  std::string first_names = sp(17);
  for (int j = 0; j < 8; ++j) {
    // Each name is padded or cut to eight characters. Three blanks separate the columns, with none
    // after the eighth.
    first_names += "  " + (names[j] + sp(8)).substr(0, 8) + (j < 7 ? sp(3) : "");
  }
  const std::vector<std::string> table = {
      "",
      "",
      sp(41) + "C O N C E N T R A T I O N S",
      "",
      "",
      first_names,
      "   NO.   PC( 1)    SPEC( 1)     SPEC( 2)     SPEC( 3)     SPEC( 4)     SPEC( 5)  "
      "   SPEC( 6)     SPEC( 7)     SPEC( 8)   ",
      "",
      "    1    3.0000   1.00000E-03  1.00000E-02   1.0000       1.0000       1.0000   "
      "    1.0000       1.0000       1.0000    ",
      "",
      "1",
      "",
      "",
      sp(17) + "  ML2     ",
      "   NO.   PC( 1)    SPEC( 9)   ",
      "",
      "    1    3.0000    1.0000    ",
  };
  EXPECT_EQ(r, concat({g_set_box, table, g_eject}));
}

TEST_F(SetReportTest, CurvesOfAVolumetricSet) {
  // Curve ends {2, 4} split the four points into curves 1–2 and 3–4.
  metal_ligand_set(1, 4, {2, 4});
  free_output_flag = 1;
  d.report_option = 3;
  ASSERT_EQ(report_set(d), 0);
  auto r = records();
  int curve1 = find_record(r, sp(17) + "*  CURVE  1   *");
  int curve2 = find_record(r, sp(17) + "*  CURVE  2   *");
  // Record 4 is the first record after the four of the set box.
  ASSERT_EQ(curve1, 4);
  ASSERT_GT(curve2, curve1);
  EXPECT_EQ(r[curve2 - 2], "");
  EXPECT_EQ(r[curve2 - 1], "1");
  // The rows of the second curve carry the set's point numbers.
  EXPECT_EQ(count_prefix(r, "    3    3.6021"), 2);  // table and free output
  // Point 1 likewise appears once in the table and once in the free output.
  EXPECT_EQ(count_prefix(r, "    1    3.6021"), 2);
  EXPECT_GE(find_record(r, "#" + sp(6) +
                               "Free Output of the Calculated Concentrations in Set  1, Curve  2:" +
                               sp(7) + "#"),
            curve2);
  EXPECT_EQ(count_prefix(r, sp(17) + "*  CURVE"), 2);
}

TEST_F(SetReportTest, SetWithoutCurvesIsOneCurve) {
  metal_ligand_set(0, 3);
  free_output_flag = 1;
  d.report_option = 2;
  ASSERT_EQ(report_set(d), 0);
  auto r = records();
  EXPECT_EQ(count_prefix(r, sp(17) + "*  CURVE"), 0);
  // Without curve boxes, the only records starting with "1" are the set box and one page eject.
  EXPECT_EQ(count_prefix(r, "1"), 2);  // the set box and the page after the table
  EXPECT_GE(find_record(r, "#" + sp(6) +
                               "Free Output of the Calculated Concentrations in Set  1, Curve  1:" +
                               sp(7) + "#"),
            0);
  EXPECT_EQ(count_prefix(r, "    3    3.6021"), 2);
}

struct EjectCase {
  const char* what;
  int report_option;
  int diagram_count;
  bool residual_column;
  // The set box's "1" is not counted here; the test subtracts it.
  int page_ejects;  // records "1" after the set box
};

// Page ejects of one curve: before the diagram after a table, at the start
// of the residual block after a table or a diagram list, and after all of them.
TEST_F(SetReportTest, PageEjectsOfACurve) {
  // Option 4 with a single-entry list draws no diagram but still ejects a page. Option 1 with no
  // diagram and no residual columns writes no eject.
  const EjectCase cases[] = {
      {"nothing selected", 4, 0, false, 0},
      {"table only", 3, 0, false, 1},
      {"single-entry diagram list: no diagram, still a page", 4, 1, false, 1},
      {"diagram only", 1, 3, false, 1},
      {"residuals only", 1, 0, true, 1},
      {"table, diagram and residuals", 2, 3, true, 3},
      {"diagram and residuals", 1, 3, true, 2},
      {"residual blocks without columns", 1, 0, false, 0},
  };
  for (const EjectCase& c : cases) {
    // Reset so that records() holds only this case's output.
    restart();
    metal_ligand_set(0, 1);
    if (c.diagram_count > 0) metal_diagram();
    // Overrides the count of three set by metal_diagram, so a count of 1 keeps the species but
    // lists only one.
    d.diagram.count = c.diagram_count;
    d.report_option = c.report_option;
    // A fitted total with given deviations and a calculated array, so the residual block gets a
    // column.
    if (c.residual_column) {
      set_deviations(0.01, 0.02);
      d.total_flag = 1;
      d.calculated = alloc_real(1);
    }
    ASSERT_EQ(report_set(d), 0) << c.what;
    auto r = records();
    EXPECT_EQ(count_prefix(r, "1") - 1, c.page_ejects) << c.what;
    EXPECT_EQ(count_prefix(r, sp(40) + "D I S T R I B"), c.diagram_count > 1 ? 1 : 0) << c.what;
  }
}

TEST_F(SetReportTest, SetDataOutsideThePoolsPrintNothing) {
  metal_ligand_set(1, 4, {2, 4});
  d.report_option = 3;
  // A point start three places before the end of the real pool must make report_set fail with
  // status 1.
  int_pool[set_point_start] = real_capacity - 3;
  EXPECT_EQ(report_set(d), 1);
  // Restores a valid point start, so the second failure comes from the species list at the integer
  // capacity alone.
  int_pool[set_point_start] = 1;
  d.species_list = int_capacity;
  // Neither failure may write any record.
  EXPECT_EQ(report_set(d), 1);
  EXPECT_TRUE(records().empty());
}

TEST_F(SetReportTest, CurveEndsAreKeptWithinTheSet) {
  // Curve 2's end of 2 is raised to curve 1's end of 3, and curve 3's end of 9 is cut to the four
  // points.
  metal_ligand_set(1, 4, {3, 2, 9});
  EXPECT_EQ(curve_last_point(d, 1), 3);
  EXPECT_EQ(curve_last_point(d, 2), 3);  // a curve never runs backwards
  EXPECT_EQ(curve_last_point(d, 3), 4);  // nor beyond the set's points
}

}  // namespace
}  // namespace zeltran
