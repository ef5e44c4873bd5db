// The set report skeleton: the order of the blocks of each curve and the
// conditions that select them.
#include "reports/set_report.h"

#include "input/storage.h"
#include "reports/absorbance_residuals.h"
#include "reports/concentration_table.h"
#include "reports/distribution_diagram.h"
#include "reports/residual_report.h"

namespace zeltran {

namespace {

// The choices are fixed once per set from the report options and the diagram list, and reused for
// every curve.
struct CurveChoice {
  bool table;      // concentration table selected
  bool residuals;  // residual blocks selected
  bool diagram;    // the diagram list is not empty (a page follows it)
};

void report_curve(const SetReportData& d, const CurveChoice& choice,
                  const ResidualColumns& columns, int curve, int first, int last) {
  // Each curve after the first starts on a new page.
  if (curve > 1) write_formatted(output_unit, "(/ 1H1)");
  if (set_word(d, set_volumetric) == 1) {
    write_formatted(output_unit, "(17X,8H*  CURVE,I3,3X,1H*/17X,5(3H***))", curve);
  }
  if (choice.table) write_concentration_table(d, curve, first, last);
  // Called for every curve and told whether a table was printed before it.
  write_distribution_diagram(d, curve, first, last, choice.table);
  bool fitted_block = choice.residuals && columns.count >= 1;
  // The block asks for a new page when a table or a diagram precedes it.
  if (fitted_block) write_residual_block(d, columns, first, last, choice.table || choice.diagram);
  // Closes the page after any printed block, before the absorbance residuals.
  if (choice.table || choice.diagram || fitted_block) write_formatted(output_unit, "(/ 1H1)");
  if (choice.residuals && has_absorbance_block(d)) write_absorbance_block(d, curve, first, last);
}

}  // namespace

int report_set(const SetReportData& d) {
  // The check runs before any output, so a failing set prints nothing.
  if (check_set_report_data(d) != 0) return 1;
  write_formatted(output_unit,
                  "(/,1H1,16X,5(3H***),/,17X,8H*    SET,I3,4H   *,/,17X,5(3H***))",
                  d.set_number);
  CurveChoice choice;
  choice.table = d.report_option == 2 || d.report_option == 3;
  choice.residuals = d.report_option == 1 || d.report_option == 2;
  choice.diagram = d.diagram.count > 0;
  ResidualColumns columns;
  // The columns are built once per set, so a simulation adopts the given SDs once, before all the
  // curves.
  if (choice.residuals) prepare_residual_columns(d, columns);
  int previous_last = 0;
  int curves = report_curve_count(d);
  for (int curve = 1; curve <= curves; ++curve) {
    int last = curve_last_point(d, curve);
    // Each curve starts right after the previous curve's last point; two equal ends give an empty
    // curve.
    report_curve(d, choice, columns, curve, previous_last + 1, last);
    previous_last = last;
  }
  return 0;
}

}  // namespace zeltran
