// The state a process carries from one step to the next, in the companion
// files that sit beside the hotstart maps. A map holds one value per cell; a
// process whose step reads more than that (a redistribution profile, a call
// counter, a clock) keeps the rest here, so that a run started from the
// hotstarts takes the same steps as the run that wrote them.
//
// Text layout of a companion, one keyword line followed by one line of
// values each:
//   "state"                      then the processes (INF_REDIST, GW_SIMULATION,
//                                GREEN_AMPT SACRAMENTO, ...) and the kind of
//                                run (EVENT or LONG_TERM)
//   "carried_end <date> rows <n> cols <n> cells <n> gridsize <m> timestep <s>"
//                                the end of the run that wrote it (Julian,
//                                exact) with its grid and step: every file of
//                                a set carries the same
//   "cells"                      then the number of active cells
//   "<field>"                    then its values: one per cell for a cell
//                                field, size1 * size2 for a table (row by
//                                row; the last dimension from 0 where entry 0
//                                holds a class total), size1 * size2 * size3 for a cube
//                                (plane by plane), size + 1 for totals (entry 0
//                                first), one for a scalar; a clock is
//                                written as the seconds from the end of
//                                the run that wrote it to its time (to the
//                                millisecond) and the same offset in days,
//                                exact, which the reader adds to the end;
//                                "nan" stands for a value not known yet
// Fields follow in the order of the process's table, every one of them;
// then, in the companions beside a map or the channel hotstart, the byte
// count and checksum of each file written with it (output/hotstart_listing.h);
// nothing after. Reals are the shortest texts that read back to the same
// double.
#pragma once

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "framework/main_state.h"
#include "framework/state_text.h"

namespace kavro {

// One field a step reads from the step before. Exactly one pointer is set;
// the sed_ ones are fields of the overland sediment record.
struct carried_field {
  const char* name;
  // What one value of a per-entry field belongs to, where it is not a cell
  // ("lake"): the refusals name it.
  const char* entry = nullptr;
  dvec main_state::*cell_reals = nullptr;
  ivec main_state::*cell_wholes = nullptr;
  dmat main_state::*table = nullptr;
  imat main_state::*whole_table = nullptr;  // size1 * size2 whole numbers, row by row
  cmat main_state::*flag_table = nullptr;   // size1 rows of flags 0 or 1, columns 0..size2, row by row
  d3d main_state::*cube = nullptr;  // size1 * size2 * size3 values, plane by plane
  double main_state::*real = nullptr;
  int main_state::*whole = nullptr;
  double main_state::*clock = nullptr;  // a time (Julian days), carried relative to now
  dvec main_state::*totals = nullptr;   // entries 0..size, entry 0 the total of the others
  dvec ov_sed_record::*sed_cell_reals = nullptr;
  dmat ov_sed_record::*sed_table = nullptr;
  d3d ov_sed_record::*sed_cube = nullptr;
  checked_array<double> main_state::*per_constituent = nullptr;       // entries 1..size
  checked_array_2d<double> main_state::*constituent_table = nullptr;  // rows 1..size by columns 1..cols
  checked_array_3d<double> main_state::*constituent_cube = nullptr;   // planes by rows by columns, from 1
  std::vector<double> main_state::*work_reals = nullptr;              // every entry
  // A member of every overland lake's record, lakes 1..size.
  double olake::*olake_real = nullptr;
  int olake::*olake_whole = nullptr;
  // A member of every storage unit's record, units 1..n_units, and a flag
  // of the units' record.
  double bmp_unit::*bmp_real = nullptr;
  int bmp_record::*bmp_flag = nullptr;
  // Fields of the superlink solver's state and of the drain network.
  dvec superlink_work::*sl_reals = nullptr;
  dmat superlink_work::*sl_table = nullptr;
  double superlink_work::*sl_real = nullptr;
  dvec drain_network::*drain_reals = nullptr;
  dmat drain_network::*drain_table = nullptr;
  int drain_network::*drain_whole = nullptr;
  // A real that may hold no value yet (NaN), written "nan".
  bool may_be_unset = false;
  // A real setting of the run that the rest of the state belongs to (the
  // time step its clocks count): a companion of another value is left
  // aside, with one line in the run log, and the process starts afresh.
  bool belongs_to_run = false;
  // The first index of a table's or cube's last dimension: 0 where entry 0
  // holds a class total.
  long last_from = 1;
  // The last index of a table's last dimension, where only the first ones
  // are carried (a Richards column's surface node, entry 0); -1: all.
  long last_to = -1;
  // The values the card or map that sets the field in a fresh run allows:
  // from `lo` to `hi`, and for a cell field at most `hi_cells` of the cell
  // (a moisture at most the porosity). A clock that is `not_past` lies at
  // or after the end of the run that wrote it. Out of range is refused.
  // Every field has a range: a bound, a clock rule, a run interval or
  // `either_sign` (see has_a_range).
  double lo = -HUGE_VAL;
  double hi = HUGE_VAL;
  dvec main_state::*hi_cells = nullptr;
  int main_state::*hi_whole = nullptr;  // and at most this count of the run (changes a file holds)
  bool not_past = false;
  // A `not_past` clock of a step taken at the first pass that reaches its
  // time (late, over the time passed, never skipped): it fell due in the
  // writer's last step and that run ended before the pass that takes it,
  // so it may lie up to one of the writer's time steps before its end.
  bool due_in_last_step = false;
  // A clock of a step taken at passes: it lies a whole number (0 or more)
  // of this interval (days) after the end of the run that wrote it (or at
  // the rain period's start or end, where a dry spell moved it).
  double main_state::*on_grid = nullptr;
  // A value of either sign with no bound of its own (a flow, an exchange, a
  // net change, a book): any finite number; the number rule refuses the rest.
  bool either_sign = false;
  // An interval a process steps at, in seconds times this unit (1 for
  // seconds, 86400 for days): it is one of the run's own, TIMESTEP,
  // GW_TIMESTEP with an aquifer or a long-term run's hour. Another is
  // refused, naming the run's.
  double interval_unit = 0.0;
  // A cube whose last index is the cell: its values written cell by cell,
  // each cell's by its first and second index.
  bool cells_last = false;
};

// The carried state of one process: its name in the companion, and fields.
struct carried_process {
  std::string name;
  std::vector<carried_field> fields;
};

// Whether field `f` says what values it takes: a bound, a clock rule, one
// of the run's intervals, or any finite number of either sign.
bool has_a_range(const carried_field& f);

// Every companion a run of these settings writes beside its hotstarts, by
// the name of its process: the soil, aquifer, transport, pipe, step clocks,
// channel lakes and overland lakes states (those empty in this run left
// out).
std::vector<carried_process> every_carried_process(const main_state& ms);

// Whether values `v` read for field `f` (one per entry, in file order; a
// clock's seconds and days) lie in its range; else refused on line `line`
// of `in`, naming the file, the line, the field, the cell, node, lake or
// entry and the value. `rain_period` holds the carried rain period's start
// and end (days from the carried end) where the companion holds them: a dry
// spell moves the clocks of the steps that wait on rain to one of them.
bool carried_values_in_range(const main_state& ms, const carried_field& f, const std::vector<double>& v,
                             state_lines& in, int line, const std::vector<double>& rain_period = {});

// Whether clock `f` is one that a long-term run's dry spell moves to the
// start of the next rain event (or to the rain period before it): the rain
// period's, the infiltration's, the soil zone's, the channel's, the storage
// units' and the constituent steps' that wait on them. The snow, weather and
// aquifer clocks keep their own hours.
bool moves_with_dry_spell(const carried_field& f);

// The soil-side state of the run's infiltration method that the soil
// moisture map does not hold, the stores of a lumped basin model under it,
// and in a long-term run the snow pack, the frozen-ground index and the
// permafrost soil temperatures; empty fields when the maps say all.
carried_process soil_carried_state(const main_state& ms);

// The soil state companion beside the soil-moisture hotstart map `map_name`.
std::string soil_state_name(const std::string& map_name);

// The groundwater state companion beside the head map `map_name`, and what
// it holds when the aquifer is simulated.
std::string groundwater_state_name(const std::string& map_name);
carried_process groundwater_carried_state(const main_state& ms);

// The transport state companion beside the overland hotstart map
// `map_name`, and what it holds: the sediment on the cells and in the
// channels when soil erosion is on, the constituent masses on the cells, in
// the soil and in the channels when constituents are transported.
std::string transport_state_name(const std::string& map_name);
carried_process transport_carried_state(const main_state& ms);

// The pipe network state companion beside the channel hotstart `name`
// (the name of card WRITE_CHAN_HOTSTART or READ_CHAN_HOTSTART), and what it
// holds: the superlink network's heads, depths, flows and books, and the
// drain network's water on its way to the channels and the superlinks,
// with the clocks of both.
std::string pipe_state_name(const std::string& name);
// The hotstart the pipe networks' state goes beside: the channel's, or in
// a run without channels the overland one ("" where the run has none).
std::string pipe_state_beside(const main_state& ms, const std::string& channel_hotstart,
                              const std::string& overland_hotstart);
carried_process pipe_carried_state(const main_state& ms);

// The step clocks companion beside the overland hotstart map `map_name`,
// and what it holds: the rain period of the overland step, the clocks of the
// infiltration, the soil zone's evapotranspiration and the channel routing.
std::string schedule_state_name(const std::string& map_name);
carried_process schedule_carried_state(const main_state& ms);

// The channel lakes companion beside the channel hotstart `name`, and what
// it holds: each lake's level, volume, area and cells, the cells it covers,
// the channel nodes it has taken over, and the level and flow of every node
// of every link, lakes and structures included, which the channel hotstart
// leaves out.
std::string lake_state_name(const std::string& name);
carried_process lake_carried_state(const main_state& ms);

// The overland lakes companion beside the overland hotstart map
// `map_name`, and what it holds: each lake's level, volume, cells and the
// inflow its next step takes, and the lake of every cell.
std::string overland_lake_state_name(const std::string& map_name);
carried_process overland_lake_carried_state(const main_state& ms);

// The line after a companion's state line: the end of the run that wrote
// it (Julian date, the shortest text that reads back to the same double),
// its grid (rows, columns, active cells, GRIDSIZE), its TIMESTEP and the
// layout of the companions' fields it was written in:
//   "carried_end <date> rows <n> cols <n> cells <n> gridsize <m> timestep <s> layout <n>"
std::string carried_end_line(const main_state& ms);

// The layout of the companions' fields this version writes and reads. It
// goes up whenever a companion gains, loses or renames a field, so that a
// set written before is refused as an earlier version's, not at the first
// line that differs. (Sets whose carried end line has no layout are of
// layout 1.)
inline constexpr int carried_layout = 8;

// Reads that line as the next of `in` and holds it against the run's grid
// and against the rest of the set the run continues from (the step clocks
// companion's, or the first companion read): a file of another end or step
// is refused, naming it, its time and the other's. A file without the line
// (or with an earlier layout) is of an earlier version and refused saying
// so. `end`, when given, takes
// the end read.
bool read_carried_end_line(main_state& ms, state_lines& in, double* end = nullptr);

// Writes the companion `file_name`; false when it cannot be opened.
bool write_carried_state(const main_state& ms, const std::string& file_name, const carried_process& process);

// Reads the companion `file_name` into the run. Everything is read before
// anything is set: a companion of another process, grid or layout is
// refused, naming the file and line, and changes nothing. Returns true when
// the state was read; false when the file is absent or belongs to another
// setting of the run (one line in the run log) or was refused (error_rec is
// set).
bool read_carried_state(main_state& ms, const std::string& file_name, const carried_process& process);

// A companion `file_name` of a process this run does not simulate (`what`:
// its name and card), beside a hotstart the run reads: refused, naming the
// file and the state it holds, since the water it carries would have no
// place in this run (false, error_rec set); true when there is none.
bool refuse_state_not_simulated(const std::string& file_name, const std::string& what);

// A companion `file_name` of a run of another TIMESTEP, which a run leaves
// aside (its clocks count the other step), that holds water in
// `water_fields` (m3; `what` names it): refused, naming the file, both steps
// and the water, which this run would otherwise start without (false,
// error_rec set); true otherwise.
bool refuse_water_of_another_step(const main_state& ms, const std::string& file_name,
                                  std::initializer_list<const char*> water_fields, const char* what);

}  // namespace kavro
