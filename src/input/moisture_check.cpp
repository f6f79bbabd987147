/*
 * Compares a moisture array with the porosity cell by cell and reports all misfits in one message
 * built around the first; the initial-moisture check only supplies the run's own array and its
 * source.
 */
#include "input/moisture_check.h"

#include <algorithm>
#include <cstdio>

#include "framework/error_record.h"
#include "framework/main_state.h"

namespace kavro {

bool moisture_fits_porosity(const main_state& ms, const dvec& theta_of, const std::string& from, const char* card) {
  // Cells beyond the shorter array go uncompared; if either array is empty, n is 0 and the check
  // passes.
  const long n = std::min({static_cast<long>(ms.n_cells), theta_of.size(), ms.porosity.size()});
  long bad = 0, first = 0;
  for (long i = 1; i <= n; ++i) {
    const double theta = theta_of[i], phi = ms.porosity[i];
    // Phrased as the passing case so that a NaN on either side counts as bad; with phi 0.4, theta
    // 0.4 passes and 0.41 fails.
    if (theta >= 0.0 && theta <= phi + 1e-12) continue;
    if (bad++ == 0) first = i;
  }
  if (bad == 0) return true;
  // Row or column prints as 0 when its array does not reach the cell.
  const int row = first <= ms.cell_row.size() ? ms.cell_row[first] : 0;
  const int col = first <= ms.cell_col.size() ? ms.cell_col[first] : 0;
  std::printf("Error: the initial soil moisture %g of cell %ld (row %d, column %d), from %s (%s), is outside "
              "0 to the porosity %g of the cell; %ld cells are.\n",
              theta_of[first], first, row, col, from.c_str(), card, ms.porosity[first], bad);
  error_rec.code = already_printed_code;
  report_error(error_rec);
  return false;
}

bool initial_moisture_fits_porosity(const main_state& ms) {
  return moisture_fits_porosity(ms, ms.init_moisture, ms.moisture_path.empty() ? "the mapping table" : ms.moisture_path,
                                "MOISTURE");
}

}  // namespace kavro
