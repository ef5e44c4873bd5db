// Report blocks of the molar absorptivities (tables, spectrum plots, free
// output).  Reads EPS, SDEPS, MC, the coloured-species list, NAME and the
// wavelength labels; writes only to the report unit.
#include "photometry/absorptivity_report.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "format/formatted_records.h"
#include "input/storage.h"

namespace zeltran {
namespace {

// Each format is in Fortran edit-descriptor style, and the items written between begin_write and
// end_write must follow the order of its descriptors, so a change to a format needs the same
// change to the items its writer sends.
constexpr std::string_view heading_format = "(/7X,40HMOLAR ABSORPTIVITIES OF COLOURED SPECIES )";
constexpr std::string_view table_names_format = "(//2X,4HNO. ,2A4,8(5X,2A4))";
constexpr std::string_view table_species_format =
    "(1X,4HABS.,A1,5HSPEC(,I2,1H),8(4X,A1,5HSPEC(,I2,1H)))";
constexpr std::string_view table_row_format = "(1X,I3,9(1X,1PG12.5))";
constexpr std::string_view deviation_names_format = "(//2X,3HNO.,4(4X,2A4,3X,14HSTANDARD MULT. ))";
constexpr std::string_view deviation_species_format =
    "(1X,4HABS.,4(A1,3X,5HSPEC(,I2,1H),2X,15HDEVIATION CORR. ))";
// Each of up to four species takes three items, value then standard deviation then multiple
// correlation, with a literal '*' between the last two.
constexpr std::string_view deviation_row_format = "(1X,I3,1X,4(2X,1PG12.5,   G9.2,1H*,0PF5.2))";
constexpr std::string_view plot_maximum_format = "(/1X,4HNO.!, 4(A1,5X,4HMAX=,1PG12.5,5X,2HM!))";
constexpr std::string_view plot_dash_format = "( 4X,1H!, 4(A1,9(3H---),1H!))";
// A plot row is a label and then one A1 item per character, 28 for each field, as
// write_spectrum_plot sends them.
constexpr std::string_view plot_row_format = "( 1X,I3,1H!, 4(28A1,1H!))";
constexpr std::string_view free_empty_format = "(1X)";
constexpr std::string_view free_title_format =
    "(80(1h#)/1h#,20x,37hFree Output of the Molar Absorbances:,21x,1h#/80(1h#))";
// The repeat count of 1000 keeps all NCOL species of the free output on one record.
constexpr std::string_view free_names_format = "(1x,5hMol. ,2a4,1000(5x,2a4))";
constexpr std::string_view free_species_format = "(1x,5hAbs. ,a5,i2,1h),1000(5x,a5,i2,1h)))";
constexpr std::string_view free_row_format = "(1x,i3,1000(1x,1pg12.5))";
constexpr std::string_view free_end_format =
    "(80(1h#)/1h#,30x,18hEnd of Free Output,30x,1h#/80(1h#))";

// Must agree with the 28 characters of plot_row_format and with the 1+27 dashes of each field in
// plot_dash_format.
constexpr int plot_width = 28;  // character positions per spectrum field
// Nine values per row, matching the repeat of nine in table_row_format.
constexpr int table_block = 9;
// Four species per block: the repeat in the deviation and plot formats and the size of maxima,
// scale and the plot line buffer.
constexpr int deviation_block = 4;

constexpr Text blank_char{" ", 1};

// k is a 1-based position in the coloured-species list; the result is the species number used for
// NAME and for SPEC(n).
int coloured_species(const AbsorptivityArrays& a, int k) {
  return int_pool[a.coloured_list + k - 1];
}

int wavelength_label(const AbsorptivityArrays& a, int j) { return int_pool[a.labels + j - 1]; }

// Element (j, k) of an NW-row matrix (EPS, SDEPS, MC).
double wavelength_element(int pos, int j, int k) {
  // Column-major with leading dimension NW: with NW=5, element (2, 3) lies at pos + 10 + 1.
  return real_pool[pos + (k - 1) * wavelength_count + (j - 1)];
}

void write_name_words(const AbsorptivityArrays& a, int k) {
  // NAME holds two words per species, so species 4 starts at names + 6.
  const int name = a.names + 2 * (coloured_species(a, k) - 1);
  write_item(real_word_text(real_pool[name]));
  write_item(real_word_text(real_pool[name + 1]));
}

// The species heading lines of a block: name words, then "SPEC(n)".
void write_block_heading(const AbsorptivityArrays& a, std::string_view names_format,
                         std::string_view species_format, int first, int count) {
  begin_write(output_unit, names_format);
  for (int k = first; k < first + count; ++k) write_name_words(a, k);
  end_write();
  begin_write(output_unit, species_format);
  for (int k = first; k < first + count; ++k) {
    write_item(blank_char);
    write_item(static_cast<std::int32_t>(coloured_species(a, k)));
  }
  end_write();
}

void write_plot_dash_line(int count) {
  begin_write(output_unit, plot_dash_format);
  // The '-' fills the A1 before the 27 dashes the format supplies, giving one dash per plot
  // position.
  for (int m = 0; m < count; ++m) write_item(Text{"-", 1});
  end_write();
}

// Field position (0..27) of an absorptivity, or -1 for a value drawn below
// the zero of the field.  The scale comes from a single-precision maximum and
// the position is truncated after rounding to single precision, as the plot
// has always been drawn; the clamp only keeps a stray value in its field.
int plot_position(double value, float scale) {
  // With maximum 2.0, scale is 13.5: value 1.0 gives t=14.0 and position 14, value 2.0 gives 27.5
  // and is clamped to 27, and value -0.1 gives t=-0.85 and -1.
  const double t = 0.5 + value * static_cast<double>(scale);
  if (t < 0.0) return -1;
  const float rounded = static_cast<float>(t);
  if (!(rounded < static_cast<float>(plot_width - 1))) return plot_width - 1;
  return static_cast<int>(rounded);
}

}  // namespace

void write_absorptivity_table(const AbsorptivityArrays& a, int printed) {
  write_formatted(output_unit, heading_format);
  // printed=20 gives blocks starting at 1, 10 and 19 with counts 9, 9 and 2.
  for (int first = 1; first <= printed; first += table_block) {
    const int count = std::min(table_block, printed - first + 1);
    write_block_heading(a, table_names_format, table_species_format, first, count);
    for (int j = 1; j <= wavelength_count; ++j) {
      begin_write(output_unit, table_row_format);
      write_item(static_cast<std::int32_t>(wavelength_label(a, j)));
      for (int k = first; k < first + count; ++k) write_item(wavelength_element(a.eps, j, k));
      end_write();
    }
  }
}

void write_absorptivity_deviations(const AbsorptivityArrays& a) {
  // Only the first NU columns have SDEPS and MC, so the known species are left out of this table.
  const int nu = estimated_coloured_count;
  write_formatted(output_unit, heading_format);
  for (int first = 1; first <= nu; first += deviation_block) {
    const int count = std::min(deviation_block, nu - first + 1);
    write_block_heading(a, deviation_names_format, deviation_species_format, first, count);
    // The maxima start at zero, so a spectrum with no positive value keeps 0 and is plotted
    // against a maximum of one.
    float maxima[deviation_block] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int j = 1; j <= wavelength_count; ++j) {
      begin_write(output_unit, deviation_row_format);
      write_item(static_cast<std::int32_t>(wavelength_label(a, j)));
      for (int m = 0; m < count; ++m) {
        const double value = wavelength_element(a.eps, j, first + m);
        if (value > static_cast<double>(maxima[m])) maxima[m] = static_cast<float>(value);
        write_item(value);
        write_item(wavelength_element(a.sdeps, j, first + m));
        write_item(wavelength_element(a.mc, j, first + m));
      }
      end_write();
    }
    // The plot uses this block's maxima, which are gathered while its rows are written, so it has
    // to follow them.
    if (wavelength_count > deviation_block) write_spectrum_plot(a, first, count, maxima);
  }
  if (free_output_flag != 0) write_absorptivity_free_output(a);
}

void write_spectrum_plot(const AbsorptivityArrays& a, int first, int count,
                         const float (&maxima)[4]) {
  begin_write(output_unit, plot_maximum_format);
  for (int m = 0; m < count; ++m) {
    write_item(Text{"0", 1});
    write_item(static_cast<double>(maxima[m]));
  }
  end_write();
  write_plot_dash_line(count);

  // A spectrum with nothing above zero is drawn against a maximum of one.
  float scale[deviation_block];
  for (int m = 0; m < deviation_block; ++m) {
    const float maximum = maxima[m] <= 0.0f ? 1.0f : maxima[m];
    // Scaling by 27 puts the maximum at t = 27.5, which the clamp puts at the last position, 27.
    scale[m] = 27.0f / maximum;
  }
  char line[deviation_block][plot_width];
  std::fill(&line[0][0], &line[0][0] + deviation_block * plot_width, ' ');
  for (int j = 1; j <= wavelength_count; ++j) {
    int marked[deviation_block];
    for (int m = 0; m < count; ++m) {
      const int o = plot_position(wavelength_element(a.eps, j, first + m), scale[m]);
      // A value below the zero of its field is drawn as '-' in position 0.
      marked[m] = o < 0 ? 0 : o;
      line[m][marked[m]] = o < 0 ? '-' : '*';
    }
    begin_write(output_unit, plot_row_format);
    write_item(static_cast<std::int32_t>(wavelength_label(a, j)));
    for (int m = 0; m < count; ++m) {
      for (int c = 0; c < plot_width; ++c) write_item(Text{&line[m][c], 1});
    }
    end_write();
    for (int m = 0; m < count; ++m) line[m][marked[m]] = ' ';
  }
  write_plot_dash_line(count);
}

void write_absorptivity_free_output(const AbsorptivityArrays& a) {
  // The free output covers every coloured species, the known columns NU+1..NCOL included.
  const int ncol = coloured_count;
  write_formatted(output_unit, free_empty_format);
  write_formatted(output_unit, free_title_format);
  begin_write(output_unit, free_names_format);
  for (int k = 1; k <= ncol; ++k) write_name_words(a, k);
  end_write();
  begin_write(output_unit, free_species_format);
  for (int k = 1; k <= ncol; ++k) {
    // The closing parenthesis after the species number comes from the format.
    write_item(Text{"spec(", 5});
    write_item(static_cast<std::int32_t>(coloured_species(a, k)));
  }
  end_write();
  for (int j = 1; j <= wavelength_count; ++j) {
    begin_write(output_unit, free_row_format);
    write_item(static_cast<std::int32_t>(wavelength_label(a, j)));
    for (int k = 1; k <= ncol; ++k) write_item(wavelength_element(a.eps, j, k));
    end_write();
  }
  write_formatted(output_unit, free_end_format);
}

}  // namespace zeltran
