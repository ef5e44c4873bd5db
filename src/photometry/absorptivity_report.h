// Report blocks of the molar absorptivities: the table of every pass, the
// final table with deviations and multiple correlations, the character plot
// of each absorption spectrum and the free output.  They read EPS, SDEPS, MC,
// the coloured-species list, the species names and the wavelength labels at
// the positions of an AbsorptivityArrays (checked by the caller).
#pragma once

#include "photometry/absorptivities.h"

namespace zeltran {

// The absorptivities of the first `printed` coloured species, nine to a block.
void write_absorptivity_table(const AbsorptivityArrays& arrays, int printed);

// The NU estimated species four to a block, each value with its standard
// deviation and multiple correlation; a spectrum plot under every block when
// there are more than four wavelengths.
void write_absorptivity_deviations(const AbsorptivityArrays& arrays);

// The plot of the block of `count` (1..4) estimated species starting at
// coloured species `first`; `maxima` are their largest absorptivities.
void write_spectrum_plot(const AbsorptivityArrays& arrays, int first, int count,
                         const float (&maxima)[4]);

// "Free Output" of the absorptivities of all NCOL coloured species.
void write_absorptivity_free_output(const AbsorptivityArrays& arrays);

}  // namespace zeltran
