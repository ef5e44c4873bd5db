// Absorbance residual block: reads EPS, the set's coloured-species
// concentrations and the absorbances of its point records; in a simulation
// writes the new absorbances into the point records.
#include "reports/absorbance_residuals.h"

#include <algorithm>

#include "input/storage.h"
#include "reports/residual_report.h"
#include "reports/simulation.h"

namespace zeltran {

namespace {

// Five wavelengths per table: this sizes the heading columns and the per-block sums, and matches
// the 5(...) repeat of the row format.
constexpr int block_wavelengths = 5;
constexpr char abs_name[] = "ABS";

// The labels sit in the set's list right after the set header, and first_abs_column is the 1-based
// list position of the first absorbance used. So with first_abs_column 7, wavelength j = 3 reads
// list position 9.
int wavelength_label(const SetReportData& d, int j) {
  return int_pool[d.set_start + set_header_length + d.first_abs_column + j - 1];
}

// Real-pool index of absorbance j at point p. It is column first_abs_column + j - 1 of that
// point's record, the same column whose label wavelength_label reads.
int absorbance_position(const SetReportData& d, int j, int p) {
  return point_entry(d, p, d.first_abs_column + j - 1);
}

// Builds one heading column per wavelength from..to, each named ABS with the wavelength's list
// label as its number. Only the first to - from + 1 entries are filled, and that count is what the
// heading writer is given.
void write_block_heading(const SetReportData& d, int from, int to) {
  ResidualColumn columns[block_wavelengths];
  for (int j = from; j <= to; ++j) {
    ResidualColumn& col = columns[j - from];
    std::copy(abs_name, abs_name + 3, col.name);
    col.number = wavelength_label(d, j);
  }
  write_residual_table_heading(columns, to - from + 1);
  write_formatted(output_unit, "(1X)");
}

// One table of wavelengths from..to over the curve, with its statistics.
void write_wavelength_block(const SetReportData& d, int from, int to, int first, int last) {
  // Sums are indexed by j - from and are zeroed for every block. So each table's statistics cover
  // only its own wavelengths and the points first..last.
  double sum[block_wavelengths] = {};
  double sum_squares[block_wavelengths] = {};
  bool simulate = d.simulation_option != 0;
  // The set's SD(ABS) is read once per block and is used only by the simulation rule.
  double sd = real_pool[d.sd_abs];
  write_block_heading(d, from, to);
  for (int p = first; p <= last; ++p) {
    begin_write(output_unit, "(1X,I4,1X ,5(1X,1PG12.5,G10.3))");
    write_item(p);
    for (int j = from; j <= to; ++j) {
      double y = calculated_absorbance(d, j, p);
      int at = absorbance_position(d, j, p);
      // In a simulation the measured absorbance in the point record is replaced before the
      // residual is formed. The residual is then simulated minus calculated, and every later read
      // of the pool sees the new value, the free output included.
      if (simulate) {
        real_pool[at] = simulate_measurement(real_pool[at], y, sd, d.simulation_option);
      }
      double r = real_pool[at] - y;
      sum[j - from] = sum[j - from] + r;
      sum_squares[j - from] = sum_squares[j - from] + r * r;
      write_item(y);
      write_item(r);
    }
    end_write();
  }
  // Option -1 prints the table without statistics. The counts passed are the number of wavelength
  // columns and the number of points of the curve.
  if (d.simulation_option != -1) {
    write_residual_statistics(sum, sum_squares, to - from + 1, last - first + 1, false);
  }
}

void write_free_title(const char* format, const SetReportData& d, int curve) {
  write_formatted(output_unit, format, d.set_number, curve);
}

// Calculated absorbances (residuals = false) or residuals per point.
void write_free_by_point(const SetReportData& d, int first, int last, bool residuals) {
  const char* name = residuals ? "Rsd" : "Abs";
  begin_write(output_unit, "(3x,3hNo.,2000(3x,a3,i4,3x))");
  for (int j = 1; j <= d.wavelength_count; ++j) {
    write_item(Text{name, 3});
    write_item(wavelength_label(d, j));
  }
  end_write();
  for (int p = first; p <= last; ++p) {
    begin_write(output_unit, "(1x,i4,1x ,2000(1x,1pg12.5))");
    write_item(p);
    for (int j = 1; j <= d.wavelength_count; ++j) {
      double y = calculated_absorbance(d, j, p);
      write_item(residuals ? real_pool[absorbance_position(d, j, p)] - y : y);
    }
    end_write();
  }
}

// The same values transposed: one record per wavelength, numbered 1..NW.
void write_free_by_wavelength(const SetReportData& d, int first, int last, bool residuals) {
  // The heading carries "No." and the point number for every point. Rows are numbered by the
  // wavelength index j, not by the wavelength label.
  const char* point_name = "No.";
  begin_write(output_unit, residuals ? "(3x,3hRsd,1000(3x,A3,i3,4x))"
                                     : "(3x,3hAbs,1000(3x,A3,i3,4x))");
  for (int p = first; p <= last; ++p) {
    write_item(Text{point_name, 3});
    write_item(p);
  }
  end_write();
  for (int j = 1; j <= d.wavelength_count; ++j) {
    begin_write(output_unit, "(1x,i4,1x ,1000(1x,1pg12.5))");
    write_item(j);
    for (int p = first; p <= last; ++p) {
      double y = calculated_absorbance(d, j, p);
      write_item(residuals ? real_pool[absorbance_position(d, j, p)] - y : y);
    }
    end_write();
  }
}

// Four tables in fixed order: absorbances by point, absorbances by wavelength, residuals by point,
// residuals by wavelength. Then the closing banner.
void write_absorbance_free_output(const SetReportData& d, int curve, int first, int last) {
  write_formatted(output_unit, "(1X)");
  write_free_title("(80(1h#)/1h#,8x,49hFree Output of the Calculated Absorbancies in Set,I3,"
                   "7h, Curve,I3,1h:,7x,1h#/80(1h#))",
                   d, curve);
  write_free_by_point(d, first, last, false);
  write_free_title("(80(1h#)/1h#,2x,60hFree Output of the Transposed Calculated Absorbancies"
                   " in Set,I3,7h, Curve,I3,1h:,2x,1h#/80(1h#))",
                   d, curve);
  write_free_by_wavelength(d, first, last, false);
  write_free_title("(80(1h#)/1h#,9x,46hFree Output of the Calculated Residuals in Set,I3,"
                   "7h, Curve,I3,1h:,9x,1h#/80(1h#))",
                   d, curve);
  write_free_by_point(d, first, last, true);
  write_free_title("(80(1h#)/1h#,4x,57hFree Output of the Transposed Calculated Residuals"
                   " in Set,I3,7h, Curve,I3,1h:,3x,1h#/80(1h#))",
                   d, curve);
  write_free_by_wavelength(d, first, last, true);
  write_formatted(output_unit, "(80(1h#)/1h#,30x,18hEnd of Free Output,30x,1h#/80(1h#))");
}

}  // namespace

// SD(ABS) is read only when its position is at least 1. A stored value of -1.0, which marks a set
// whose absorbances are not used, fails the positive test.
bool has_absorbance_block(const SetReportData& d) {
  return d.coloured_count > 0 && d.sd_abs >= 1 && real_pool[d.sd_abs] > 0.0;
}

// EPS is held with NW rows per coloured species, so EPS(j, k) lies at eps + (k-1)*nw + (j-1). The
// NCOL concentrations of a point are contiguous. Example: nw = 4, j = 3, k = 2 reads eps + 6; with
// ncol = 2, point 2 starts at concentrations + 2.
double calculated_absorbance(const SetReportData& d, int j, int p) {
  int nw = d.wavelength_count;
  int ncol = d.coloured_count;
  int c = d.concentrations + (p - 1) * ncol;
  double y = 0.0;
  for (int k = 1; k <= ncol; ++k) {
    y = y + real_pool[d.eps + (k - 1) * nw + (j - 1)] * real_pool[c + k - 1];
  }
  return y;
}

void write_absorbance_block(const SetReportData& d, int curve, int first, int last) {
  if (d.simulation_option != 0) {
    write_simulation_heading(d.simulation_option);
  } else {
    write_formatted(output_unit, "(   41X,17HR E S I D U A L S )");
  }
  // Wavelengths are split into tables of five, the last one shorter. Example: NW = 12 gives tables
  // 1-5, 6-10 and 11-12, each over all points first..last.
  for (int from = 1; from <= d.wavelength_count; from += block_wavelengths) {
    int to = from + block_wavelengths - 1;
    if (to > d.wavelength_count) to = d.wavelength_count;
    write_wavelength_block(d, from, to, first, last);
  }
  // The free output follows all tables, so in a simulation it shows the already simulated
  // absorbances.
  if (free_output_flag) write_absorbance_free_output(d, curve, first, last);
}

}  // namespace zeltran
