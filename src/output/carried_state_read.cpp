// The reading side of the companions: each line checked against the run
// before anything is set (the layout, the set the file belongs to, the
// range of every value), then the values set.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>

#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/run_clock.h"
#include "framework/state_text.h"
#include "framework/units.h"
#include "input/setup_lines.h"
#include "output/carried_field_ref.h"
#include "output/carried_state.h"
#include "output/hotstart_listing.h"
#include "overland/overland_solver_state.h"

namespace kavro {

namespace {

// The refusal of a companion's state (`state`) of a process this run does
// not simulate (`what`: its name and card).
std::string state_not_simulated(const std::string& state, const char* what) {
  return format_string(
      "the state of %s, where this run simulates no %s: what the run that wrote it left there "
      "would be lost.  Continue it with that run's processes",
      state.c_str(), what);
}

// Fields a companion holds only when the run that wrote it simulated their
// process: met where another field belongs, they say that the run reading
// it lacks the process, whose water would be lost.
struct process_field {
  const char* field;
  const char* state;    // what the field holds
  const char* process;  // the process, with its card
};
constexpr process_field fields_of_processes[] = {
    {"icep_dep", "the water each cell's canopy holds (icep_dep)", "interception (INTERCEPTION_COEFF)"},
    {"bmp_storage", "the storage units' water (bmp_storage)", "storage units (OV_BMP)"},
};

// The refusal of `line` (first word `token`) where the keyword line
// `keyword` belongs.
bool refuse_misplaced(state_lines& in, const std::string& line, const std::string& token,
                      const char* keyword) {
  for (const process_field& p : fields_of_processes)
    if (token == p.field) return in.refuse(state_not_simulated(p.state, p.process));
  return in.refuse(format_string("\"%s\" where \"%s\" belongs", printable(line).c_str(), keyword));
}

// The keyword line `keyword`, nothing else on it.
bool expect_keyword(state_lines& in, const char* keyword) {
  std::string line, token;
  if (!in.next(line)) return false;
  token_cursor cur(line);
  cur.next_token(token);
  std::string extra;
  if (token == keyword && !cur.next_token(extra)) return true;
  return refuse_misplaced(in, line, token, keyword);
}

// One line of exactly `n` numbers (whole numbers when `whole`; "nan" for a
// value not known yet when `unset`).
bool read_values(state_lines& in, long n, bool whole, std::vector<double>& out, bool unset = false,
                 const char* field = nullptr) {
  std::string line, token;
  if (!in.next(line)) return false;
  out.clear();
  token_cursor cur(line);
  while (cur.next_token(token)) {
    if (static_cast<long>(out.size()) == n)
      return in.refuse(format_string("more than the %ld values the run holds", n));
    double v = 0.0;
    number_fault fault;
    if (unset && token == "nan") {
      v = std::numeric_limits<double>::quiet_NaN();
      fault = number_fault::none;
    } else if (whole) {
      int k = 0;
      fault = read_int(token, k);
      v = k;
    } else {
      fault = read_real(token, v);
    }
    if (fault != number_fault::none) {
      if (!field) return in.refuse(number_fault_text(fault, token));
      return in.refuse(format_string("%s (%s, entry %zu)", number_fault_text(fault, token).c_str(), field,
                                     out.size() + 1));
    }
    out.push_back(v);
  }
  if (static_cast<long>(out.size()) != n)
    return in.refuse(format_string("%ld values where the run holds %ld", static_cast<long>(out.size()), n));
  return true;
}

// An interval read for field `f` (seconds times its unit) is one the run
// steps at: TIMESTEP, GW_TIMESTEP with an aquifer (the time step where the
// card is not given), that step as a whole number of passes (the soil steps
// with the aquifer so between events: 90 s for an aquifer of 60 s on 45 s
// passes) or a long-term run's hour. Else refused, naming them.
bool a_run_interval(const main_state& ms, const carried_field& f, double v, state_lines& in, int line) {
  struct interval {
    double seconds;
    const char* what;
  };
  std::vector<interval> run{{ms.precip_interval, "TIMESTEP"}};
  if (ms.gw_simulation_on) {
    const double aquifer = ms.gw_timestep > 0.0 ? ms.gw_timestep : ms.precip_interval;
    run.push_back({aquifer, "GW_TIMESTEP"});
    const double passes = whole_passes_interval(ms, aquifer);
    if (passes != aquifer) run.push_back({passes, "GW_TIMESTEP in whole passes"});
  }
  if (ms.long_term_on) run.push_back({ms.lt_et_interval, "the weather's hour"});
  const double seconds = v * f.interval_unit;
  std::string named;
  for (size_t i = 0; i < run.size(); ++i) {
    // The days are a division of the seconds: equal to a rounding.
    if (std::fabs(seconds - run[i].seconds) <= 1e-9 * run[i].seconds) return true;
    named += format_string("%s%.17g s (%s)",
                           i == 0                ? ""
                           : i + 1 == run.size() ? " or "
                                                 : ", ",
                           run[i].seconds, run[i].what);
  }
  in.line_no = line;
  return in.refuse(
      format_string("%s is %.17g (%.17g s), where this run steps at %s", f.name, v, seconds, named.c_str()));
}

// A clock read: its seconds (to the millisecond) and its days (exact) say
// the same time, and a clock that is `not_past` lies at or after the end of
// the run that wrote it (or, `due_in_last_step`, at most its time step of
// `writer_step` s before it). Else refused, naming the field and the seconds.
bool clock_in_range(const carried_field& f, const std::vector<double>& v, double writer_step, state_lines& in,
                    int line) {
  const double seconds = v[1] * seconds_per_day;
  if (std::isnan(v[0]) != std::isnan(v[1]) ||
      (!std::isnan(v[0]) && std::fabs(v[0] - seconds) > 0.001 + 1e-12 * std::fabs(seconds))) {
    in.line_no = line;
    return in.refuse(format_string("%s is %.17g s and %.17g days (%.17g s) from the end of the run that wrote it: "
                                   "the two say other times",
                                   f.name, v[0], v[1], seconds));
  }
  const double earliest = f.due_in_last_step ? -writer_step : 0.0;
  if (!f.not_past || std::isnan(v[1]) || seconds >= earliest - 0.0005) return true;
  in.line_no = line;
  return in.refuse(format_string("%s is %.17g s from the end of the run that wrote it: the next step of a "
                                 "running process lies ahead of it",
                                 f.name, v[0]));
}

// What entry `i` (from 0) of field `f`'s line is: a cell, a lake, a
// junction, or a row and column of a table.
std::string entry_of(const main_state& ms, const carried_field& f, size_t i) {
  const long n = static_cast<long>(i) + 1;
  if (f.entry) return format_string(" of %s %ld", f.entry, n);
  if (f.olake_real || f.olake_whole) return format_string(" of lake %ld", n);
  if (f.sl_reals || f.drain_reals) return format_string(" of junction %ld", n);
  if (f.bmp_real) return format_string(" of storage unit %ld", n);
  const field_ref r = resolve(ms, f);
  if (r.cell_reals || r.cell_wholes) {
    const long size = r.cell_reals ? r.cell_reals->size() : r.cell_wholes->size();
    return format_string(" of %s %ld", size == ms.n_cells ? "cell" : "entry", n);
  }
  long per_row = 0, first = 1;
  if (r.table && !r.table->empty()) {
    per_row = table_last(r) + 1 - r.last_from;
    first = r.last_from;
  }
  if (r.whole_table && !r.whole_table->empty()) per_row = r.whole_table->size2();
  if (r.flag_table && !r.flag_table->empty()) {
    per_row = r.flag_table->size2() + 1;
    first = 0;
  }
  if (per_row > 0)
    return format_string(" at row %ld, column %ld", static_cast<long>(i) / per_row + 1,
                         static_cast<long>(i) % per_row + first);
  return format_string(" of entry %ld", n);
}

// A clock of a step the run takes at its passes lies a whole number of
// passes after the end of the run that wrote it (none: the step falls due at
// the continued run's first pass), or at the rain period's start or end
// where a dry spell moved it there.
bool clock_on_grid(const main_state& ms, const carried_field& f, const std::vector<double>& v, state_lines& in,
                   int line, const std::vector<double>& rain_period) {
  const double step = ms.*f.on_grid * seconds_per_day;
  if (std::isnan(v[1]) || !(step > 0.0) || v[1] > 1e20) return true;  // unset, no step yet, or never
  const double seconds = v[1] * seconds_per_day;
  const double passes = seconds / step;
  if (seconds >= -0.0005 && std::fabs(passes - std::round(passes)) * step <= 0.001) return true;
  for (const double days : rain_period)
    if (seconds > 0.0 && std::fabs(seconds - days * seconds_per_day) <= 0.001) return true;
  in.line_no = line;
  return in.refuse(format_string("%s is %.17g s from the end of the run that wrote it: the next step lies a whole "
                                 "number of steps of %.17g s after it",
                                 f.name, v[0], step));
}

}  // namespace

bool carried_values_in_range(const main_state& ms, const carried_field& f, const std::vector<double>& v,
                             state_lines& in, int line, const std::vector<double>& rain_period) {
  // The number rule reads no infinity; a value set otherwise is held to it too.
  const bool scalar = f.real || f.whole || f.clock || f.sl_real || f.drain_whole || f.bmp_flag;
  for (size_t i = 0; i < v.size(); ++i) {
    if (!std::isinf(v[i])) continue;
    in.line_no = line;
    const std::string where = scalar ? "" : entry_of(ms, f, i);
    return in.refuse(format_string("%s%s is %.17g: not a finite number", f.name, where.c_str(), v[i]));
  }
  if (f.interval_unit > 0.0 && v.size() == 1 && !a_run_interval(ms, f, v[0], in, line)) return false;
  if (f.clock)
    return clock_in_range(f, v, ms.carried_end_step, in, line) &&
           (!f.on_grid || clock_on_grid(ms, f, v, in, line, rain_period));
  const dvec* cap = f.hi_cells && f.cell_reals ? &(ms.*f.hi_cells) : nullptr;
  for (size_t i = 0; i < v.size(); ++i) {
    if (std::isnan(v[i])) continue;  // "nan", a value not known yet, where the field allows it
    const long cell = static_cast<long>(i) + 1;
    double hi = f.hi_whole ? std::min(f.hi, static_cast<double>(ms.*f.hi_whole)) : f.hi;
    // Moistures are compared with the porosity as the maps give it; a
    // round-off above it is the porosity.
    if (cap && cell <= cap->size() && (*cap)[cell] > 0.0) hi = std::min(hi, (*cap)[cell] + 1e-9);
    const double lo = f.lo;
    if (v[i] >= lo && v[i] <= hi) continue;
    in.line_no = line;
    const std::string where = scalar ? "" : entry_of(ms, f, i);
    if (hi < HUGE_VAL)
      return in.refuse(format_string("%s%s is %.17g, outside %.17g to %.17g", f.name, where.c_str(), v[i], lo, hi));
    return in.refuse(format_string("%s%s is %.17g, below %.17g", f.name, where.c_str(), v[i], lo));
  }
  return true;
}

namespace {

// The soil zone read: the column's water is its two layers' (the steps
// keep soil_column_water_cm = soil_water_cm + soil_water2_cm), which the
// books count the soil's volume from. Else refused, naming the line of the
// column's water, the cell and the three figures.
bool soil_column_consistent(const carried_process& process, const std::vector<std::vector<double>>& read,
                            const std::vector<int>& lines, state_lines& in) {
  long upper = -1, lower = -1, column = -1;
  for (size_t k = 0; k < process.fields.size(); ++k) {
    if (process.fields[k].cell_reals == &main_state::soil_water_cm) upper = static_cast<long>(k);
    if (process.fields[k].cell_reals == &main_state::soil_water2_cm) lower = static_cast<long>(k);
    if (process.fields[k].cell_reals == &main_state::soil_column_water_cm) column = static_cast<long>(k);
  }
  if (upper < 0 || lower < 0 || column < 0) return true;
  for (size_t i = 0; i < read[column].size(); ++i) {
    const double layers = read[upper][i] + read[lower][i];
    if (std::fabs(read[column][i] - layers) <= 1e-9 * std::fabs(layers) + 1e-12) continue;
    in.line_no = lines[column];
    return in.refuse(format_string("soil_column_water_cm of cell %zu is %.17g cm where its two layers "
                                   "(soil_water_cm %.17g, soil_water2_cm %.17g) hold %.17g cm",
                                   i + 1, read[column][i], read[upper][i], read[lower][i], layers));
  }
  return true;
}

// The channel lakes read: each lake 1..n_lakes covers one cell at least (a
// lake keeps one when it runs dry) and its area is its cells' area, which
// its level pool divides its volume change by. Else refused, naming the
// line of the areas, the lake and both figures.
bool lakes_consistent(const main_state& ms, const carried_process& process,
                      const std::vector<std::vector<double>>& read, const std::vector<int>& lines, state_lines& in) {
  long area_at = -1, cells_at = -1;
  for (size_t k = 0; k < process.fields.size(); ++k) {
    if (process.fields[k].cell_reals == &main_state::lake_area) area_at = static_cast<long>(k);
    if (process.fields[k].cell_wholes == &main_state::lake_cells) cells_at = static_cast<long>(k);
  }
  if (area_at < 0 || cells_at < 0) return true;
  const std::vector<double>& area = read[area_at];
  const std::vector<double>& cells = read[cells_at];
  const double one_cell = ms.dx * ms.dx;
  for (size_t k = 0; k < std::min({area.size(), cells.size(), static_cast<size_t>(std::max(ms.n_lakes, 0))}); ++k) {
    const double covered = cells[k] * one_cell;
    if (cells[k] >= 1.0 && std::fabs(area[k] - covered) <= 1e-9 * covered) continue;
    in.line_no = lines[area_at];
    return in.refuse(format_string("lake_area of lake %zu is %.17g m2 where its %.0f cells (lake_cells) cover %.17g "
                                   "m2: a lake covers one cell at least, and its area is its cells'",
                                   k + 1, area[k], cells[k], covered));
  }
  return true;
}

// A companion of an earlier version's layout, refused saying so: `why`
// names what gives it away.
bool refuse_earlier_version(state_lines& in, const char* why) {
  return in.refuse(format_string("%s was written by an earlier version of kavro (%s): continue from hotstarts "
                                 "written by this version",
                                 in.name.c_str(), why));
}

// What the line after the state line says of the run that wrote a file.
struct carried_end_record {
  double end = 0.0, gridsize = 0.0, timestep = 0.0;
  int rows = 0, cols = 0;
  long cells = 0;
  int layout = 1;  // the companions' layout; a line without one is of layout 1
};

// The line `line` as a carried end line; false when it is not one.
bool parse_carried_end(const std::string& line, carried_end_record& r) {
  token_cursor cur(line);
  std::string key, value;
  const auto real = [&](const char* name, double& v) {
    return cur.next_token(key) && key == name && cur.next_token(value) && read_real(value, v) == number_fault::none;
  };
  const auto whole = [&](const char* name, int& v) {
    return cur.next_token(key) && key == name && cur.next_token(value) && read_int(value, v) == number_fault::none;
  };
  int cells = 0;
  if (!real("carried_end", r.end) || !whole("rows", r.rows) || !whole("cols", r.cols) || !whole("cells", cells) ||
      !real("gridsize", r.gridsize) || !real("timestep", r.timestep))
    return false;
  r.cells = cells;
  if (!cur.next_token(key)) return true;
  return key == "layout" && cur.next_token(value) && read_int(value, r.layout) == number_fault::none &&
         !cur.next_token(key);
}

// The date and time of Julian date `jd`, to the second.
std::string set_time_text(double jd) {
  const calendar_instant c = calendar_date(jd);
  return format_string("%d/%d/%d %d:%02d:%02d", c.month, c.day, c.year, c.hour, c.minute,
                       static_cast<int>(c.seconds));
}

// The end of the set a run continues from: that of its step clocks
// companion (name.clk beside OV_INIT_DEPTH), the file every other must
// agree with; false when the run has none or it gives no carried end (its
// own reading then says why).
bool peek_set_end(main_state& ms) {
  const auto& p = ms.project_params;
  if (!p.use_ov_init_depth) return false;
  const std::string name = schedule_state_name(p.ov_init_depth);
  if (!std::filesystem::is_regular_file(expected_file_name(name, "r"))) return false;
  file_wrapper f;
  if (!f.open(name, "r")) return false;
  std::string line;
  carried_end_record r;
  for (int k = 0; k < 3; ++k)
    if (!read_line(line, f)) return false;
  if (!parse_carried_end(line, r)) return false;
  ms.carried_end = r.end;
  ms.carried_end_step = r.timestep;
  ms.carried_end_file = name;
  return true;
}

}  // namespace

bool read_carried_end_line(main_state& ms, state_lines& in, double* end) {
  std::string line;
  if (!in.next(line)) return false;
  carried_end_record r;
  if (!parse_carried_end(line, r)) {
    token_cursor cur(line);
    std::string key;
    cur.next_token(key);
    if (key != "carried_end") return refuse_earlier_version(in, "no carried end line");
    return in.refuse(format_string("\"%s\" where \"carried_end <Julian date> rows <n> cols <n> cells <n> gridsize "
                                   "<m> timestep <s> layout <n>\" belongs",
                                   printable(line).c_str()));
  }
  if (r.layout < carried_layout)
    return refuse_earlier_version(
        in, format_string("layout %d of the companions' fields, where this version reads layout %d", r.layout,
                          carried_layout)
                .c_str());
  if (r.layout > carried_layout)
    return in.refuse(format_string("written in layout %d of the companions' fields, which this version (layout %d) "
                                   "does not read",
                                   r.layout, carried_layout));
  // The grid of another project: its cells are not this run's.
  if (r.rows != ms.rows || r.cols != ms.cols || r.cells != ms.n_cells || r.gridsize != ms.dx)
    return in.refuse(format_string("written for a grid of %d rows, %d columns, %ld active cells of %.17g m, where "
                                   "this run's has %d rows, %d columns, %ld active cells of %.17g m",
                                   r.rows, r.cols, r.cells, r.gridsize, ms.rows, ms.cols,
                                   static_cast<long>(ms.n_cells), ms.dx));
  if (ms.carried_end_file.empty() && !peek_set_end(ms)) {
    ms.carried_end = r.end;
    ms.carried_end_step = r.timestep;
    ms.carried_end_file = in.name;
  }
  // Every file of the set was written at one run's end: a file of another
  // cut (or another run) would mix two states without a word.
  if (r.end != ms.carried_end || r.timestep != ms.carried_end_step)
    return in.refuse(format_string("%s was written at the end of a run at %s (TIMESTEP %.17g s), where %s was "
                                   "written at %s (TIMESTEP %.17g s): the hotstarts a run continues from are "
                                   "written together at one run's end",
                                   in.name.c_str(), set_time_text(r.end).c_str(), r.timestep,
                                   ms.carried_end_file.c_str(), set_time_text(ms.carried_end).c_str(),
                                   ms.carried_end_step));
  if (end) *end = r.end;
  return true;
}

namespace {

// The list of the files written with a companion, after its last field:
// for each file of `files` its keyword line, then its byte count and
// checksum ("absent" where it was not there). A companion that ends before
// the list is of an earlier version. `prints` takes each (none for absent),
// `lines` the line it was read on.
bool read_listing(state_lines& in, const std::vector<listed_file>& files,
                  std::vector<std::optional<file_fingerprint>>& prints, std::vector<int>& lines) {
  prints.clear();
  lines.clear();
  for (size_t k = 0; k < files.size(); ++k) {
    std::string line;
    if (k == 0) {
      ++in.line_no;
      if (!read_line(line, in.file)) return refuse_earlier_version(in, "no list of the files written with it");
      token_cursor cur(line);
      std::string token, extra;
      cur.next_token(token);
      if (token != files[k].role || cur.next_token(extra))
        return refuse_misplaced(in, line, token, files[k].role);
    } else if (!expect_keyword(in, files[k].role)) {
      return false;
    }
    if (!in.next(line)) return false;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    const std::optional<file_fingerprint> print = read_fingerprint(line);
    if (!print && line != absent_file_text)
      return in.refuse(format_string("\"%s\" where the byte count and checksum of %s (\"<bytes> <16 hexadecimal "
                                     "digits>\") or \"%s\" belong",
                                     printable(line).c_str(), files[k].name.c_str(), absent_file_text));
    prints.push_back(print);
    lines.push_back(in.line_no);
  }
  return true;
}

// A file's byte count and checksum, for a refusal; "no such file" for none.
std::string print_said(const std::optional<file_fingerprint>& p) {
  return p ? format_string("%llu bytes, checksum %016llx", static_cast<unsigned long long>(p->bytes),
                           static_cast<unsigned long long>(p->checksum))
           : std::string("no such file");
}

// Each file the companion lists is, where the run reads it, the one that
// was written with the companion at the end of the run at `end`: a map or
// channel file of another run or cut, or one changed since, would mix two
// states without a word. Else refused on its line, naming the file, both
// fingerprints, and the times the companion and the set were written at.
bool listed_files_as_written(const main_state& ms, state_lines& in, const std::vector<listed_file>& files,
                             const std::vector<std::optional<file_fingerprint>>& prints,
                             const std::vector<int>& lines, double end) {
  for (size_t k = 0; k < files.size(); ++k) {
    const std::optional<file_fingerprint> found = fingerprint_of_file(expected_file_name(files[k].name, "r"));
    if (found == prints[k]) continue;
    in.line_no = lines[k];
    // The companion's end is the set's (its end line was held to it).
    const std::string set = ms.carried_end_file.empty() || ms.carried_end_file == in.name
                                ? std::string()
                                : format_string(", where %s was written too", ms.carried_end_file.c_str());
    return in.refuse(format_string("%s (%s) is not the %s written with %s (%s) at the end of a run at %s%s: a file "
                                   "of another run or cut, or one changed since; the hotstarts a run continues "
                                   "from are written together at one run's end",
                                   files[k].name.c_str(), print_said(found).c_str(), files[k].what, in.name.c_str(),
                                   print_said(prints[k]).c_str(), set_time_text(end).c_str(), set.c_str()));
  }
  return true;
}

// True when a companion of any kind stands beside one of the hotstart maps
// or files this run reads (or beside the map of `file_name`): the run
// continues a hotstart set, and a companion missing from it is worth a
// warning. Maps with no companion at all are a fresh run's initial
// conditions (an initial depth map, initial lake levels, a water table).
bool continues_a_hotstart_set(const main_state& ms, const std::string& file_name) {
  const project_params_record& p = ms.project_params;
  const std::string own_map = std::filesystem::path(file_name).replace_extension().string();
  for (const std::string* map : {&own_map, &p.ov_init_depth, &p.chan_hotstart_in, &p.read_sm_hotstart, &p.water_table}) {
    if (map->empty()) continue;
    for (const std::string& companion :
         {soil_state_name(*map), groundwater_state_name(*map), pipe_state_name(*map), schedule_state_name(*map),
          lake_state_name(*map), overland_lake_state_name(*map), transport_state_name(*map),
          overland_state_name(*map), channel_state_name(*map)})
      if (std::filesystem::is_regular_file(expected_file_name(companion, "r"))) return true;
  }
  return false;
}

}  // namespace

bool read_carried_state(main_state& ms, const std::string& file_name, const carried_process& process) {
  if (!std::filesystem::is_regular_file(expected_file_name(file_name, "r"))) {
    if (continues_a_hotstart_set(ms, file_name))
      print_load_line(ms, format_string("Warning: no %s state beside the hotstart (%s): it starts as in a fresh run\n",
                                        process.name.c_str(), file_name.c_str()));
    return false;
  }
  print_load_line(ms, format_string("reading %s state from file: %s\n", process.name.c_str(), file_name.c_str()));
  file_wrapper f;
  if (!f.open(file_name, "r")) return false;
  state_lines in{f, file_name, "hotstart companion"};
  std::string line, token;
  if (!expect_keyword(in, "state") || !in.next(line)) return false;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  // A state line that names no kind of run is the layout of an earlier
  // version, whose clocks and fields this one does not read.
  if (line == process.name) return refuse_earlier_version(in, "its state line names no kind of run");
  if (line != state_line(ms, process))
    return in.refuse(format_string("the state of %s where this run's is %s", printable(line).c_str(),
                                   state_line(ms, process).c_str()));
  double file_end = 0.0;
  if (!read_carried_end_line(ms, in, &file_end)) return false;
  std::vector<double> values;
  if (!expect_keyword(in, "cells") || !read_values(in, 1, true, values)) return false;
  const size_t fields = process.fields.size();
  if (values[0] != static_cast<double>(ms.n_cells))
    return in.refuse(
        format_string("%.0f cells where the watershed has %ld", values[0], static_cast<long>(ms.n_cells)));
  std::vector<std::vector<double>> read(process.fields.size());
  std::vector<field_ref> refs(process.fields.size());
  std::vector<int> lines(process.fields.size());
  for (size_t k = 0; k < process.fields.size(); ++k) {
    const carried_field& fd = process.fields[k];
    refs[k] = resolve(ms, fd);
    if (!expect_keyword(in, fd.name)) return false;
    const bool whole = refs[k].cell_wholes != nullptr || refs[k].whole_table != nullptr ||
                       refs[k].whole != nullptr || refs[k].olake_whole != nullptr ||
                       refs[k].flag_table != nullptr;
    if (!read_values(in, values_of(refs[k]), whole, read[k], refs[k].may_be_unset, fd.name)) return false;
    lines[k] = in.line_no;
  }
  const std::vector<listed_file> listed = files_listed_in(ms, file_name);
  std::vector<std::optional<file_fingerprint>> prints;
  std::vector<int> print_lines;
  if (!read_listing(in, listed, prints, print_lines)) return false;
  // Nothing after the last field (or the last file listed): a line more is
  // a file of another layout.
  while (read_line(line, f)) {
    ++in.line_no;
    token_cursor cur(line);
    if (!cur.next_token(token)) continue;
    if (!listed.empty())
      return in.refuse(format_string("a line after %s, the last file the %s state lists", listed.back().role,
                                     process.name.c_str()));
    return in.refuse(format_string("a line after %s, the last field of the %s state",
                                   fields > 0 ? process.fields[fields - 1].name : "cells", process.name.c_str()));
  }
  if (!listed_files_as_written(ms, in, listed, prints, print_lines, file_end)) return false;
  for (size_t k = 0; k < fields; ++k) {
    if (!process.fields[k].belongs_to_run || !refs[k].real || read[k][0] == *refs[k].real) continue;
    print_load_line(ms, format_string("the %s state in %s belongs to a run of %s %.17g where this run's is %.17g: "
                                      "it starts as in a fresh run\n",
                                      process.name.c_str(), file_name.c_str(), process.fields[k].name, read[k][0],
                                      *refs[k].real));
    return false;
  }
  // The carried rain period (days from the end), which a dry spell moves
  // the clocks waiting on rain to.
  std::vector<double> rain_period;
  for (size_t k = 0; k < fields; ++k)
    if (process.fields[k].clock == &main_state::precip_period_start ||
        process.fields[k].clock == &main_state::precip_period_end)
      rain_period.push_back(read[k][1]);
  for (size_t k = 0; k < fields; ++k)
    if (!carried_values_in_range(ms, process.fields[k], read[k], in, lines[k], rain_period)) return false;
  if (!lakes_consistent(ms, process, read, lines, in) || !soil_column_consistent(process, read, lines, in))
    return false;
  for (size_t k = 0; k < fields; ++k) {
    const field_ref& fd = refs[k];
    const std::vector<double>& v = read[k];
    if (fd.cell_wholes) {
      for (size_t i = 0; i < v.size(); ++i)
        (*fd.cell_wholes)[static_cast<long>(i) + 1] = static_cast<int>(v[i]);
    } else if (fd.olakes && fd.olake_whole) {
      for (size_t i = 0; i < v.size(); ++i) (*fd.olakes)[static_cast<long>(i) + 1].*fd.olake_whole = static_cast<int>(v[i]);
    } else if (fd.whole_table) {
      size_t i = 0;
      for (long r = 1; r <= fd.whole_table->size1(); ++r)
        for (long c = 1; c <= fd.whole_table->size2(); ++c) (*fd.whole_table)[r][c] = static_cast<int>(v[i++]);
    } else if (fd.flag_table) {
      size_t i = 0;
      for (long r = 1; r <= fd.flag_table->size1(); ++r)
        for (long c = 0; c <= fd.flag_table->size2(); ++c) (*fd.flag_table)[r][c] = v[i++] != 0.0 ? 1 : 0;
    } else if (fd.clock) {
      const double when = std::isnan(v[1]) ? v[1] : file_end + v[1];
      *fd.clock = when >= never_time ? never_time : when;
    } else if (fd.whole) {
      *fd.whole = static_cast<int>(v[0]);
    } else {
      size_t i = 0;
      for_each_value(fd, [&](double& value) { value = v[i++]; });
    }
  }
  return true;
}

bool refuse_state_not_simulated(const std::string& file_name, const std::string& what) {
  if (!std::filesystem::is_regular_file(expected_file_name(file_name, "r"))) return true;
  file_wrapper f;
  if (!f.open(file_name, "r")) return false;
  state_lines in{f, file_name, "hotstart companion"};
  std::string line;
  if (!expect_keyword(in, "state") || !in.next(line)) return false;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return in.refuse(state_not_simulated(printable(line), what.c_str()));
}

bool refuse_water_of_another_step(const main_state& ms, const std::string& file_name,
                                  std::initializer_list<const char*> water_fields, const char* what) {
  if (!std::filesystem::is_regular_file(expected_file_name(file_name, "r"))) return true;
  file_wrapper f;
  if (!f.open(file_name, "r")) return true;
  double step = ms.precip_interval, water = 0.0;
  std::string line, value;
  for (bool take = false, is_step = false; read_line(line, f);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (take || is_step) {
      token_cursor cur(line);
      double v = 0.0;
      while (cur.next_token(value))
        if (finite_number(value, v)) {
          if (is_step)
            step = v;
          else
            water += v;
        }
      take = is_step = false;
      continue;
    }
    is_step = line == "precip_interval";
    take = std::any_of(water_fields.begin(), water_fields.end(), [&](const char* w) { return line == w; });
  }
  if (step == ms.precip_interval || !(water > 0.0)) return true;
  print_message(
      "Error in hotstart companion %s: it was written by a run of TIMESTEP %.17g s, where this run's is "
      "%.17g s, and holds %.6g m3 of %s, which a run of another step would start without (its clocks "
      "count the other step).  Continue it with TIMESTEP %.17g\n",
      file_name.c_str(), step, ms.precip_interval, water, what, step);
  error_rec.code = already_printed_code;
  report_error(error_rec);
  return false;
}

}  // namespace kavro
