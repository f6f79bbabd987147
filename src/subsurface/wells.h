// Pumping wells of the groundwater model: the rows of the well table and the
// well cells built from the well index map.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "framework/one_based.h"

namespace kavro {

struct time_series;

// One well: a row of the well table (id = the table's well ID) or a well
// cell (id = the active-cell number).
struct well_entry {
  int id = 0;
  int from_series = 0;   // 1: the rate comes from a time series
  double rate = 0.0;     // constant pumping rate (m3/s)
  int series_index = 0;  // mapping-table index of the rate's time series
  const time_series* series = nullptr;  // that series, bound by resolve_well_series
  int row = 0, col = 0;                 // grid row and column of a well cell
  int static_flux = 0;                  // 1: a static flux cell of GW_FLUXBOUNDTABLE, not a well
  int cut_warned = 0;                   // 1 once the well was warned of a cut
  double asked_total = 0.0;             // volume asked of the well over the run, cut or not (m3)
  double delivered_total = 0.0;         // volume it gave over the run (m3)
};

// The rows of the well table in file order (`table`) and the well cells of
// the run (`cells`) are the run record's well_table_list and well_cell_list.

// For every non-zero ID of the well index map (`ids`, row r and column c at
// [r][c], 1-based like the grid), in row order, the table row of that ID
// (the last one when the table repeats it) becomes a well cell of the cell
// numbered in `mask` at the same place. An ID without a table row stops the
// run with its message naming `where` (the index map and the table file)
// and the ID (code 4000); the table rows are released afterwards.
void build_well_cells(std::vector<well_entry>& table, std::vector<well_entry>& cells, const imat& ids,
                      const imat& mask, int rows, int cols, const std::string& where);
// After a groundwater step of `step` seconds at time t (Julian days) over
// cells of dx metres: every well whose cell gave less than the well asked
// (`rate`, the depth rates the step pumped) is warned of once, naming its
// row and column and the volumes asked and given, and keeps run totals of
// both for the summary.
void note_well_cuts(std::vector<well_entry>& cells, const dvec& rate, double t, double dx, double step);
// The summary's repetition of those warnings, one line per cut well.
void write_well_cuts(const std::vector<well_entry>& cells, std::FILE* f);
// Empties both lists.
void free_well_cells(std::vector<well_entry>& table, std::vector<well_entry>& cells);
// Binds every series well of the cell list to its time series once, before
// the time loop. A series index that binds no series stops the run with a
// message naming the well's cell and the index (code 4000); false then.
bool resolve_well_series(std::vector<well_entry>& cells);
// The pumping of every well cell at time t (Julian days) as a depth rate
// (m/s, positive = out) over cells of dx metres: rate[cell] = rate / dx^2.
void well_pumping_rates(const std::vector<well_entry>& cells, dvec& rate, long n_cells, double t, double dx);

}  // namespace kavro
