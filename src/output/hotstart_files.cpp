// The files a run leaves for the runs after it: the channel, groundwater,
// overland and soil-moisture hotstarts, the elevations erosion has adjusted,
// the saturated-source map, the hydrograph file for PQM, the lateral
// sediment totals and the last calibration line.
//
// A hotstart holds the state of the run at its end, so its values are the
// shortest texts that read back to the same doubles: a later run starting
// from it continues this one instead of starting six decimals away. A file
// that cannot be opened is reported (the run ends with an error) and costs
// only itself.
#include "output/hotstart_files.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "channel/channel_routing.h"
#include "channel/link_kinds.h"
#include "channel/pipe_networks.h"
#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/state_text.h"
#include "input/ascii_map.h"
#include "output/carried_state.h"
#include "output/hotstart_listing.h"
#include "output/pqm_file.h"
#include "overland/overland_solver_state.h"

namespace kavro {

namespace {

// While it lives, the beds, the breakpoint profiles and the channel water
// stand as they were before the bed update of the run's last pass (kept by
// the host exchange), for the hotstart writers: the event that update
// closes goes on in a run that continues this one. The run's own outputs
// keep the updated beds.
class beds_before_last_update {
 public:
  explicit beds_before_last_update(main_state& ms) : ms_(ms) { exchange(); }
  ~beds_before_last_update() { exchange(); }
  beds_before_last_update(const beds_before_last_update&) = delete;
  beds_before_last_update& operator=(const beds_before_last_update&) = delete;

 private:
  void exchange() {
    bed_before_last_update& kept = ms_.bed_before_end;
    if (!kept.held) return;
    std::swap(ms_.bel, kept.bel);
    std::swap(ms_.new_bel, kept.new_bel);
    std::swap(ms_.bp_sand_vol, kept.bp_sand_vol);
    std::swap(ms_.yp, kept.yp);
    std::swap(ms_.area, kept.area);
    std::swap(ms_.conv, kept.conv);
    std::swap(ms_.ybp_lnn, kept.ybp_lnn);
  }
  main_state& ms_;
};

// An open failure of a hotstart: the message, the run ends with an error.
void report_unopened(const char* format, const std::string& name) {
  std::printf(format, name.c_str());
  error_rec.code = already_printed_code;
  report_error(error_rec);
}

// A cell map in the program's own layout, exact values.
bool write_exact_map(main_state& ms, const std::string& name, const dvec& values, file_wrapper& out) {
  if (!out.open(name, "w")) return false;
  write_ascii_map(out.fp, ms.mask, ms.map_north, ms.map_south, ms.map_east, ms.map_west, ms.grid_rows, ms.grid_cols,
                  values, true);
  out.close();
  return true;
}

void write_optimization_line(main_state& ms) {
  if (!ms.optimize_on || !ms.fs_optimize.is_open()) return;
  double value = ms.vol_discharge_total;
  if (ms.optimize_sed_on)
    value = ms.vol_washload_out_total;
  else if (ms.qout_cfs_on)
    value = ms.vol_discharge_total * 35.32;
  std::fprintf(ms.fs_optimize.fp, "%d %13lf\n", ms.event_no + 1, value);
  std::fflush(ms.fs_optimize.fp);
  ms.fs_optimize.close();
}

// The saturated-source map: the flag of every active cell, 0 outside.
void write_sat_source_map(main_state& ms) {
  file_wrapper out;
  if (!out.open("satsource_file", "w")) {
    report_unopened("Can't open map for writing out sat. source info: %s\n",
                    expected_file_name("satsource_file", "w"));
    return;
  }
  std::FILE* f = out.fp;
  std::fprintf(f, "north: %9.2lf\n", ms.map_north);
  std::fprintf(f, "south: %9.2lf\n", ms.map_south);
  std::fprintf(f, "east: %9.2lf\n", ms.map_east);
  std::fprintf(f, "west: %9.2lf\n", ms.map_west);
  std::fprintf(f, "rows: %5d\n", ms.map_rows);
  std::fprintf(f, "cols: %5d\n", ms.map_cols);
  long cell = 0;
  for (int r = 1; r <= ms.rows && r <= ms.mask.size1(); ++r) {
    for (int c = 1; c <= ms.cols && c <= ms.mask.size2(); ++c) {
      if (ms.mask[r][c] == 0) {
        std::fprintf(f, "0 ");
        continue;
      }
      ++cell;
      std::fprintf(f, "%d ", cell <= ms.sat_source_cell.size() ? ms.sat_source_cell[cell] : 0);
    }
    std::fprintf(f, "\n");
  }
}

// The lateral sediment each node received over the run, one block per
// size class; the file grows by one block of classes per run.
void write_lateral_sediment(main_state& ms) {
  file_wrapper out;
  if (!out.open(ms.project_params.fyssi, "a")) return;
  const d3d& q = ms.qlat_tot_sed;
  for (long c = 1; c <= ms.sed_control.n_sed_classes; ++c) {
    for (long l = 1; l <= ms.LINKS && l <= ms.nx.size(); ++l)
      for (long n = 1; n <= ms.nx[l]; ++n)
        std::fprintf(out.fp, "%6.2lf ",
                     n <= q.size1() && l <= q.size2() && c <= q.size3() ? q[n][l][c] : 0.0);
    std::fprintf(out.fp, "\n");
  }
  std::fprintf(out.fp, "\n----------------------------------------------------------\n");
}

}  // namespace

void write_channel_hotstart(const main_state& ms) {
  std::FILE* depth_out = ms.fs_chan_hotstart_out.fp;
  std::FILE* flow_out = ms.chan_hotstart_q_out_file.fp;
  if (depth_out == nullptr && flow_out == nullptr) return;
  std::string line;
  // Exactly the lines the channel hotstart reader reads: every node of every
  // link that is neither a lake nor a structure, as the channel file made
  // it. A node a lake has taken over stands under the lake (at its level,
  // still water, no channel area: its water is the lake's); the lakes'
  // companion says which nodes those are. Before, such nodes were left out
  // and the file could not be read back: a run cut while a lake covered
  // channel nodes could not be continued.
  for (int link = 1; link <= ms.LINKS && link <= ms.ltype.size(); ++link) {
    if (ms.ltype[link] & (lake_bit | structure_bit)) continue;
    const int routed = ms.nx[link];
    const int nodes = ms.lakes_on && link <= ms.og_nx1.size() ? std::max(ms.og_nx1[link], routed) : routed;
    for (int node = 1; node <= nodes && node <= ms.yp.size1(); ++node) {
      double y = ms.yp[node][link], q = ms.qp[node][link];
      double a = node <= ms.area.size1() && link <= ms.area.size2() ? ms.area[node][link] : 0.0;
      if (node > routed) {
        const int lake = lake_holding(ms, link, node);
        y = lake >= 1 && lake <= ms.lake_elev.size() ? std::max(ms.lake_elev[lake], ms.bel[node][link])
                                                     : ms.bel[node][link];
        a = q = 0.0;
      }
      if (depth_out) {
        line = std::to_string(node) + ' ' + std::to_string(link) + ' ';
        put_exact(line, y);
        line += ' ';
        put_exact(line, a);
        line += " \n";
        std::fputs(line.c_str(), depth_out);
      }
      if (flow_out) {
        line = std::to_string(node) + ' ' + std::to_string(link) + ' ';
        put_exact(line, q);
        line += '\n';
        std::fputs(line.c_str(), flow_out);
      }
    }
  }
  if (depth_out) std::fflush(depth_out);
  if (flow_out) std::fflush(flow_out);
}

// The water in the pipes and on its way out of them, beside the hotstart
// `name` (none where it is empty); a network that never stepped holds its
// starting state.
void write_pipe_state(main_state& ms, const std::string& name) {
  const carried_process pipes = pipe_carried_state(ms);
  if (pipes.fields.empty() || name.empty()) return;
  if (ms.storm_sewer_on) make_superlink_work(ms);
  if (!write_carried_state(ms, pipe_state_name(name), pipes))
    report_unopened("Can't open hotstart file for writing: %s\n",
                    expected_file_name(pipe_state_name(name), "w"));
}

void write_end_of_run_files(main_state& ms) {
  write_optimization_line(ms);
  const auto& p = ms.project_params;
  if (ms.chan_hotstart_write_on == 1) {
    const beds_before_last_update beds(ms);
    write_channel_hotstart(ms);
    // The set's end, grid and step, and what the depths and flows hold.
    if (!p.chan_hotstart_out.empty() &&
        !write_carried_state(ms, channel_state_name(p.chan_hotstart_out), channel_carried_state()))
      report_unopened("Can't open channel hotstart file for writing: %s\n",
                      expected_file_name(channel_state_name(p.chan_hotstart_out), "w"));
    // The lakes, their cells and the nodes they took over, with the levels
    // and flows of the lake and structure links, go beside it.
    const carried_process lakes = lake_carried_state(ms);
    if (!lakes.fields.empty() && !p.chan_hotstart_out.empty() &&
        !write_carried_state(ms, lake_state_name(p.chan_hotstart_out), lakes))
      report_unopened("Can't open channel hotstart file for writing: %s\n",
                      expected_file_name(lake_state_name(p.chan_hotstart_out), "w"));
  }
  write_pipe_state(ms, pipe_state_beside(ms, ms.chan_hotstart_write_on == 1 ? p.chan_hotstart_out : std::string(),
                                         p.use_write_ov_hotstart ? p.write_ov_hotstart : std::string()));
  // The heads go where card WRITE_GW_HOTSTART says, and nowhere without it.
  if (ms.gw_simulation_on && ms.gw_hotstart_on) {
    if (!write_exact_map(ms, p.write_gw_hotstart, ms.elevgw, ms.fs_final_out_1))
      report_unopened("Can't open gw hot start map for writing out hotstart info: %s\n",
                      expected_file_name(p.write_gw_hotstart, "w"));
    // The heads alone do not say what the aquifer step carries: the rest
    // goes beside them.
    else if (!write_carried_state(ms, groundwater_state_name(p.write_gw_hotstart), groundwater_carried_state(ms)))
      report_unopened("Can't open gw hot start map for writing out hotstart info: %s\n",
                      expected_file_name(groundwater_state_name(p.write_gw_hotstart), "w"));
  }
  if (ms.adjust_elev_on == 1) {
    file_wrapper out;
    if (!write_exact_map(ms, ms.project_params.adjust_elev, ms.elevation, out))
      report_unopened("Can't open adjusted elevation map for writing: %s\n",
                      expected_file_name(ms.project_params.adjust_elev, "w"));
  }
  if (ms.sat_source_any == 1) write_sat_source_map(ms);
  if (ms.pqm_hydro_on) write_pqm_file(ms);
  ms.ov_init_depth_file.close();
  if (p.use_write_ov_hotstart) {
    file_wrapper out;
    if (!write_exact_map(ms, p.write_ov_hotstart, ms.ov_depth, out))
      report_unopened("Can't open overland hotstart file for writing: %s\n",
                      expected_file_name(p.write_ov_hotstart, "w"));
    // The depths alone do not say how the solver was stepping: its state
    // goes beside them.
    else if (!write_overland_solver_state(ms, p.write_ov_hotstart))
      report_unopened("Can't open overland hotstart file for writing: %s\n",
                      expected_file_name(overland_state_name(p.write_ov_hotstart), "w"));
    // Where the steps' clocks stood.
    else if (!write_carried_state(ms, schedule_state_name(p.write_ov_hotstart), schedule_carried_state(ms)))
      report_unopened("Can't open overland hotstart file for writing: %s\n",
                      expected_file_name(schedule_state_name(p.write_ov_hotstart), "w"));
    // The overland lakes' levels and cells.
    const carried_process olakes = overland_lake_carried_state(ms);
    if (!olakes.fields.empty() && !write_carried_state(ms, overland_lake_state_name(p.write_ov_hotstart), olakes))
      report_unopened("Can't open overland hotstart file for writing: %s\n",
                      expected_file_name(overland_lake_state_name(p.write_ov_hotstart), "w"));
    // What the water carries, on the cells and in the channels.
    const carried_process transport = transport_carried_state(ms);
    const std::string transport_name = transport_state_name(p.write_ov_hotstart);
    const beds_before_last_update beds(ms);
    if (!transport.fields.empty() && !write_carried_state(ms, transport_name, transport))
      report_unopened("Can't open overland hotstart file for writing: %s\n",
                      expected_file_name(transport_name, "w"));
  }
  ms.read_sm_hotstart_file.close();
  if (p.use_write_sm_hotstart) {
    file_wrapper out;
    // Plain Green-Ampt never changes the soil moisture it started from and
    // keeps it as the initial moisture; that is what the next run reads back
    // into it (the surface-moisture output stays unset under this method).
    const bool plain_green_ampt =
        ms.green_ampt_on && !ms.richards_on && !ms.inf_redist_on && !ms.multi_layer_ga_on;
    if (!write_exact_map(ms, p.write_sm_hotstart, plain_green_ampt ? ms.init_moisture : ms.soil_moisture, out))
      report_unopened("Can't open soil moisture hotstart file for writing: %s\n",
                      expected_file_name(p.write_sm_hotstart, "w"));
    // The soil moisture alone does not say how far the wetting front has
    // gone: the infiltrated depth goes beside it.
    const std::string companion = p.write_sm_hotstart + ".gaf";
    if (ms.green_ampt_on && !write_exact_map(ms, companion, ms.cum_infil, out))
      report_unopened("Can't open soil moisture hotstart file for writing: %s\n",
                      expected_file_name(companion, "w"));
    // What else the infiltration method's step reads from the step before.
    const carried_process soil = soil_carried_state(ms);
    const std::string state_name = soil_state_name(p.write_sm_hotstart);
    if (!soil.name.empty() && !write_carried_state(ms, state_name, soil))
      report_unopened("Can't open soil moisture hotstart file for writing: %s\n",
                      expected_file_name(state_name, "w"));
  }
  if (ms.sed_control.erosion_on && ms.ov_sed_out_on && p.use_fyssi) write_lateral_sediment(ms);
}

}  // namespace kavro
