// Simulated measurements and their headings.
#include "reports/simulation.h"

#include <cstdlib>

#include "input/storage.h"
#include "reports/random_numbers.h"

namespace zeltran {

double simulate_measurement(double measured, double calculated, double sd, int option) {
  // An option of 0 or above keeps the measured value, and a negative option takes the calculated
  // one; an |option| above 1 adds noise. Example: -2 gives calculated + sd times a deviate, and -1
  // gives the calculated value alone.
  double a = option >= 0 ? 1.0 : 0.0;
  double n = std::abs(option) > 1 ? 1.0 : 0.0;
  // Drawn even when no noise is added, so the seed advances twelve steps on every call.
  double deviate = random_normal();
  return deviate * (sd * n) + (measured * a + calculated * (1.0 - a));
}

void write_simulation_heading(int option) {
  write_formatted(output_unit, "(41X,19HS I M U L A T I O N,/,31X,19HNEW MEASURED DATE =)");
  if (option < 0) {
    write_formatted(output_unit, "(1H+,49X,10HCALCULATED )");
  } else {
    write_formatted(output_unit, "(1H+,50X,8HMEASURED)");
  }
  // The second residuals title appears only when noise is added.
  if (std::abs(option) > 1) {
    write_formatted(output_unit, "(1H+,59X,11H+ SD*RANDOM )");
    write_formatted(output_unit, "(   41X,17HR E S I D U A L S )");
  }
}

void adopt_given_deviations(const SetReportData& d) {
  if (d.total_flag > 0) real_pool[d.est_vol] = real_pool[d.sd_vol];
  for (int l = 1; l <= d.electrode_count; ++l) {
    double given = real_pool[d.sd_pot + l - 1];
    // A given SD that is not positive leaves the estimate in place.
    if (given > 0.0) real_pool[d.est_pot + l - 1] = given;
  }
}

}  // namespace zeltran
