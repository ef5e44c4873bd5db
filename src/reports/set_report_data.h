// What the calculation driver hands to the set report for one set, and the
// per-point values that the report recomputes from it.
//
// Everything is given as positions in the pools (1-based) with the counts
// that bound them; the set record itself (header words, list entries, curve
// ends) is read from the integer pool at `set_start`.  The report reads the
// set's point and curve blocks, the species data of the set's work region,
// the driver's per-set outputs of the final pass and, for absorbance sets,
// EPS and the set's part of the coloured-species concentration matrix.  It
// writes into the pools only in a simulation: the measured values of the set
// and the set's estimated standard deviations ESTVOL and ESTPOT.
#pragma once

#include "format/formatted_records.h"

namespace zeltran {

constexpr int max_diagram_species = 20;

// The diagram list: the set species whose shares of the diagram species'
// total are drawn, in set-species order, each with the number of diagram
// species units it holds.  `count` 0 means no diagram.
struct DiagramList {
  int count = 0;
  int species[max_diagram_species] = {};     // set species index j (1..NSS)
  int multiplier[max_diagram_species] = {};  // positive multiplier
};

// The set data of one set report.  Real-pool scalars that a simulation may
// replace (ESTVOL, ESTPOT) are given as positions, like the arrays.
struct SetReportData {
  int set_number = 0;  // printed in the headings
  int set_start = 0;   // S: header word k of the set record is int_pool[S + k]

  // Report selection of the calculation (key-10 card).
  int report_option = 0;      // 1 residuals, 2 table and residuals, 3 table
  int simulation_option = 0;  // 0 none; see simulate_measurement
  int diagram_species = 0;    // printed after "FRACTION OF TOTAL("
  double diagram_width = 0.0; // F1; see diagram_width()

  // Species of the set: components 1..tot_count, then the complexes.
  int species_count = 0;  // NSS
  int species_list = 0;   // int pool: NSS global species numbers
  int stoichiometry = 0;  // real pool: tot_count x NSS, column j = set species j
  int constants = 0;      // real pool: NSS entries, entry j = ln beta of species j
  int names = 0;          // real pool: two name words per set species
  DiagramList diagram;

  // Set fit descriptor as the report sees it.
  int total_flag = 0;       // > 0: the volume or total of component 1 is fitted
  int coupling_flag = 0;    // 1: potential-volume coupling
  int electrode_count = 0;  // E: electrodes 1..E may carry a POT column

  // Real-pool positions of the set's entries of the driver's arrays; the
  // electrode arrays hold electrode_count consecutive entries.
  int sd_vol = 0, est_vol = 0;
  int sd_pot = 0, est_pot = 0, add = 0, mult = 0;
  int sd_abs = 0;  // 0: the set has no absorbance data

  // Outputs of the final evaluation pass, one entry per point of the set.
  int calculated = 0;  // calculated volumes or totals (used when total_flag > 0)
  int coupled = 0;     // coupled residuals (used when coupling_flag > 0)

  // Absorbances (used when SDABS of the set is positive and coloured_count > 0).
  int coloured_count = 0;    // NCOL
  int wavelength_count = 0;  // NW
  int eps = 0;               // real pool: EPS(NW, NCOL)
  int concentrations = 0;    // real pool: C(NCOL, points of the set)
  int first_abs_column = 0;  // f: position of the first used absorbance in the point record
};

// Result of check_set_report_data: 0 when every region the report may touch
// lies inside the pools and every count is consistent with the set record;
// 1 otherwise (the report must then print nothing).
int check_set_report_data(const SetReportData& d);

// --- The set record ----------------------------------------------------------
int set_word(const SetReportData& d, int word);
// Global species number of set species j.
int set_species_number(const SetReportData& d, int j);
// Name word w (1 or 2) of set species j.
TextWord set_species_name(const SetReportData& d, int j, int w);
// Number of curves of the report: the curve count of a volumetric set, 1 otherwise.
int report_curve_count(const SetReportData& d);
// Last point of curve c (cumulative within the set), clamped so that curves
// never run backwards or beyond the set's points.
int curve_last_point(const SetReportData& d, int c);

// --- Per-point values ---------------------------------------------------------
// Real-pool position of entry k of the point record of point p.
int point_entry(const SetReportData& d, int p, int k);
// Concentration of set species j at point p, from the stored logarithms.
double species_concentration(const SetReportData& d, int p, int j);
// Minus the decadic logarithm of the free concentration of the first component.
double point_pc(const SetReportData& d, int p);

// A one-character list item.
inline Text char_item(const char& c) { return Text{&c, 1}; }

}  // namespace zeltran
