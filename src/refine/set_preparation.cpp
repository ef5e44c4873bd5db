// Set preparation and weighting table (see set_preparation.h).
//
// The set records are walked in storage order; every component number
// taken from a set list is checked against the model before it addresses a
// column of A, and no set species list is written past `species_dimension`.
#include "refine/set_preparation.h"

#include <cstdint>
#include <span>

#include "control/messages.h"
#include "input/storage.h"

namespace zeltran {

namespace {

// The arrays of one call, so that the per-set steps read like the table.
struct Arrays {
  int a, flag, refined, set_species, param_index, nlr, nlt, coloured_list, coloured_pos,
      first_abs, sdvol, sdvp, sdabs, sdpot, add, mult, fit;
};

const Text star{"*", 1};
const Text blank{" ", 1};

std::int32_t list_entry(int set_start, int j) { return int_pool[set_start + set_header_length + j]; }
std::int32_t header(int set_start, int word) { return int_pool[set_start + word]; }
std::int32_t coefficient(const Arrays& x, int k, int s) {
  return int_pool[x.a + (s - 1) * component_count + k - 1];
}
double& electrode_value(int pos, int k, int i) {
  return real_pool[pos + (i - 1) * max_pot_count + k - 1];
}

void write_heading_box(const TextWord (&current_title)[20]) {
  if (iteration_state < -3) write_formatted(output_unit, "(/ 1H1)");
  write_formatted(output_unit, "(1X,22(4HXXXX))");
  write_formatted(output_unit, "(1X,1HX,86X,1HX)");
  write_formatted(output_unit, "(1X,1HX,3X,20A4,3X,1HX)", std::span<const TextWord>(title, 20));
  write_formatted(output_unit, "(1X,1HX,86X,1HX)");
  write_formatted(output_unit, "(1X,1HX,3X,20A4,3X,1HX)",
                  std::span<const TextWord>(current_title, 20));
  write_formatted(output_unit, "(1X,1HX,86X,1HX)");
  write_formatted(output_unit, "(1X,22(4HXXXX))");
  write_formatted(output_unit, "(/,13X,16HWEIGHT=1/(SD*SD),8X,31HPOTENTIAL=ADD+MULT*DLOG10(CONC))");
  write_formatted(output_unit,
                  "(2X,45HSET  SD(VOL)   VOL/POT  SD(POT)    POT.   ADD,10X,4HMULT,10X,"
                  "7HSD(ABS),5X,8HSPECIES:)");
}

bool set_has_component(int set_start, int ncs, int k) {
  for (int j = 1; j <= ncs; ++j) {
    if (list_entry(set_start, j) == k) return true;
  }
  return false;
}

// A species belongs to a set when it is made of the set's components only
// (and of at least one of them).
bool species_fits_set(const Arrays& x, int set_start, int ncs, int s) {
  bool any = false;
  for (int k = 1; k <= component_count; ++k) {
    if (coefficient(x, k, s) == 0) continue;
    if (!set_has_component(set_start, ncs, k)) return false;
    any = true;
  }
  return any;
}

int parameter_number(const Arrays& x, int s) {
  for (int k = 1; k <= refined_count; ++k) {
    if (int_pool[x.refined + k - 1] == s) return k;
  }
  return 0;
}

// Set species list of set i: its components, then its refined species (with
// their parameter numbers), then its fixed species.  Result 9 when the list
// does not fit `species_dimension` entries.
int build_species_list(const Arrays& x, int i, int set_start, int& r) {
  const int d = species_dimension;
  const int ncs = header(set_start, set_tot_count);
  const int list = x.set_species + (i - 1) * d;
  const int params = x.param_index + (i - 1) * d;
  if (ncs > d) return msg_senseless_task;
  for (int j = 1; j <= ncs; ++j) {
    int k = list_entry(set_start, j);
    if (k < 1 || k > component_count) return msg_senseless_task;
    int_pool[list + j - 1] = k;
  }
  int length = ncs;
  r = 0;
  for (int fixed = 0; fixed <= 1; ++fixed) {
    for (int s = component_count + 1; s <= species_count; ++s) {
      const int code = int_pool[x.flag + s - 1];
      if (code < 0 || (code == 0) != (fixed == 1)) continue;
      if (!species_fits_set(x, set_start, ncs, s)) continue;
      if (length >= d) return msg_senseless_task;
      int_pool[list + length] = s;
      ++length;
      if (fixed == 0) {
        const int k = parameter_number(x, s);
        if (k == 0) return msg_senseless_task;
        int_pool[params + r] = k;
        ++r;
      }
    }
  }
  int_pool[x.nlr + i - 1] = ncs + r;
  int_pool[x.nlt + i - 1] = length;
  return 0;
}

// Absorbance columns and coloured species of set i.
int check_absorbances(const Arrays& x, int i, int set_start, int first_label,
                      SetPreparationCounts& counts) {
  double& sdabs = real_pool[x.sdabs + i - 1];
  if (i > absorbance_set_count || sdabs <= 0.0) {
    sdabs = -1.0;
    return 0;
  }
  const int pot_end = header(set_start, set_pot_end);
  const int columns = header(set_start, set_column_count);
  int p = 0;
  for (int j = pot_end + 1; j <= columns; ++j) {
    if (list_entry(set_start, j) == first_label) {
      p = j;
      break;
    }
  }
  if (p == 0 || p + wavelength_count - 1 > columns) return msg_senseless_task;
  int_pool[x.first_abs + i - 1] = p;
  counts.label_position = set_start + set_header_length + p;

  const int list = x.set_species + (i - 1) * species_dimension;
  const int nlt = int_pool[x.nlt + i - 1];
  bool any = false;
  for (int j = 1; j <= coloured_count; ++j) {
    const int s = int_pool[x.coloured_list + j - 1];
    int position = 0;
    for (int m = 1; m <= nlt; ++m) {
      if (int_pool[list + m - 1] == s) {
        position = m;
        break;
      }
    }
    int_pool[x.coloured_pos + (i - 1) * coloured_count + j - 1] = position;
    if (position > 0) any = true;
  }
  if (any) return 0;
  // An elimination may take the last coloured species out of a set: its
  // absorbances are then simply no longer fitted.
  if (iteration_state <= -5) {
    sdabs = -1.0;
    return 0;
  }
  return msg_senseless_task;
}

// Per-set decisions of the weighting table.
struct Row {
  int tf = -1;    // total flag
  int cf = 0;     // coupling flag
  int e = 0;      // electrode count (last fitted electrode)
  int nf = 0;     // fixed free concentrations
  int nobs = 0;   // fitted observations per point
};

void write_set_sd(double value) { write_formatted(output_unit, "(1H+,5X, 1PG10.3)", value); }

// Electrode columns beside the species list, ten species a line.
int write_electrodes_and_species(const Arrays& x, int i, int set_start, Row& row) {
  const int npot = header(set_start, set_pot_count);
  const int ncs = header(set_start, set_tot_count);
  const int curve_length = header(set_start, set_curve_length);
  const int list = x.set_species + (i - 1) * species_dimension;
  const int nlr = int_pool[x.nlr + i - 1];
  const int nlt = int_pool[x.nlt + i - 1];
  int k = 1;
  int printed = 0;
  for (;;) {
    if (k <= npot) {
      const double sd = electrode_value(x.sdpot, k, i);
      write_formatted(output_unit, "(1H+,25X,1PG10.3,2H (,I2,2H) ,2(1PG12.5,1X))", sd,
                      list_entry(set_start, curve_length + k), electrode_value(x.add, k, i),
                      electrode_value(x.mult, k, i));
      if (sd > 0.0) {
        row.e = k;
        row.nobs += 1;
      } else if (sd == 0.0) {
        // An exact potential fixes the free concentration of its component;
        // the fixed ones must lead the list, and a fitted total forbids it.
        if (row.tf == 0 || row.nf != k - 1) return msg_senseless_task;
        row.nf = k;
      }
      ++k;
    }
    if (printed < nlt) {
      begin_write(output_unit, "(1H+,80X,10(I3,A1))");
      for (int n = 0; n < 10 && printed < nlt; ++n) {
        ++printed;
        write_item(int_pool[list + printed - 1]);
        write_item(printed > ncs && printed <= nlr ? star : blank);
      }
      end_write();
    }
    if (k > npot && printed >= nlt) return 0;
    write_formatted(output_unit, "(1X)");
  }
}

// The table row of set i and its fit decisions.
int weigh_set(const Arrays& x, int i, int set_start, SetPreparationCounts& counts, Row& row) {
  const int npts = header(set_start, set_point_count);
  const int npot = header(set_start, set_pot_count);
  const int r = int_pool[x.nlr + i - 1] - header(set_start, set_tot_count);
  const double sdvol = real_pool[x.sdvol + i - 1];
  const double pot1 = npot >= 1 ? electrode_value(x.sdpot, 1, i) : -1.0;
  if (sdvol < 0.0 && pot1 < 0.0) {
    // The set takes no part: its absorbances must not enter the absorptivity
    // estimation either, which has no concentrations of it.
    real_pool[x.sdabs + i - 1] = -1.0;
    return 0;
  }
  write_formatted(output_unit, "(/1X,1H*,I2,2H* )", i);

  bool coupling = false;
  if (sdvol > 0.0) {
    row.tf = 1;
    write_set_sd(sdvol);
    row.nobs += 1;
    counts.nv += npts;
    if (pot1 != 0.0) return msg_senseless_task;
    coupling = true;
  } else if (sdvol == 0.0) {
    if (pot1 == 0.0) return msg_senseless_task;
    row.tf = 0;
    write_set_sd(sdvol);
    coupling = pot1 > 0.0;
  } else if (pot1 > 0.0) {
    return msg_senseless_task;
  }

  if (coupling) {
    const double sdvp = real_pool[x.sdvp + i - 1];
    if (sdvp > 0.0) {
      row.cf = 1;
      write_formatted(output_unit, "(1H+,15X,1PG10.3)", sdvp);
      counts.nk += npts;
    }
  }
  const double sdabs = real_pool[x.sdabs + i - 1];
  if (sdabs > 0.0) {
    write_formatted(output_unit, "(1H+,68X,1PG10.3)", sdabs);
    row.nobs += wavelength_count;
    counts.na += npts * coloured_count;
    counts.nd += coloured_count * npts * r;
  }
  return write_electrodes_and_species(x, i, set_start, row);
}

int prepare_set(const Arrays& x, int i, int set_start, int first_label,
                SetPreparationCounts& counts, bool& takes_part) {
  const int fit = x.fit + (i - 1) * 5;
  int_pool[fit] = 0;
  int r = 0;
  int status = build_species_list(x, i, set_start, r);
  if (status == 0) status = check_absorbances(x, i, set_start, first_label, counts);
  Row row;
  if (status == 0) status = weigh_set(x, i, set_start, counts, row);
  if (status != 0 || row.nobs <= 0) return status;

  const int npts = header(set_start, set_point_count);
  const int ncs = header(set_start, set_tot_count);
  const int nlt = int_pool[x.nlt + i - 1];
  counts.nfd += row.nobs * npts;
  int_pool[fit] = npts;
  int_pool[fit + 1] = row.tf;
  int_pool[fit + 2] = row.cf;
  int_pool[fit + 3] = row.e;
  int_pool[fit + 4] = row.nf;
  const int w = r * (row.e + 1) + (nlt + 6) * ncs + 2 * nlt;
  if (w > counts.w) counts.w = w;
  takes_part = true;
  return 0;
}

}  // namespace

int prepare_sets(int a, int flag, int refined, int set_species, int param_index, int nlr, int nlt,
                 int coloured_list, int coloured_pos, int first_abs, int sdvol, int sdvp,
                 int sdabs, int sdpot, int add, int mult, int fit,
                 const TextWord (&current_title)[20], int first_absorbance_label,
                 SetPreparationCounts& counts) {
  const Arrays x{a,         flag,          refined,      set_species, param_index, nlr,
                 nlt,       coloured_list, coloured_pos, first_abs,   sdvol,       sdvp,
                 sdabs,     sdpot,         add,          mult,        fit};
  counts = SetPreparationCounts{};
  write_heading_box(current_title);

  bool any_part = false;
  int set_start = 0;
  for (int i = 1; i <= set_count; ++i) {
    if (set_start + set_header_length > int_capacity) return msg_senseless_task;
    int status = prepare_set(x, i, set_start, first_absorbance_label, counts, any_part);
    if (status != 0) return status;
    set_start += header(set_start, set_int_length);
  }
  if (!any_part || (coloured_count > 0 && counts.na == 0)) return msg_senseless_task;
  return 0;
}

}  // namespace zeltran
