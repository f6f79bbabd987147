#include "input/map_table_limits.h"

#include <cmath>
#include <cstdio>

#include "framework/error_record.h"

namespace kavro {

namespace {

// One column of a table and the closed range of its values.
struct column_limit {
  int code;        // the table's card code
  int column;      // from 0
  double lo, hi;
  const char* what;
};

// Manning n in s/m^(1/3): no surface is rougher than 10. Depths and storages
// in mm. Porosity, saturations and moisture are fractions of the soil volume.
constexpr column_limit limits[] = {
    {1, 0, 0.0, 10.0, "the Manning n"},
    {2, 0, 0.0, 1e5, "the interception storage (mm)"},
    {2, 1, 0.0, 1e5, "the interception coefficient"},
    {3, 0, 0.0, 1e5, "the retention depth (mm)"},
    {4, 0, 0.0, 1e6, "the saturated conductivity (cm/h)"},
    {4, 1, 0.0, 1e6, "the capillary head (cm)"},
    {4, 2, 0.0, 1.0, "the porosity"},
    {4, 3, 0.0, 1e3, "the pore distribution index"},
    {4, 4, 0.0, 1.0, "the residual saturation"},
    {4, 5, 0.0, 1.0, "the field capacity"},
    {4, 6, 0.0, 1.0, "the wilting point"},
    {5, 0, 0.0, 1.0, "the initial soil moisture"},
    // Soil erosion: the multiplier of the transport capacity. A negative one
    // makes every capacity negative, which stops all flow detachment (the
    // capacity never exceeds what is in suspension) while the faces still
    // carry the capacity's size. The other four properties below 1e-16 take
    // their defaults.
    {10, 4, 0.0, HUGE_VAL, "the capacity multiplier Sed_K"},
    // Nutrients: concentrations (g/m3), soil pool amounts, the dispersion
    // coefficient and the soil Km and Koc cannot be below 0; a negative
    // value starts the water or the soil with negative mass.
    {20, 0, 0.0, HUGE_VAL, "the NO2 concentration"},
    {20, 1, 0.0, HUGE_VAL, "the NO3 concentration"},
    {20, 2, 0.0, HUGE_VAL, "the NH4 concentration"},
    {20, 3, 0.0, HUGE_VAL, "the organic N concentration"},
    {21, 0, 0.0, HUGE_VAL, "the organic P concentration"},
    {21, 1, 0.0, HUGE_VAL, "the dissolved P concentration"},
    {22, 0, 0.0, HUGE_VAL, "the dissolved organic carbon concentration"},
    {22, 1, 0.0, 1.0, "the organic-carbon fraction"},
    {23, 0, 0.0, HUGE_VAL, "the algae concentration"},
    {23, 1, 0.0, HUGE_VAL, "the CBOD concentration"},
    {23, 2, 0.0, HUGE_VAL, "the dissolved oxygen concentration"},
    {24, 0, 0.0, HUGE_VAL, "the dispersion coefficient"},
    {25, 0, 0.0, HUGE_VAL, "the soil pool amount"},
    {25, 1, 0.0, HUGE_VAL, "the soil pool amount"},
    {26, 0, 0.0, HUGE_VAL, "the soil pool amount"},
    {26, 1, 0.0, HUGE_VAL, "the soil pool amount"},
    {26, 2, 0.0, HUGE_VAL, "the soil pool amount"},
    {26, 3, 0.0, HUGE_VAL, "the soil pool amount"},
    {26, 4, 0.0, HUGE_VAL, "the soil pool amount"},
    {27, 0, 0.0, HUGE_VAL, "the soil pool amount"},
    {27, 1, 0.0, HUGE_VAL, "the soil pool amount"},
    {27, 2, 0.0, HUGE_VAL, "the soil pool amount"},
    {27, 3, 0.0, HUGE_VAL, "the soil pool amount"},
    {27, 4, 0.0, HUGE_VAL, "the soil pool amount"},
    {27, 5, 0.0, HUGE_VAL, "the soil pool amount"},
    {28, 0, 0.0, HUGE_VAL, "the groundwater concentration"},
    {28, 1, 0.0, HUGE_VAL, "the groundwater concentration"},
    {28, 2, 0.0, HUGE_VAL, "the groundwater concentration"},
    {28, 3, 0.0, HUGE_VAL, "the groundwater concentration"},
    {29, 0, 0.0, HUGE_VAL, "the groundwater concentration"},
    {29, 1, 0.0, HUGE_VAL, "the groundwater concentration"},
    {29, 2, 0.0, HUGE_VAL, "the groundwater concentration"},
    {30, 0, 0.0, HUGE_VAL, "the groundwater concentration"},
    {30, 1, 0.0, HUGE_VAL, "the groundwater concentration"},
};

// The overland boundary types a table row may give a cell: 0 none, 1 a
// slope outflow, 2 and 3 a held depth or level, 4 and 5 a given discharge, 6
// and 7 face flow by rating curve, 8 a depth from a nested run's points, 9 a
// nested run's input point and 99 a rating face's partner. Any other code
// would leave the cell without a boundary, and a negative slope (type 1)
// would drain it by the root of a negative number. A code is read truncated
// toward zero, as the cells take it (6.9 is a rating face, -0.5 none).
constexpr int overland_boundary_code = 14;

bool overland_boundary_type_known(double type) {
  const double code = std::trunc(type);  // the cell takes the code truncated toward zero
  return code == 99.0 || (code >= 0.0 && code <= 9.0);
}

bool overland_boundary_rows_allowed(std::string_view table, std::string_view file, const table_rows& rows) {
  for (std::size_t r = 0; r < rows.ids.size(); ++r) {
    const double type = rows.value(r, 0);
    const double value = rows.k > 1 ? rows.value(r, 1) : 0.0;
    if (overland_boundary_type_known(type) && (std::trunc(type) != 1.0 || value >= 0.0)) continue;
    if (!overland_boundary_type_known(type))
      std::printf(
          "Error: table %.*s of the mapping table file %.*s, ID %d (row %zu), column 1: the boundary type "
          "%g is none of 0 to 9 and 99.\n",
          static_cast<int>(table.size()), table.data(), static_cast<int>(file.size()), file.data(),
          rows.ids[r], r + 1, type);
    else
      std::printf(
          "Error: table %.*s of the mapping table file %.*s, ID %d (row %zu), column 2: the slope %g of a "
          "slope boundary (type 1) is below 0.\n",
          static_cast<int>(table.size()), table.data(), static_cast<int>(file.size()), file.data(),
          rows.ids[r], r + 1, value);
    error_rec.code = already_printed_code;
    report_error(error_rec);
    return false;
  }
  return true;
}

// The parent-soil fractions of SOIL_EROSION_PROPS, one per size class after
// the five erosion properties, are shares of the soil: a share below 0
// detaches negative soil of its class (and more than the whole of it of the
// others), one above 1 more of the class than the soil holds.
constexpr int soil_erosion_code = 10;
constexpr int first_fraction_column = 5;

bool parent_fractions_allowed(std::string_view table, std::string_view file, const table_rows& rows) {
  for (std::size_t r = 0; r < rows.ids.size(); ++r)
    for (int col = first_fraction_column; col < rows.k; ++col) {
      const double f = rows.value(r, col);
      if (f >= 0.0 && f <= 1.0) continue;
      std::printf(
          "Error: table %.*s of the mapping table file %.*s, ID %d (row %zu), column %d: the parent-soil "
          "fraction "
          "of size class %d %g is outside 0 to 1.\n",
          static_cast<int>(table.size()), table.data(), static_cast<int>(file.size()), file.data(),
          rows.ids[r], r + 1, col + 1, col - first_fraction_column + 1, f);
      error_rec.code = already_printed_code;
      report_error(error_rec);
      return false;
    }
  return true;
}

}  // namespace

bool map_table_values_allowed(int code, std::string_view table, std::string_view file, const table_rows& rows) {
  if (code == overland_boundary_code && !overland_boundary_rows_allowed(table, file, rows)) return false;
  if (code == soil_erosion_code && !parent_fractions_allowed(table, file, rows)) return false;
  for (const column_limit& l : limits) {
    if (l.code != code || l.column >= rows.k) continue;
    for (std::size_t r = 0; r < rows.ids.size(); ++r) {
      const double v = rows.value(r, l.column);
      if (v >= l.lo && v <= l.hi) continue;
      if (std::isinf(l.hi))
        std::printf(
            "Error: table %.*s of the mapping table file %.*s, ID %d (row %zu), column %d: %s %g is below "
            "%g.\n",
            static_cast<int>(table.size()), table.data(), static_cast<int>(file.size()), file.data(),
            rows.ids[r], r + 1, l.column + 1, l.what, v, l.lo);
      else
        std::printf(
            "Error: table %.*s of the mapping table file %.*s, ID %d (row %zu), column %d: %s %g is "
            "outside %g to %g.\n",
            static_cast<int>(table.size()), table.data(), static_cast<int>(file.size()), file.data(),
            rows.ids[r], r + 1, l.column + 1, l.what, v, l.lo, l.hi);
      error_rec.code = already_printed_code;
      report_error(error_rec);
      return false;
    }
  }
  return true;
}

bool rain_concentration_allowed(double conc, std::string_view table, std::string_view file, long line,
                                int column) {
  if (conc >= 0.0) return true;
  std::printf(
      "Error: table %.*s of the mapping table file %.*s, line %ld, column %d of the PRECIP_CONC line: the "
      "concentration in rain %g is below 0.\n",
      static_cast<int>(table.size()), table.data(), static_cast<int>(file.size()), file.data(), line, column,
      conc);
  error_rec.code = already_printed_code;
  report_error(error_rec);
  return false;
}

}  // namespace kavro
