// Report blocks of the molar absorptivities, compared record by record.
#include "photometry/absorptivity_report.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "input/storage.h"
#include "photometry/absorptivities.h"
#include "photometry/absorptivity_fixture.h"

namespace zeltran::testing {
namespace {

using Lines = std::vector<std::string>;

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Spectrum-plot field of 28 positions with `mark` at `position` (1-based).
std::string field(int position, char mark) {
  std::string out(28, ' ');
  out[position - 1] = mark;
  return out + "!";
}

// A table row: the label field, then each value behind one blank.
std::string row(const std::string& label, std::initializer_list<const char*> values) {
  std::string out = label;
  for (const char* value : values) out += std::string(" ") + value;
  return out;
}

// One species of a deviation row: absorptivity, deviation, correlation.
std::string cell(const char* eps, const char* deviation, const char* correlation) {
  return std::string("  ") + eps + deviation + "*" + correlation;
}

const std::string heading = "       MOLAR ABSORPTIVITIES OF COLOURED SPECIES";
const std::string dashes = repeat("-", 28) + "!";

class AbsorptivityReportTest : public AbsorptivityFixture {};

// Pass 0 with only known spectra lists all ten species, nine to a block.
TEST_F(AbsorptivityReportTest, KnownSpectraInBlocksOfNine) {
  // Two wavelengths, ten coloured species with none estimated, no refined parameters, and one set
  // of three points with SD(ABS) 0.01.
  carve(2, 10, 0, 0, {{3, 0.01, {}}});
  for (int k = 1; k <= 10; ++k) {
    eps(1, k) = 100.0 * k + 0.5;
    eps(2, k) = 1000.0 * k;
  }
  // A zero, a negative value and a large value at the second wavelength exercise the number
  // formats: the expected row shows them as "  0.0000    ", " -12.250    " and the exponent form "
  // 1.50000E+05".
  eps(2, 1) = 0.0;
  eps(2, 2) = -12.25;
  eps(2, 3) = 1.5e5;
  iteration_state = 0;
  // With no estimated species the known spectra must come back as given, and the next check
  // samples one of them.
  ASSERT_EQ(estimate_absorptivities(a), absorptivity_ok);
  EXPECT_EQ(eps(1, 1), 100.5);

  // The carve names each species "S" plus three digits plus "AQ", and coloured species k is
  // species 10 + k, so the first block opens with S011AQ and SPEC(11) and gains one column for
  // each of species 12 to 19.
  std::string names = "  NO. S011AQ  ", species = " ABS. SPEC(11)";
  for (int s = 12; s <= 19; ++s) {
    names += "     S0" + std::to_string(s) + "AQ  ";
    species += "     SPEC(" + std::to_string(s) + ")";
  }
  // Two blank lines separate blocks: the tenth species, S020AQ, starts a second block of its own.
  // The labels 410 and 420 come from label(j) = 400 + 10j.
  const Lines expected = {
      "", heading, "", "", names, species,
      row(" 410", {"  100.50    ", "  200.50    ", "  300.50    ", "  400.50    ", "  500.50    ",
                   "  600.50    ", "  700.50    ", "  800.50    ", "  900.50    "}),
      row(" 420", {"  0.0000    ", " -12.250    ", " 1.50000E+05", "  4000.0    ", "  5000.0    ",
                   "  6000.0    ", "  7000.0    ", "  8000.0    ", "  9000.0    "}),
      "", "", "  NO. S020AQ  ", " ABS. SPEC(20)",
      row(" 410", {"  1000.5    "}),
      row(" 420", {"  10000.    "}),
  };
  // report_lines also reopens the capture, so only the records of this call are compared.
  EXPECT_EQ(report_lines(), expected);
}

// Five estimated species: a block of four and a block of one, each with its
// spectrum plot (five wavelengths).  Column 2 has nothing above zero: its
// maximum prints as zero and its points sit at the first position, "*" when
// they round there, "-" below; every largest value is drawn under the "M".
TEST_F(AbsorptivityReportTest, DeviationsInBlocksOfFourWithSpectra) {
  // Five wavelengths, five coloured species with all of them estimated, no refined parameters, and
  // one set of one point.
  carve(5, 5, 5, 0, {{1, 0.01, {}}});
  // Each row holds one species' spectrum over the five wavelengths, because the loop below reads
  // values[k - 1][j - 1].
  const double values[5][5] = {
      {0.0, 100.0, 200.0, 270.0, 130.0},
      {0.0, -0.01, -10.0, 0.0, -1.0},
      {1.0, 2.0, 3.0, 4.0, 5.4},
      {0.0, 40000.0, 25000.0, 75000.0, 100000.0},
      {2.0, 4.0, 6.0, 8.0, 10.0},
  };
  // Every deviation is 12 and every correlation 0.5, except the two cells changed just below, so
  // any other cell in the expected table that differs points at the column layout.
  for (int k = 1; k <= 5; ++k) {
    for (int j = 1; j <= 5; ++j) {
      eps(j, k) = values[k - 1][j - 1];
      sdeps(j, k) = 12.0;
      mc(j, k) = 0.5;
    }
  }
  // A small deviation switches to exponent form, " 1.25E-02", while 12 prints as "  12.    ".
  sdeps(1, 2) = 0.0125;
  // This single correlation of 0.25 must appear in the first cell of row 420 and nowhere else.
  mc(2, 1) = 0.25;
  // The table is written directly, without an estimation pass, so it shows exactly the values set
  // here.
  write_absorptivity_deviations(a);

  const char* sd = "  12.    ";
  // The plot positions follow 1 + round(27 * value / column maximum). For example, 100 of 270
  // gives 1 + 10 = 11, 40000 of 1E5 gives 1 + round(10.8) = 12, and each maximum lands at 28.
  const Lines expected = {
      "", heading, "", "",
      "  NO.    S011AQ     STANDARD MULT.    S012AQ     STANDARD MULT."
      "    S013AQ     STANDARD MULT.    S014AQ     STANDARD MULT.",
      " ABS.    SPEC(11)  DEVIATION CORR.    SPEC(12)  DEVIATION CORR.    SPEC(13)  DEVIATION CORR."
      "    SPEC(14)  DEVIATION CORR.",
      " 410 " + cell("  0.0000    ", sd, " 0.50") + cell("  0.0000    ", " 1.25E-02", " 0.50") +
          cell("  1.0000    ", sd, " 0.50") + cell("  0.0000    ", sd, " 0.50"),
      " 420 " + cell("  100.00    ", sd, " 0.25") + cell("-1.00000E-02", sd, " 0.50") +
          cell("  2.0000    ", sd, " 0.50") + cell("  40000.    ", sd, " 0.50"),
      " 430 " + cell("  200.00    ", sd, " 0.50") + cell(" -10.000    ", sd, " 0.50") +
          cell("  3.0000    ", sd, " 0.50") + cell("  25000.    ", sd, " 0.50"),
      " 440 " + cell("  270.00    ", sd, " 0.50") + cell("  0.0000    ", sd, " 0.50") +
          cell("  4.0000    ", sd, " 0.50") + cell("  75000.    ", sd, " 0.50"),
      " 450 " + cell("  130.00    ", sd, " 0.50") + cell(" -1.0000    ", sd, " 0.50") +
          cell("  5.4000    ", sd, " 0.50") + cell(" 1.00000E+05", sd, " 0.50"),
      "",
      " NO.!0     MAX=  270.00         M!0     MAX=  0.0000         M!0     MAX=  5.4000         M!"
      "0     MAX= 1.00000E+05     M!",
      "    !" + repeat(dashes, 4),
      " 410!" + field(1, '*') + field(1, '*') + field(6, '*') + field(1, '*'),
      " 420!" + field(11, '*') + field(1, '*') + field(11, '*') + field(12, '*'),
      " 430!" + field(21, '*') + field(1, '-') + field(16, '*') + field(8, '*'),
      " 440!" + field(28, '*') + field(1, '*') + field(21, '*') + field(21, '*'),
      " 450!" + field(14, '*') + field(1, '-') + field(28, '*') + field(28, '*'),
      "    !" + repeat(dashes, 4),
      "", "", "  NO.    S015AQ     STANDARD MULT.", " ABS.    SPEC(15)  DEVIATION CORR.",
      " 410 " + cell("  2.0000    ", sd, " 0.50"),
      " 420 " + cell("  4.0000    ", sd, " 0.50"),
      " 430 " + cell("  6.0000    ", sd, " 0.50"),
      " 440 " + cell("  8.0000    ", sd, " 0.50"),
      " 450 " + cell("  10.000    ", sd, " 0.50"),
      "", " NO.!0     MAX=  10.000         M!", "    !" + dashes,
      " 410!" + field(6, '*'), " 420!" + field(12, '*'), " 430!" + field(17, '*'),
      " 440!" + field(23, '*'), " 450!" + field(28, '*'),
      "    !" + dashes,
  };
  EXPECT_EQ(report_lines(), expected);
}

// With up to four wavelengths there is no plot; the free output follows the
// table only after a key-97 card and lists the known species too.
TEST_F(AbsorptivityReportTest, FreeOutputListsEveryColouredSpecies) {
  // The free-output banner is 80 characters wide, and its framed text lines are padded to the same
  // width.
  const std::string hashes(80, '#');
  const Lines table = {
      "", heading, "", "",
      "  NO.    S011AQ     STANDARD MULT.    S012AQ     STANDARD MULT.",
      " ABS.    SPEC(11)  DEVIATION CORR.    SPEC(12)  DEVIATION CORR.",
      " 410 " + cell("  1.5000    ", "  12.    ", " 0.50") + cell("  250.00    ", "  12.    ", " 0.50"),
      " 420 " + cell("  2.5000    ", "  12.    ", " 0.50") + cell("  350.00    ", "  12.    ", " 0.50"),
  };
  const Lines free_output = {
      "",
      hashes,
      "#" + std::string(20, ' ') + "Free Output of the Molar Absorbances:" + std::string(21, ' ') + "#",
      hashes,
      " Mol. S011AQ       S012AQ       S013AQ  ",
      " Abs. spec(11)     spec(12)     spec(13)",
      row(" 410", {"  1.5000    ", "  250.00    ", " -3.0000    "}),
      row(" 420", {"  2.5000    ", "  350.00    ", " 1.20000E+05"}),
      hashes,
      "#" + std::string(30, ' ') + "End of Free Output" + std::string(30, ' ') + "#",
      hashes,
  };
  // Both rounds build the same table, and only the free output after it depends on the flag.
  for (int flag : {0, 1}) {
    SCOPED_TRACE(flag);
    // Resetting the global state and carving again gives the second round the same pools and
    // settings as the first.
    reset_global_state(1);
    // Two wavelengths and three coloured species, of which only the first two are estimated;
    // species 13 keeps a known spectrum.
    carve(2, 3, 2, 0, {{1, 0.01, {}}});
    // Here each row is one wavelength across the three species, the transpose of the previous
    // test's layout.
    const double values[2][3] = {{1.5, 250.0, -3.0}, {2.5, 350.0, 1.2e5}};
    for (int j = 1; j <= 2; ++j) {
      for (int k = 1; k <= 3; ++k) eps(j, k) = values[j - 1][k - 1];
      // Only the two estimated species receive deviations and correlations, so the table has two
      // species columns while the free output lists all three.
      for (int k = 1; k <= 2; ++k) {
        sdeps(j, k) = 12.0;
        mc(j, k) = 0.5;
      }
    }
    free_output_flag = flag;
    write_absorptivity_deviations(a);
    Lines expected = table;
    // The free output is appended only when the flag is nonzero.
    if (flag != 0) expected.insert(expected.end(), free_output.begin(), free_output.end());
    EXPECT_EQ(report_lines(), expected);
  }
}

}  // namespace
}  // namespace zeltran::testing
