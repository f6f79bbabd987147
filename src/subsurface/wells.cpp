/*
 * Turns the well table and an index map into one entry per well cell, then supplies pumping rates
 * from those entries and keeps account of what each well was refused. The cells are built first,
 * and entries fed by a time series are bound to it before rates are asked for. Asked and delivered
 * volumes gather in the entries step by step, and the closing report reads them from there.
 */
#include "subsurface/wells.h"

#include <algorithm>
#include <cstdio>

#include "framework/error_record.h"
#include "input/time_series.h"

namespace kavro {

namespace {

// The table row of `id`; a repeated ID takes the row read last.
const well_entry* find_well_row(const std::vector<well_entry>& table, int id) {
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    if (it->id == id) return &*it;
  }
  return nullptr;
}

}  // namespace

void build_well_cells(std::vector<well_entry>& table, std::vector<well_entry>& cells, const imat& ids,
                      const imat& mask, int rows, int cols, const std::string& where) {
  for (int r = 1; r <= rows && r <= ids.size1() && r <= mask.size1(); ++r) {
    for (int c = 1; c <= cols && c <= ids.size2() && c <= mask.size2(); ++c) {
      const int id = ids[r][c];
      if (id == 0) continue;
      const well_entry* row = find_well_row(table, id);
      if (!row) {
        std::printf("Error: A well was found in the index map %s (cell [%d,%d]) with ID %d that \n  was not found in "
                    "the well table.\n",
                    where.c_str(), r, c, id);
        error_rec.code = already_printed_code;
        table.clear();
        return;
      }
      // Each map cell gets its own copy of the row, so cells sharing a well ID keep separate
      // volume totals.
      well_entry cell = *row;
      // From here on the entry's id is the cell number of the mask, no longer the well ID; the
      // later range checks rely on this.
      cell.id = mask[r][c];
      cell.row = r;
      cell.col = c;
      cells.push_back(cell);
    }
  }
  table.clear();
}

// Goes through all cells before returning, so one run prints every well without a usable series.
// An empty series fails like an absent one.
bool resolve_well_series(std::vector<well_entry>& cells) {
  bool ok = true;
  for (well_entry& w : cells) {
    if (!w.from_series) continue;
    w.series = nullptr;
    // The search does not stop at a match, so of repeated IDs the last entry binds.
    for (const auto& entry : time_series_index)
      if (entry.id == w.series_index) w.series = entry.series;
    if (w.series && w.series->count() > 0) continue;
    std::printf("Error: the well of cell %d takes its rate from time series index %d, which binds no time series in "
                "the time series index table of the mapping table file.\n",
                w.id, w.series_index);
    ok = false;
  }
  if (!ok) error_rec.code = already_printed_code;
  return ok;
}

// Divides the volume rate by the cell area: 0.002 m3/s with dx = 10 m becomes 0.00002 m/s. Rates
// are assigned, not added, and cells without a well keep what the array held.
void well_pumping_rates(const std::vector<well_entry>& cells, dvec& rate, long n_cells, double t, double dx) {
  const double area = dx * dx;
  for (const well_entry& w : cells) {
    if (w.id < 1 || w.id > n_cells) continue;
    const double q = w.from_series ? (w.series ? time_series_at(*w.series, t) : 0.0) : w.rate;
    rate[w.id] = q / area;
  }
}

namespace {

const char* well_noun(const well_entry& w) { return w.static_flux ? "static flux cell" : "well"; }

}  // namespace

// Compares the demand at time t with the volume that the rate array stands for over the step. The
// array must therefore hold the rates as granted, and t must be the time they were asked for.
void note_well_cuts(std::vector<well_entry>& cells, const dvec& rate, double t, double dx, double step) {
  const double area = dx * dx;
  for (well_entry& w : cells) {
    if (w.id < 1 || w.id > rate.size()) continue;
    const double q = w.from_series ? (w.series ? time_series_at(*w.series, t) : 0.0) : w.rate;
    // Only a positive demand is counted; zero and negative rates leave the totals alone.
    if (!(q > 0.0)) continue;
    const double asked = q * step, given = rate[w.id] * area * step;
    w.asked_total += asked;
    w.delivered_total += given;
    // The relative margin absorbs rounding from dividing and multiplying by the area: of 100 m3
    // asked, a shortfall below 1e-7 m3 passes. After the first warning a well is silent, but its
    // totals, added above, keep growing.
    if (w.cut_warned || !(given < asked * (1.0 - 1e-9))) continue;
    w.cut_warned = 1;
    // A step whose floor lift was charged back to what the well pumped
    // before books a negative rate; the well itself gave nothing in it.
    std::printf(
        "Warning: the %s in row %d, column %d was asked for %.2f m3 in a groundwater step of %.2f s and "
        "gave %.2f m3: the aquifer around it holds no more above 1 mm.\n",
        well_noun(w), w.row, w.col, asked, step, std::max(given, 0.0));
  }
}

// Lists only wells cut at least once, though their totals also cover the steps in which they got
// all they asked for.
void write_well_cuts(const std::vector<well_entry>& cells, std::FILE* f) {
  for (const well_entry& w : cells) {
    if (w.cut_warned == 0) continue;
    std::fprintf(f,
                 "Warning: the %s in row %d, column %d was asked for %.2f m3 over the run and gave %.2f "
                 "m3: the aquifer around it held no more above 1 mm.\n",
                 well_noun(w), w.row, w.col, w.asked_total, w.delivered_total);
  }
}

void free_well_cells(std::vector<well_entry>& table, std::vector<well_entry>& cells) {
  cells.clear();
  table.clear();
}

}  // namespace kavro
