// Link/node datasets: one value per computational node of every channel (or
// superlink) link at each output time, in the layout a network viewer reads:
// a five-line header, then one "TS" block per output time with one line per
// link.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <string>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/readers.h"
#include "framework/run_clock.h"
#include "output/map_writers.h"
#include "output/output_steps.h"
#include "transport/nutrient_seams.h"

namespace kavro {

namespace {

constexpr std::array<std::string_view, 32> linknode_kind = {
    "KAVRO_LINKNODE_STREAM_DEPTH\n",       "KAVRO_LINKNODE_STREAM_FLOW\n",
    "KAVRO_LINKNODE_STREAM_STAGE\n",       "KAVRO_LINKNODE_STREAM_VELOCITY\n",
    "KAVRO_LINKNODE_FLOOD_STREAM_DEPTH\n", "KAVRO_LINKNODE_SUPERLINK_FLOW\n",
    "KAVRO_LINKNODE_SUPERLINK_HEAD\n",     "KAVRO_LINKNODE_SUPERLINK_TILE_FLOW\n",
    "KAVRO_LINKNODE_NO2_MASS\n",           "KAVRO_LINKNODE_NO3_MASS\n",
    "KAVRO_LINKNODE_NH4_MASS\n",           "KAVRO_LINKNODE_ON_MASS\n",
    "KAVRO_LINKNODE_OP_MASS\n",            "KAVRO_LINKNODE_DP_MASS\n",
    "KAVRO_LINKNODE_ALG_MASS\n",           "KAVRO_LINKNODE_CBOD_MASS\n",
    "KAVRO_LINKNODE_DO_MASS\n",            "KAVRO_LINKNODE_NO2_CONC\n",
    "KAVRO_LINKNODE_NO3_CONC\n",           "KAVRO_LINKNODE_NH4_CONC\n",
    "KAVRO_LINKNODE_ON_CONC\n",            "KAVRO_LINKNODE_OP_CONC\n",
    "KAVRO_LINKNODE_DP_CONC\n",            "KAVRO_LINKNODE_ALG_CONC\n",
    "KAVRO_LINKNODE_CBOD_CONC\n",          "KAVRO_LINKNODE_DO_CONC\n",
    "KAVRO_LINKNODE_MASS\n",               "KAVRO_LINKNODE_CONCENTRATION\n",
    "KAVRO_LINKNODE_TOTAL_NITROGEN\n",     "KAVRO_LINKNODE_TOTAL_KJELDAHL_NITROGEN\n",
    "KAVRO_LINKNODE_TOTAL_PHOSPHORUS\n",   "KAVRO_LINKNODE_STREAM_SED_FLUX\n",
};

// Link type bits of `ltype`.
constexpr int ltype_sections = 4 | 8 | 16;
constexpr int ltype_lake = 32;
constexpr int ltype_structure = 64;

constexpr const char* missing_pair = "0  -999.999   ";

// Value mode of a step of node values whose lake links carry their lake's
// value (mode 0 leaves the lakes out).
constexpr int lake_values_mode = 3;

// A run's own link/node dataset: its condition, file and kind.
struct linknode_dataset_row {
  bool (*on)(const main_state&);
  file_wrapper& (*file)(main_state&);
  int kind;
  bool superlink;
  int (*blocks)(const main_state&);  // the blocks written so far
};

const std::array<linknode_dataset_row, 9> linknode_dataset_rows = {{
    {[](const main_state& m) { return m.chan_depth_on != 0 && m.channel_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.chan_depth_file; }, 0, false,
     [](const main_state& m) { return m.ts_count_depth; }},
    {[](const main_state& m) { return m.channel_on != 0 && m.chan_sed_flux_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.chan_sed_flux_file; }, 31, false,
     [](const main_state& m) { return m.ts_count_sed_flux; }},
    {[](const main_state& m) { return m.chan_discharge_on != 0 && m.channel_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.chan_discharge_file; }, 1, false,
     [](const main_state& m) { return m.ts_count_flow; }},
    {[](const main_state& m) { return m.chan_stage_on != 0 && m.channel_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.chan_stage_file; }, 2, false,
     [](const main_state& m) { return m.ts_count_stage; }},
    {[](const main_state& m) { return m.chan_velocity_on != 0 && m.channel_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.chan_velocity_file; }, 3, false,
     [](const main_state& m) { return m.ts_count_velocity; }},
    {[](const main_state& m) { return m.flood_stream_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.flood_stream_file; }, 4, false,
     // One block, the highest levels of the run, written when the run ends.
     [](const main_state& m) { return m.keep_running == 0 && !m.yp_max_flood.empty() ? 1 : 0; }},
    {[](const main_state& m) { return m.storm_sewer_on != 0 && m.project_params.use_pipe_flow != 0; },
     [](main_state& m) -> file_wrapper& { return m.pipe_flow_file; }, 5, true,
     [](const main_state& m) { return m.ts_count_sl_flow; }},
    {[](const main_state& m) { return m.storm_sewer_on != 0 && m.project_params.use_pipe_head != 0; },
     [](main_state& m) -> file_wrapper& { return m.pipe_head_file; }, 6, true,
     [](const main_state& m) { return m.ts_count_sl_head; }},
    {[](const main_state& m) { return m.storm_sewer_on != 0 && m.project_params.use_pipe_tile != 0; },
     [](main_state& m) -> file_wrapper& { return m.pipe_tile_file; }, 7, true,
     [](const main_state& m) { return m.ts_count_sl_tile; }},
}};

long at_or_zero(const ivec* v, long i) { return v != nullptr && i >= 1 && i <= v->size() ? (*v)[i] : 0; }

// [node][link] entry, 0 outside the table.
double cell_of(const dmat& m, long node, long link) {
  return node >= 0 && node <= m.size1() && link >= 0 && link <= m.size2() ? m[node][link] : 0.0;
}

}  // namespace

std::string_view linknode_kind_line(int kind) {
  return kind >= 0 && kind < static_cast<int>(linknode_kind.size()) ? linknode_kind[static_cast<size_t>(kind)]
                                                                     : std::string_view{};
}

std::string linknode_interval_text(double minutes) {
  char text[64];
  // Fixed notation, the fewest digits that read back as the same double.
  const auto r = std::to_chars(text, text + sizeof text, minutes, std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(text, r.ptr) : format_string("%.17g", minutes);
}

namespace {

// The header's lines before NUM_TS, and NUM_TS with START_TIME: the count
// stands in a field of fixed width, so that the lines can be written again
// in place.
std::string header_head(const linknode_header& h) {
  std::string text(linknode_kind_line(h.kind));
  text += format_string("NUM_LINKS     %d\n", h.n_links);
  text += "TIME_STEP     " + linknode_interval_text(h.interval_min) + "\n";
  return text;
}

std::string header_tail(const linknode_header& h) {
  return format_string("NUM_TS        %-10d\nSTART_TIME    %2d %2d %4d %2d %2d %2d\n", h.n_blocks, h.day, h.month,
                       h.year, h.hour, h.minute, 0);
}

}  // namespace

void write_linknode_header(std::FILE* out, const linknode_header& h) {
  std::fputs(header_head(h).c_str(), out);
  std::fputs(header_tail(h).c_str(), out);
}

void rewrite_linknode_header(std::FILE* out, const linknode_header& h) {
  std::fflush(out);
  if (std::fseek(out, static_cast<long>(header_head(h).size()), SEEK_SET) == 0) std::fputs(header_tail(h).c_str(), out);
  std::fseek(out, 0, SEEK_END);
}

void write_linknode_step(file_wrapper& file, int n_links, const ivec& valid_nodes, const ivec* written_nodes,
                         const ivec& link_types, int step, const dmat& first, const dmat* second, int mode,
                         const ivec& lake_of_link, const dvec& lake_values) {
  if (!file.is_open()) return;
  std::FILE* out = file.fp;
  std::fprintf(out, "TS    %d\n", step);
  for (long i = 1; i <= n_links; ++i) {
    const long type = at_or_zero(&link_types, i);
    if (type & ltype_lake) {
      const long lake = at_or_zero(&lake_of_link, i);
      if (mode == 0 || lake < 1 || lake > lake_values.size()) std::fputs(missing_pair, out);
      else std::fprintf(out, "-1 %6.5lf   ", lake_values[lake]);
    }
    if (type & ltype_structure) {
      if (mode == 0 || mode == lake_values_mode) std::fprintf(out, "-2  %6.5lf   ", cell_of(first, 1, i));
      else std::fputs(missing_pair, out);
    }
    if (type & ltype_sections) {
      const long valid = at_or_zero(&valid_nodes, i);
      const long shown = written_nodes != nullptr ? at_or_zero(written_nodes, i) : valid;
      std::fprintf(out, "%ld   ", shown);
      for (long j = 1; j <= shown; ++j) {
        if (j > valid) {
          std::fputs(missing_pair, out);
          continue;
        }
        double v = cell_of(first, j, i);
        if (mode == 1 && second != nullptr) {
          v -= cell_of(*second, j, i);
        } else if (mode == 2 && second != nullptr) {
          // Discharge over flow area; a dry node has no velocity.
          const double a = cell_of(*second, j, i);
          v = a > 1e-7 ? v / a : 0.0;
        }
        std::fprintf(out, "1  %6.5lf   ", v);
      }
    }
    std::fputc('\n', out);
  }
  std::fputc('\n', out);
}

namespace {

// A header dated `start` (to the minute); its other fields still to fill.
linknode_header header_dated(const calendar_instant& start) {
  linknode_header h;
  h.day = start.day;
  h.month = start.month;
  h.year = start.year;
  h.hour = start.hour;
  h.minute = start.minute;
  return h;
}

// The header of one of the run's own datasets: blocks every hydrograph
// interval (the whole steps it spans), `blocks` of them, from `start`.
linknode_header dataset_header(const main_state& ms, const linknode_dataset_row& row, int blocks,
                               const calendar_instant& start) {
  linknode_header h = header_dated(start);
  h.kind = row.kind;
  h.n_links = row.superlink ? ms.n_sl_links : ms.LINKS;
  h.interval_min = hydrograph_interval_min(ms);
  h.n_blocks = blocks;
  return h;
}

// The date the record's clock shows (before the start-time set-up, the date
// of the start cards).
calendar_instant shown_date(const main_state& ms) {
  calendar_instant c;
  c.day = ms.cur_day;
  c.month = ms.cur_month;
  c.year = ms.cur_year;
  c.hour = ms.cur_hour;
  c.minute = ms.cur_minute;
  return c;
}

// Every constituent link/node writer of the run.
template <class F>
void for_each_link_writer(main_state& ms, F&& f) {
  for (long c = 1; c <= ms.contam_link_writers.size(); ++c)
    for (long k = 1; k <= ms.contam_link_writers.cols(); ++k) f(ms.contam_link_writers[c][k]);
  if (!ms.nsm) return;
  nsm_output_group& links = ms.nsm->link_outputs;
  for (long s = 1; s <= links.link_writers.size(); ++s)
    for (long k = 1; k <= links.link_writers.cols(); ++k) f(links.link_writers[s][k]);
  f(links.total_n_link);
  f(links.total_kn_link);
  f(links.total_p_link);
}

// Every header of the run written again with its block count and the
// run's start.
void rewrite_headers(main_state& ms, const calendar_instant& start) {
  for (const linknode_dataset_row& row : linknode_dataset_rows) {
    if (!row.on(ms)) continue;
    file_wrapper& f = row.file(ms);
    if (f.is_open()) rewrite_linknode_header(f.fp, dataset_header(ms, row, row.blocks(ms), start));
  }
  const linknode_header h = header_dated(start);
  for_each_link_writer(ms, [&h](linknode_writer& w) { w.rewrite_header(h); });
}

}  // namespace

double hydrograph_interval_min(const main_state& ms) { return ms.hyd_interval_steps * ms.dt / 60.0; }

void write_linknode_headers(main_state& ms) {
  for (const linknode_dataset_row& row : linknode_dataset_rows) {
    if (!row.on(ms)) continue;
    file_wrapper& f = row.file(ms);
    if (!f.is_open()) continue;
    write_linknode_header(f.fp, dataset_header(ms, row, 0, shown_date(ms)));
  }
}

linknode_header linknode_start_header(const main_state& ms) { return header_dated(shown_date(ms)); }

void date_linknode_headers(main_state& ms) {
  // The headers were written before the start of a run driven by a gauge
  // file was known: their START_TIME line is written again in its place.
  rewrite_headers(ms, calendar_date(ms.loop_start_time));
}

void finish_linknode_headers(main_state& ms) {
  // A run that never reached its start keeps the headers as written.
  if (ms.loop_start_time <= 0.0) return;
  rewrite_headers(ms, calendar_date(ms.loop_start_time));
}

linknode_writer::~linknode_writer() {
  if (lake_bad_range) std::printf("Error: bad range addressed in array %s\n", lake_out.name().c_str());
}

void linknode_writer::set_node_source(int kind, const dmat* source, const ivec* valid, const ivec* written,
                                      const ivec* types, const dmat* second, const ivec* lake_of_link_,
                                      const dvec* lake_values_, int n_lakes, int n_links_, int stride_) {
  set_link_source(kind, nullptr, valid, written, types, second, lake_of_link_, lake_values_, n_lakes, n_links_,
                  stride_);
  node_source = source;
  source_kind = 2;
}

void linknode_writer::set_link_source(int kind, const double* source, const ivec* valid, const ivec* written,
                                      const ivec* types, const dmat* second, const ivec* lake_of_link_,
                                      const dvec* lake_values_, int n_lakes, int n_links_, int stride_) {
  kind_code = kind;
  flat_source = source;
  source_kind = 1;
  valid_nodes = valid;
  written_nodes = written;
  link_types = types;
  second_rows = second;
  lake_of_link = lake_of_link_;
  lake_values = lake_values_;
  n_links = n_links_;
  stride = stride_;
  if (n_lakes > 0) lake_out.allocate(n_lakes);
  out_rows.allocate(std::max(stride, 1), std::max(n_links, 1));
}

void linknode_writer::open(std::string_view first, std::string_view second_part, std::string_view third,
                           double scale_, double interval_min, const linknode_header& start) {
  std::string name(first);
  name.append(second_part).append(third);
  scale = scale_;
  header_interval = interval_min;
  if (!file.open(name, "w")) {
    std::printf("Error: unable to open file %s\n", name.c_str());
    return;
  }
  rewrite_header(start);
}

void linknode_writer::rewrite_header(const linknode_header& start) {
  if (!file.is_open()) return;
  linknode_header h = start;
  h.kind = kind_code;
  h.n_links = n_links;
  h.interval_min = header_interval;
  h.n_blocks = step;
  // Written at the start of an empty file, again in place later.
  if (std::ftell(file.fp) == 0) write_linknode_header(file.fp, h);
  else rewrite_linknode_header(file.fp, h);
}

void linknode_writer::write_step() {
  for (long i = 1; i <= n_links; ++i) {
    const long type = at_or_zero(link_types, i);
    if (type & ltype_sections) {
      const long shown = at_or_zero(written_nodes, i);
      const long valid = at_or_zero(valid_nodes, i);
      for (long j = 1; j <= shown && j <= out_rows.size1() && i <= out_rows.size2(); ++j) {
        double v = 0.0;
        // The scale converts the source's unit to the file's (grams to
        // kilograms with 1000), whichever layout the source has.
        if (source_kind == 1 && flat_source != nullptr && j < stride) v = flat_source[j + i * stride] / scale;
        else if (source_kind == 2 && node_source != nullptr) v = cell_of(*node_source, j, i) / scale;
        // The last valid node and every node after it show 0.
        out_rows[j][i] = j >= valid ? 0.0 : v;
      }
    } else if (type & ltype_lake) {
      const long lake = at_or_zero(lake_of_link, i);
      if (lake < 1 || lake > lake_out.size()) lake_bad_range = 1;
      else if (lake_row != nullptr) lake_out[lake] = lake_row[lake] / scale;
      else if (lake_values != nullptr && lake <= lake_values->size()) lake_out[lake] = (*lake_values)[lake] / scale;
    }
  }
  // The second rows are kept, not written: node values as they are, and
  // the lakes' own values when the writer has them.
  const int mode = lake_row != nullptr || lake_values != nullptr ? lake_values_mode : 0;
  if (file.is_open() && valid_nodes != nullptr && link_types != nullptr && lake_of_link != nullptr) {
    write_linknode_step(file, n_links, *valid_nodes, written_nodes, *link_types, step, out_rows, second_rows, mode,
                        *lake_of_link, lake_out);
  } else {
    std::printf("Error writing to link/node file...\n");
  }
  ++step;
}

namespace {

// Row `r` of a constituent table, or none when the table lacks it.
const double* row_or_none(const dmat& table, long r) {
  return !table.empty() && r >= 1 && r <= table.size1() ? table[r] : nullptr;
}

// The table row of the c-th contaminant: its c-th constituent of type 1.
long contaminant_row(const main_state& ms, long c) {
  for (long r = 1; r <= ms.constituent_type.size(); ++r)
    if (ms.constituent_type[r] == 1 && --c == 0) return r;
  return 0;
}

}  // namespace

void open_contaminant_link_writers(main_state& ms) {
  const long n = ms.contam_map_writers.size();
  if (n <= 0) return;
  ms.contam_link_writers.add_rows(n, 2);
  const int stride = ms.max_nodes_per_link;
  const bool lakes = ms.lakes_on && ms.n_lakes > 0;
  for (long c = 1; c <= n; ++c) {
    const long constituent = contaminant_row(ms, c);
    const std::string base = c <= ms.contamoutputfilenames.size() ? ms.contamoutputfilenames[c] : std::string();
    for (int k = 1; k <= 2; ++k) {
      linknode_writer& w = ms.contam_link_writers[c][k];
      // Concentration (g/m3) and mass (g) of every node, and of every lake.
      const dmat& nodes = k == 1 ? ms.chan_node_conc : ms.chan_node_mass;
      const dmat& lake_rows = k == 1 ? ms.lake_conc : ms.lake_mass;
      w.set_link_source(k == 1 ? 27 : 26, row_or_none(nodes, constituent), &ms.nx1, &ms.og_nx1, &ms.ltype, &ms.bel,
                        &ms.lake2link, nullptr, ms.n_lakes, ms.LINKS, stride);
      if (lakes) w.set_lake_row(row_or_none(lake_rows, constituent));
      w.open(base, ".chan", k == 1 ? ".conc" : ".mass", 1.0, hydrograph_interval_min(ms), linknode_start_header(ms));
    }
  }
}

}  // namespace kavro
