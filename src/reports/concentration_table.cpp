// Concentration table: reads the stored logarithms of the free
// concentrations and the species data of the set's work region.
#include "reports/concentration_table.h"

#include "input/storage.h"

namespace zeltran {

namespace {

// Eight species per page, matching the 8(...) repeats of the page formats.
constexpr int block_species = 8;

// Each species name is written as two four-character halves, read as parts 1 and 2, for the 2A4
// edit.
void write_names(const char* format, const SetReportData& d, int from, int to) {
  begin_write(output_unit, format);
  for (int j = from; j <= to; ++j) {
    write_item(set_species_name(d, j, 1));
    write_item(set_species_name(d, j, 2));
  }
  end_write();
}

// The first item is the number of set species 1, which fills the PC( ) heading. Each listed
// species then gets a blank and its number.
void write_numbers(const char* format, const SetReportData& d, int from, int to) {
  const char blank = ' ';
  begin_write(output_unit, format);
  write_item(set_species_number(d, 1));
  for (int j = from; j <= to; ++j) {
    write_item(char_item(blank));
    write_item(set_species_number(d, j));
  }
  end_write();
}

// One record per point: point number, pC, then the concentrations of species from..to.
void write_rows(const char* format, const SetReportData& d, int from, int to, int first,
                int last) {
  for (int p = first; p <= last; ++p) {
    begin_write(output_unit, format);
    write_item(p);
    write_item(point_pc(d, p));
    for (int j = from; j <= to; ++j) write_item(species_concentration(d, p, j));
    end_write();
  }
}

// Same columns as the paged table, but all species of the set go on one record per point.
void write_free_output(const SetReportData& d, int curve, int first, int last) {
  int nss = d.species_count;
  write_formatted(output_unit, "(1X)");
  write_formatted(output_unit,
                  "(80(1h#)/1h#,6x,51hFree Output of the Calculated Concentrations in Set,"
                  "I3,7h, Curve,I3,1h:,7x,1h#/80(1h#))",
                  d.set_number, curve);
  write_names("(17x,1000(2x,2a4,3x))", d, 1, nss);
  write_numbers("(3x,9hNo.   pC(,i2,3h)  ,1000(1x,a1,5hspec(,i2,4h)   ))", d, 1, nss);
  write_rows("(1x,i4,2x,f8.4,1x,1000(1x,1pg12.5))", d, 1, nss, first, last);
  write_formatted(output_unit, "(80(1h#)/1h#,30x,18hEnd of Free Output,30x,1h#/80(1h#))");
}

}  // namespace

void write_concentration_table(const SetReportData& d, int curve, int first, int last) {
  write_formatted(output_unit, "(// 41X,27HC O N C E N T R A T I O N S )");
  // Example: 19 species give pages 1-8, 9-16 and 17-19. Every page after the first starts with a
  // page eject.
  for (int from = 1; from <= d.species_count; from += block_species) {
    int to = from + block_species - 1;
    if (to > d.species_count) to = d.species_count;
    if (from > 1) write_formatted(output_unit, "(/ 1H1)");
    write_names("(// 17X,8(2X,2A4,3X))", d, from, to);
    write_numbers("(3X,9HNO.   PC(,I2,3H)  ,8(1X,A1,5HSPEC(,I2,4H)   ))", d, from, to);
    write_formatted(output_unit, "(1X)");
    write_rows("(1X,I4,2X,F8.4,1X,8(1X,1PG12.5))", d, from, to, first, last);
  }
  if (free_output_flag) write_free_output(d, curve, first, last);
}

}  // namespace zeltran
