/*
 * Checks per-cell soil and surface values against fixed physical ranges and stops the run with one
 * message when some fall outside. The table of ranges holds both the bounds and the wording of the
 * refusals, and a cell_quantity picks its row by position. The map checks scan the active cells,
 * remember the first bad one, count the rest and print once, so a wholly wrong map gives one error
 * and not thousands. Residual and initial moisture are measured against the porosity of the same
 * cell, so the porosity array must be filled before they are checked.
 */
#include "input/cell_value_ranges.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/readers.h"

namespace kavro {

namespace {

// The range of one quantity: above `lo` (or from it, when `lo_in`), at
// most `hi`, or below the cell's porosity when `below_porosity`.
struct value_range {
  const char* what;
  const char* unit;  // printed after the value
  double lo;
  bool lo_in;
  // HUGE_VAL stands for no upper limit; the bound is not consulted when below_porosity is set.
  double hi;
  bool below_porosity;
  const char* refusal;    // what the value is, after "is"; %g is the porosity where it matters
  const char* why;        // the sentence after the refusal
  const char* follow_up;  // printed after the refusal, %ld the cell; may be empty
};

// In the order of cell_quantity.
constexpr value_range ranges[] = {
    {"saturated conductivity", " cm/h", 0.0, true, HUGE_VAL, false, "below 0",
     "A soil cannot push water back out through its surface.", ""},
    {"capillary head", " cm", 0.0, true, HUGE_VAL, false, "below 0",
     "The suction of a dry soil draws water in, it never pushes it out.", ""},
    {"porosity", "", 0.0, true, 1.0, false, "outside 0 to 1", "The pores take a share of the soil's volume.",
     ""},
    {"pore distribution index", "", 0.0, false, HUGE_VAL, false, "not above 0",
     "The drainage of the wetted soil divides by it.", ""},
    {"residual moisture", "", 0.0, true, HUGE_VAL, true, "outside 0 to below the porosity %g of the cell",
     "A soil cannot keep more water than its pores hold.", ""},
    {"Manning n", "", 0.0, false, HUGE_VAL, false, "not above 0",
     "Water on a surface without roughness would run off at no bound.",
     "Overland Manning n=0 at grid cell %ld.  Program terminating.\n"
     "Check your overland roughness inputs, mapping table and index map \n"},
    {"albedo", "", 0.0, true, 1.0, false, "outside 0 to 1",
     "The ground reflects a share of the sunlight: below 0 it would absorb more than falls on it, above 1 "
     "give back more.",
     ""},
    {"vegetation height", " m", 0.0, true, HUGE_VAL, false, "below 0", "A plant stands 0 m tall or more.",
     ""},
    {"vegetation transmission coefficient", "", 0.0, true, 1.0, false, "outside 0 to 1",
     "The canopy lets through a share of the sunlight; it cannot add any.", ""},
    {"canopy resistance", "", 0.0, true, HUGE_VAL, false, "below 0",
     "A canopy resists the vapour it gives off; below 0 it would transpire more than the air takes.", ""},
    {"initial concentration", " g/m3", 0.0, true, HUGE_VAL, false, "below 0",
     "Water below 0 g/m3 would start the run with negative mass, which the budgets book as if it were there.",
     ""},
    {"organic-carbon fraction", "", 0.0, true, 1.0, false, "outside 0 to 1",
     "The organic carbon takes a share of the carried matter.", ""},
    {"dispersion coefficient", "", 0.0, true, HUGE_VAL, false, "below 0",
     "Dispersion spreads a constituent; below 0 it would gather it against its gradient.", ""},
    {"aquifer conductivity", " cm/h", 0.0, true, HUGE_VAL, false, "below 0",
     "Below 0 the aquifer would send its water up its heads, and its solver never settles.", ""},
    {"aquifer porosity", "", 0.0, false, 1.0, false, "at or below 0 or above 1",
     "The aquifer stores water in its pores, a share of its volume; at 0 or below its heads would store none "
     "or make water.",
     ""},
    // No ground lies that deep (the lowest dry land is some 430 m below the
    // sea): the value is the raster's no-data mark, and the cell would run as
    // a pit kilometres deep that every neighbour drains into.
    {"ground elevation", " m", -9999.0, false, HUGE_VAL, false,
     "-9999 m or below, the no-data value of an elevation raster",
     "A cell inside the watershed mask needs its ground elevation: give it one, or leave it out of the mask.",
     ""},
};

// The lower bound is tested as a negated comparison so that NaN, for which every ordering
// comparison is false, is rejected here.
bool within(const value_range& r, double v, double porosity) {
  if (!(r.lo_in ? v >= r.lo : v > r.lo)) return false;
  // The porosity bound is strict while `hi` is inclusive: a residual moisture of 0.4 in a cell of
  // porosity 0.4 is refused, but an albedo of exactly 1 passes.
  return r.below_porosity ? v < porosity : v <= r.hi;
}

}  // namespace

// Row and column print as 0 when their arrays do not reach cell `i`, so a message can still be
// built. Only the upper end is guarded: `i` counts from 1.
std::string cell_place(const main_state& ms, long i) {
  return format_string("cell %ld (row %d, column %d)", i, i <= ms.cell_row.size() ? ms.cell_row[i] : 0,
                       i <= ms.cell_col.size() ? ms.cell_col[i] : 0);
}

const char* out_of_range(cell_quantity q, double value) {
  // The enumerator's value is the row index, so a new quantity needs its row at the same position
  // in the table.
  const value_range& r = ranges[static_cast<int>(q)];
  return within(r, value, HUGE_VAL) ? nullptr : r.refusal;
}

bool cell_values_in_range(const main_state& ms, cell_quantity q, const dvec& values, const std::string& from,
                          const char* card) {
  const value_range& r = ranges[static_cast<int>(q)];
  // The shortest array sets the end of the scan, porosity counting only where the range needs it.
  // With an empty array n is 0 and the check passes.
  const long n = std::min(
      {static_cast<long>(ms.n_cells), values.size(), r.below_porosity ? ms.porosity.size() : values.size()});
  long bad = 0, first = 0;
  for (long i = 1; i <= n; ++i) {
    if (within(r, values[i], r.below_porosity ? ms.porosity[i] : 0.0)) continue;
    // With cells 3, 7 and 9 out of range, `first` stays 3 and `bad` ends at 3.
    if (bad++ == 0) first = i;
  }
  if (bad == 0) return true;
  // Only a porosity-bound refusal is used as a format; the others are copied as they stand.
  const std::string is =
      r.below_porosity ? format_string(r.refusal, ms.porosity[first]) : std::string(r.refusal);
  std::printf("Error: the %s %g%s of %s, from %s (%s), is %s; %ld cells are. %s\n", r.what, values[first],
              r.unit, cell_place(ms, first).c_str(), from.c_str(), card, is.c_str(), bad, r.why);
  if (*r.follow_up) std::printf(r.follow_up, first);
  stop_printed();
  return false;
}

bool moisture_fits_porosity(const main_state& ms, const dvec& theta_of, const std::string& from,
                            const char* card) {
  const long n = std::min({static_cast<long>(ms.n_cells), theta_of.size(), ms.porosity.size()});
  long bad = 0, first = 0;
  for (long i = 1; i <= n; ++i) {
    const double theta = theta_of[i], phi = ms.porosity[i];
    // The porosity itself is allowed, and 1e-12 absorbs rounding: at porosity 0.4 a moisture of
    // 0.4 passes and 0.41 does not. NaN fails both comparisons and is counted as bad.
    if (theta >= 0.0 && theta <= phi + 1e-12) continue;
    if (bad++ == 0) first = i;
  }
  if (bad == 0) return true;
  std::printf(
      "Error: the initial soil moisture %g of %s, from %s (%s), is outside 0 to the porosity %g of the "
      "cell; %ld cells are.\n",
      theta_of[first], cell_place(ms, first).c_str(), from.c_str(), card, ms.porosity[first], bad);
  stop_printed();
  return false;
}

// An empty moisture_path is taken to mean that the values came from the mapping table, which the
// message then names as their source.
bool initial_moisture_fits_porosity(const main_state& ms) {
  return moisture_fits_porosity(
      ms, ms.init_moisture, ms.moisture_path.empty() ? "the mapping table" : ms.moisture_path, "MOISTURE");
}

}  // namespace kavro
