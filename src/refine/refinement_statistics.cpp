// Refinement statistics and correlation report (see refinement_statistics.h).
//
// Reads RL, FLAG, A, LGB, NAME and the factorised normal matrix H; writes
// DIAG, DX, the correlation matrix C and the marker words of the work array.
#include "refine/refinement_statistics.h"

#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

#include "format/formatted_records.h"
#include "input/storage.h"
#include "solver/cholesky.h"

namespace zeltran {
namespace {

// The format strings use Fortran edit descriptors. "1H+" as carriage control overprints the line
// just written, so markers and correlation columns land on the constant line printed before them.
constexpr std::string_view page_format = "(/ 1H1)";
constexpr std::string_view empty_line_format = "(1X)";
constexpr std::string_view standard_heading =
    "(15X,16HSTANDARD        ,27X,A1,24HCORRELATION COEFFICIENTS)";
constexpr std::string_view column_heading =
    "(46H NO. LG(BETA) DEVIATION FORMULA  COMPOSITION  ,12X,A1,"
    "53HLOWER: TOTAL    *DIAGONAL: MULTIPLE    UPPER: PARTIAL)";
constexpr std::string_view column_numbers_format = "(57X,10I6)";
constexpr std::string_view refined_format = "(1X,I2,F10.4,1X,1PG9.2,1X,2A4,2H (,8I3)";
constexpr std::string_view refined_long_format =
    "(1X,I2,F10.4,1X,1PG9.2,2X,2A4,1X,29I3,(33X,29I3))";
constexpr std::string_view fixed_format = "(1X,I2,F10.4,11X,2A4,2H (,8I3)";
constexpr std::string_view fixed_long_format = "(1X,I2,F10.4,12X,2A4,1X,29I3,(33X,29I3))";
constexpr std::string_view bracket_format = "(1H+,34X,8(2X,A1))";
constexpr std::string_view marked_row_format = "(1H+,34X,8(2X,A1),10(F5.2,A1))";
constexpr std::string_view plain_row_format = "(1H+,34X,8(2X,A1),10(F5.2,1X))";
constexpr std::string_view block_heading_format = "(/31H NO.   CORRELATION COEFFICIENTS /5X,19I6)";
constexpr std::string_view block_row_format = "(1X,I2,4X,19(F5.2,1X))";
constexpr std::string_view block_marker_format = "(1H+,6X,19(5X,A1))";

// Marker words: one character, left-justified in an integer word.
constexpr std::int32_t marker_blank = ' ';
constexpr std::int32_t marker_close = ')';
constexpr std::int32_t marker_star = '*';
// These are the columns per trailing correlation block, the most correlation columns printed
// beside the constants, and the most components that fit the bracketed 8I3 composition field.
constexpr int block_width = 19;
constexpr int beside_limit = 10;
constexpr int bracket_limit = 8;

// Any marker word other than star or close prints as a blank.
Text marker_text(std::int32_t marker) {
  if (marker == marker_star) return Text{"*", 1};
  if (marker == marker_close) return Text{")", 1};
  return Text{" ", 1};
}

// Element (i, j) of an NP x NP matrix at real position `pos`.
double& element(int pos, int np, int i, int j) { return real_pool[pos + (j - 1) * np + i - 1]; }
// This is 1-based element k of a vector at `pos`; k = 1 is real_pool[pos]. For `element`, with np
// = 3, (2, 3) lies at pos + 2*3 + 1 = pos + 7.
double& entry(int pos, int k) { return real_pool[pos + k - 1]; }

// A solve of N x = e_j gives column j of N^-1.
void unit_vector(int dx, int np, int j) {
  for (int k = 1; k <= np; ++k) entry(dx, k) = 0.0;
  entry(dx, j) = 1.0;
}

// Correlation columns printed beside the constants.
int columns_beside(int np, int nc, int suppress) {
  // This is min(NP, 10), or zero when the composition is too long for the bracketed format, the
  // correlations are suppressed or only one constant is refined. With NP = 12 and NC = 3, 10
  // columns go beside and columns 11 and 12 go into a block.
  int k = np < beside_limit ? np : beside_limit;
  if (nc > bracket_limit || suppress != 0 || k < 2) return 0;
  return k;
}

// Standard deviation of constant k in lg units.
double standard_deviation(int np, int k, int h, int dx, int suppress) {
  // With correlations suppressed there is no C and no stored factor, so each factor is recomputed
  // from H. Otherwise DX(k) was filled by compute_correlations or, for NP = 1, by the caller.
  // Dividing by ln 10 gives lg units.
  double d = (np >= 2 && suppress != 0) ? deviation_factor(np, k, h, dx) : entry(dx, k);
  return fitting_sum * d / ln10;
}

// Composition markers: blank, and ")" after the last component's number.
void write_bracket_markers(int nc, int count) {
  // With count = 8 and NC < 8, the blanks after ")" fill the eight composition slots, so the
  // correlation columns that follow line up.
  for (int i = 1; i <= count; ++i) write_item(marker_text(i == nc ? marker_close : marker_blank));
}

// The ")" closing the composition of a line without correlation columns.
void write_composition_bracket(int nc) {
  begin_write(output_unit, bracket_format);
  write_bracket_markers(nc, nc);
  end_write();
}

// With beside columns, each heading gets a blank A1 item, and the column numbers are the species
// numbers from RL. Otherwise the headings take no item and an empty line stands for the numbers.
void write_headings(int beside, int rl) {
  if (beside > 0) {
    write_formatted(output_unit, standard_heading, Text{" ", 1});
    write_formatted(output_unit, column_heading, Text{" ", 1});
    write_formatted(output_unit, column_numbers_format,
                    std::span<const std::int32_t>(&int_pool[rl], static_cast<std::size_t>(beside)));
  } else {
    write_formatted(output_unit, standard_heading);
    write_formatted(output_unit, column_heading);
    write_formatted(output_unit, empty_line_format);
  }
}

// Column s of A(NC, NS) gives the NC coefficients of species s; name_word picks word 1 or 2 of
// NAME(2, NS).
std::span<const std::int32_t> composition(int a, int nc, int s) {
  return std::span<const std::int32_t>(&int_pool[a + (s - 1) * nc], static_cast<std::size_t>(nc));
}
TextWord name_word(int name, int word, int s) {
  return real_word_text(real_pool[name + 2 * (s - 1) + word - 1]);
}

// The correlation coefficients of row k beside its constant; the "*" marks
// the diagonal element and moves one column right with every row.
void write_beside_row(int k, int np, int nc, int beside, int c, int work) {
  // Rows past the beside columns have their diagonal outside them, so no markers are printed.
  if (k > beside) {
    begin_write(output_unit, plain_row_format);
    write_bracket_markers(nc, bracket_limit);
    for (int i = 1; i <= beside; ++i) write_item(element(c, np, k, i));
    end_write();
    return;
  }
  begin_write(output_unit, marked_row_format);
  write_bracket_markers(nc, bracket_limit);
  for (int i = 1; i <= beside; ++i) {
    write_item(element(c, np, k, i));
    write_item(marker_text(int_pool[work + i - 1]));
  }
  end_write();
  // This moves the star one column right for the next row. For example, the markers "* " before
  // row 1 become " *" before row 2.
  int_pool[work + k - 1] = marker_blank;
  int_pool[work + k] = marker_star;
}

void write_refined_constants(int rl, int a, int work, int nc, int suppress, int h, int c, int dx,
                             int lgb, int name, int beside) {
  const int np = refined_count;
  if (beside > 0) {
    // The star starts behind column 1, the diagonal of row 1.
    int_pool[work] = marker_star;
    for (int i = 2; i <= beside; ++i) int_pool[work + i - 1] = marker_blank;
  }
  for (int k = 1; k <= np; ++k) {
    const int s = int_pool[rl + k - 1];
    const double sd = standard_deviation(np, k, h, dx, suppress);
    if (beside == 0) {
      write_constant_line(s, sd, a, nc, lgb, name);
      continue;
    }
    // Beside columns imply NC <= 8, so the short format is used; its ")" comes from the
    // overprinted row.
    write_formatted(output_unit, refined_format, s, entry(lgb, s), sd, name_word(name, 1, s),
                    name_word(name, 2, s), composition(a, nc, s));
    write_beside_row(k, np, nc, beside, c, work);
  }
}

// Columns first..last of the whole matrix, every row, with the "*" behind
// the diagonal element of the rows that belong to the block.
void write_block(int rl, int work, int c, int np, int first, int last) {
  write_formatted(output_unit, block_heading_format,
                  std::span<const std::int32_t>(&int_pool[rl + first - 1],
                                                static_cast<std::size_t>(last - first + 1)));
  // The markers are reset for each block, with the star behind the block's first column, the
  // diagonal of row `first`.
  int_pool[work] = marker_star;
  for (int i = 2; i <= block_width; ++i) int_pool[work + i - 1] = marker_blank;
  int n = 1;
  for (int k = 1; k <= np; ++k) {
    begin_write(output_unit, block_row_format);
    write_item(int_pool[rl + k - 1]);
    for (int i = first; i <= last; ++i) write_item(element(c, np, k, i));
    end_write();
    // Rows outside first..last have their diagonal in another block, so no marker line follows.
    if (k < first || k > last) continue;
    begin_write(output_unit, block_marker_format);
    for (int i = 1; i <= block_width; ++i) write_item(marker_text(int_pool[work + i - 1]));
    end_write();
    // The last column of a full block has no right neighbour: the marker
    // words end with the block.
    int_pool[work + n - 1] = marker_blank;
    if (n < block_width) int_pool[work + n] = marker_star;
    ++n;
  }
}

}  // namespace

void write_constant_line(int s, double value, int a, int nc, int lgb, int name) {
  // For NC <= 8 the composition sits in brackets with ")" overprinted by a second record. Longer
  // compositions run 29 numbers a line without brackets.
  std::string_view format = nc <= bracket_limit ? refined_format : refined_long_format;
  write_formatted(output_unit, format, s, entry(lgb, s), value, name_word(name, 1, s),
                  name_word(name, 2, s), composition(a, nc, s));
  if (nc <= bracket_limit) write_composition_bracket(nc);
}

void write_fixed_species(int flag, int a, int nc, int lgb, int name) {
  // Only non-component species with code 0 are listed; refined and negative codes are skipped.
  for (int s = nc + 1; s <= species_count; ++s) {
    if (int_pool[flag + s - 1] != 0) continue;
    std::string_view format = nc <= bracket_limit ? fixed_format : fixed_long_format;
    write_formatted(output_unit, format, s, entry(lgb, s), name_word(name, 1, s),
                    name_word(name, 2, s), composition(a, nc, s));
    if (nc <= bracket_limit) write_composition_bracket(nc);
  }
}

void compute_correlations(int np, int h, int c, int diag, int dx) {
  // Each solve writes column j of N^-1 into C, so after the loop C holds the whole inverse.
  for (int j = 1; j <= np; ++j) {
    unit_vector(dx, np, j);
    cholesky_solve(&real_pool[h], np, np, &element(c, np, 1, j), &real_pool[dx]);
  }
  for (int j = 1; j <= np; ++j) {
    const double inverse_jj = element(c, np, j, j);
    entry(dx, j) = std::sqrt(inverse_jj);
    // N(j,j) (N^-1)(j,j) >= 1 holds exactly; rounding can push an
    // uncorrelated constant just below 1, whose coefficient is then 0.
    double share = 1.0 - 1.0 / (entry(diag, j) * inverse_jj);
    if (share < 0.0) share = 0.0;
    // For example, with N(j, j) = 4 and (N^-1)(j, j) = 0.5, the share is 1 - 1/2 = 0.5 and the
    // coefficient is about 0.707.
    element(c, np, j, j) = std::sqrt(share);
    // DIAG(j) must be rooted before the inner loop, which uses it for the partial coefficients.
    // DIAG(i), i < j, was rooted in earlier passes.
    entry(diag, j) = std::sqrt(entry(diag, j));
    for (int i = 1; i < j; ++i) {
      // This reads the inverse at C(i, j) before the next line overwrites it with the partial
      // coefficient, so the two lines must stay in this order.
      element(c, np, j, i) = element(c, np, i, j) / (entry(dx, j) * entry(dx, i));
      // N(j, i) comes from the strict lower triangle of H, which the factor leaves untouched.
      element(c, np, i, j) = -element(h, np, j, i) / (entry(diag, i) * entry(diag, j));
    }
  }
}

double deviation_factor(int np, int k, int h, int dx) {
  unit_vector(dx, np, k);
  // The solve is in place in DX, so every value DX held is lost.
  cholesky_solve(&real_pool[h], np, np, &real_pool[dx], &real_pool[dx]);
  return std::sqrt(entry(dx, k));
}

void print_refinement_statistics(int rl, int flag, int a, int work, int nc,
                                 int suppress_correlations, int h, int c, int diag, int dx,
                                 int lgb, int name) {
  const int np = refined_count;
  write_formatted(output_unit, page_format);
  write_formatted(output_unit, main_iteration_banner);
  write_formatted(output_unit, empty_line_format);
  const int beside = columns_beside(np, nc, suppress_correlations);
  const bool matrix = np >= 2 && suppress_correlations == 0;
  // This runs before any line is printed, since the constant lines need DX and the beside columns
  // need C.
  if (matrix) compute_correlations(np, h, c, diag, dx);
  // For a single constant, N is a scalar and its deviation factor is 1/sqrt(N(1, 1)).
  if (np == 1) entry(dx, 1) = 1.0 / std::sqrt(entry(diag, 1));
  write_headings(beside, rl);
  write_refined_constants(rl, a, work, nc, suppress_correlations, h, c, dx, lgb, name, beside);
  write_fixed_species(flag, a, nc, lgb, name);
  if (!matrix) return;
  // Columns not printed beside the constants follow in blocks of 19. With NP = 30 and 10 beside,
  // the blocks are 11..29 and 30..30. When none are beside, the blocks start at column 1.
  for (int done = beside; done < np;) {
    const int first = done + 1;
    const int last = done + block_width < np ? done + block_width : np;
    write_block(rl, work, c, np, first, last);
    done = last;
  }
}

}  // namespace zeltran
