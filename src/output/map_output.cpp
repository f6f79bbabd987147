// The map step of the time loop: at every map interval one ESRI ASCII grid
// per requested quantity, or one frame appended to each open map dataset,
// then the frames of the contaminant and snow temperature writers.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/error_record.h"
#include "framework/readers.h"
#include "framework/main_state.h"
#include "output/map_datasets.h"
#include "output/output_steps.h"
#include "output/timeseries_output.h"
#include "transport/nutrient_seams.h"

namespace kavro {

namespace {

using values_of = const dvec* (*)(const main_state&);

// A quantity of the grid-files style: frames named folder/stem.nnnn.asc in
// the folder its card names. The snow depth map writes the modelled depth
// (m).
struct grid_map_row {
  const char* card;
  bool (*on)(const main_state&);
  const std::string& (*folder)(const main_state&);
  std::string_view stem;
  values_of values;
  const char* message;
  const char* summary;  // the run summary's line for it
};

bool max_sed_flux_on(const main_state& m) {
  return m.sed_control.erosion_on != 0 && m.sed_control.max_sed_flux_on != 0;
}
bool net_sed_volume_on(const main_state& m) {
  return m.sed_control.erosion_on != 0 && m.sed_control.net_sed_volume_on != 0;
}
bool vol_sed_susp_on(const main_state& m) {
  return m.sed_control.erosion_on != 0 && m.sed_control.vol_sed_susp_on != 0;
}
// The sediment maps' values, filled by refresh_sediment_maps; none before
// the sediment record exists.
const dvec* sed_flux_values(const main_state& m) { return m.ov_sed ? &m.ov_sed->ov_qsmax_total : nullptr; }
const dvec* net_sed_values(const main_state& m) { return m.ov_sed ? &m.ov_sed->ov_net_sed : nullptr; }
const dvec* susp_sed_values(const main_state& m) { return m.ov_sed ? &m.ov_sed->ov_conc : nullptr; }
const dvec* recharge_inc_values(const main_state& m) { return &m.map_recharge_inc; }

const std::array<grid_map_row, 14> grid_map_rows = {{
    {"DEPTH", [](const main_state& m) { return m.depth_map_on != 0; },
     [](const main_state& m) -> const std::string& { return m.project_params.depth; }, "depth",
     [](const main_state& m) { return &m.map_depth; }, "Can't open depth map for writing: %s\n",
     "     overland flow depth.\n"},
    {"SNOW_SWE_FILE", [](const main_state& m) { return m.project_params.use_snow_swe_file != 0; },
     [](const main_state& m) -> const std::string& { return m.project_params.snow_swe_file; }, "swe",
     [](const main_state& m) { return &m.swe; }, "Can't open depth map for writing: %s\n",
     "     snow water equivalent.\n"},
    {"SNOW_SD_FILE", [](const main_state& m) { return m.project_params.use_snow_sd_file != 0; },
     [](const main_state& m) -> const std::string& { return m.project_params.snow_sd_file; }, "sd",
     [](const main_state& m) { return &m.swe_scaled; }, "Can't open snow depth map for writing: %s\n",
     "     snow depth.\n"},
    {"DISCHARGE", [](const main_state& m) { return m.discharge_map_on != 0; },
     [](const main_state& m) -> const std::string& { return m.project_params.discharge; }, "discharge",
     [](const main_state& m) { return &m.map_discharge; }, "Can't open discharge map for writing: %s\n",
     "     discharge.\n"},
    {"DIS_RAIN", [](const main_state& m) { return m.dis_rain_map_on != 0; },
     [](const main_state& m) -> const std::string& { return m.project_params.dis_rain; }, "rain",
     [](const main_state& m) { return &m.rain_rate; }, "Can't open rainfall map for writing: %s\n",
     "     distributed rainfall rate.\n"},
    {"INF_DEPTH", [](const main_state& m) { return m.inf_depth_map_on != 0; },
     [](const main_state& m) -> const std::string& { return m.project_params.inf_depth; }, "infdep",
     [](const main_state& m) { return &m.cum_infil_depth; },
     "Can't open Cum. infilt. depth map for writing: %s\n", "     distributed infiltration depth.\n"},
    {"RATE_OF_INFIL", infiltration_rate_maps_on,
     [](const main_state& m) -> const std::string& { return m.project_params.rate_of_infil; }, "infrate",
     [](const main_state& m) { return &m.infil_rate; }, "Can't open infiltration rate map for writing: %s\n",
     "     distributed infiltration rate.\n"},
    // The stem of this row depends on its folder (see surface_moisture_stem).
    {"SURF_MOIST", [](const main_state& m) { return m.surf_moist_map_on != 0; },
     [](const main_state& m) -> const std::string& { return m.project_params.surf_moist; }, "",
     [](const main_state& m) { return &m.soil_moisture; },
     "Can't open surface moisture content map for writing: %s\n", "     distributed surface moisture.\n"},
    {"MAX_SED_FLUX", max_sed_flux_on,
     [](const main_state& m) -> const std::string& { return m.sed_control.max_sed_flux_path; },
     "max_sed_flux", sed_flux_values, "Can't open sediment flux map for writing: %s\n",
     "     sediment flux.\n"},
    {"GW_OUTPUT", [](const main_state& m) { return m.gw_output_on != 0; },
     [](const main_state& m) -> const std::string& { return m.project_params.gw_output; }, "gw_head",
     [](const main_state& m) { return &m.elevgw; }, "Can't open groundwater head map for writing: %s\n",
     "     groundwater head.\n"},
    {"GW_RECHARGE_CUM", [](const main_state& m) { return m.gw_recharge_cum_map_on != 0; },
     [](const main_state& m) -> const std::string& { return m.project_params.gw_recharge_cum; },
     "gwrechargecum", [](const main_state& m) { return &m.gw_recharge_cum; },
     "Can't open cum gw recharge map for writing: %s\n", "     groundwater recharge cumulative.\n"},
    {"GW_RECHARGE_INC", [](const main_state& m) { return m.gw_recharge_inc_map_on != 0; },
     [](const main_state& m) -> const std::string& { return m.project_params.gw_recharge_inc; },
     "gwrechargeinc", recharge_inc_values,
     "Can't open incremental groundwater recharge map for writing: %s\n",
     "     groundwater recharge incremental.\n"},
    {"NET_SED_VOLUME", net_sed_volume_on,
     [](const main_state& m) -> const std::string& { return m.sed_control.net_sed_volume_path; },
     "net_sed_volume", net_sed_values, "Can't open depth map for writing: %s\n",
     "     net volume of erosion/deposition.\n"},
    {"VOL_SED_SUSP", vol_sed_susp_on,
     [](const main_state& m) -> const std::string& { return m.sed_control.vol_sed_susp_path; },
     "vol_sed_susp", susp_sed_values, "Can't open suspended sediment map for writing: %s\n",
     "     suspended sediment volume.\n"},
}};

// A quantity of the dataset styles: its dataset (map kind) and values.
struct dataset_map_row {
  const char* card;
  int kind;
  bool (*extra)(const main_state&);  // condition beyond the dataset's own card
  values_of values;
  const char* summary;  // the run summary's line for it
};

const std::array<dataset_map_row, 13> dataset_map_rows = {{
    {"DEPTH", 0, always, [](const main_state& m) { return &m.map_depth; }, "     overland flow depth.\n"},
    {"SNOW_SWE_FILE", 14, [](const main_state& m) { return m.long_term_on != 0; }, [](const main_state& m) { return &m.swe; },
     "     snow water equivalent.\n"},
    {"DISCHARGE", 1, always, [](const main_state& m) { return &m.map_discharge; }, "     discharge.\n"},
    {"GW_OUTPUT", 6, always, [](const main_state& m) { return &m.elevgw; }, "     groundwater head.\n"},
    {"DIS_RAIN", 2, always, [](const main_state& m) { return &m.rain_rate; }, "     distributed rainfall rate.\n"},
    {"GW_RECHARGE_CUM", 12, always, [](const main_state& m) { return &m.gw_recharge_cum; },
     "     groundwater recharge cumulative.\n"},
    {"GW_RECHARGE_INC", 13, always, recharge_inc_values, "     groundwater recharge incremental.\n"},
    {"INF_DEPTH", 3, always, [](const main_state& m) { return &m.cum_infil_depth; },
     "     distributed infiltration depth.\n"},
    {"RATE_OF_INFIL", 4, always, [](const main_state& m) { return &m.infil_rate; }, "     distributed infiltration rate.\n"},
    {"SURF_MOIST", 5, always, [](const main_state& m) { return &m.soil_moisture; }, "     distributed surface moisture.\n"},
    {"MAX_SED_FLUX", 7, always, sed_flux_values, "     sediment flux.\n"},
    {"NET_SED_VOLUME", 8, always, net_sed_values, "     net volume of erosion/deposition.\n"},
    {"VOL_SED_SUSP", 9, always, susp_sed_values, "     suspended sediment volume.\n"},
}};

// A series card: a file that takes a row (or a link/node frame) at every
// hydrograph step, and its line in the run summary once it has been
// written.
struct series_row {
  const char* card;
  bool (*wrote)(const main_state&);
  const char* summary;
};

const std::array<series_row, 10> series_rows = {{
    {"OUTLET_HYDRO", [](const main_state& m) { return m.outlet_hydro_file.is_open(); },
     "     hydrograph at the catchment outlet.\n"},
    {"OUT_HYD_LOCATION", [](const main_state& m) { return m.in_hyd_location_on != 0 && m.fs_out_hyd.is_open(); },
     "     hydrographs at selected locations.\n"},
    {"OUTLET_SED_FLUX",
     [](const main_state& m) { return m.sed_control.erosion_on != 0 && m.sed_control.outlet_sed_flux_file.is_open(); },
     "     sediment outflow at the catchment outlet.\n"},
    {"OUT_SED_LOC",
     [](const main_state& m) { return m.in_sed_loc_on != 0 && m.ov_sed_out_on != 0 && m.fs_out_sed_loc.is_open(); },
     "     sediment hydrographs at selected locations.\n"},
    {"SUPERLINK_JUNC_FLOW",
     [](const main_state& m) { return m.superlink_junc_flow_on != 0 && m.fs_superlink_junc_out.is_open(); },
     "     flows to/from selected superjunctions.\n"},
    {"SUPERLINK_NODE_FLOW",
     [](const main_state& m) { return m.superlink_node_flow_on != 0 && m.fs_superlink_node_out.is_open(); },
     "     flows to/from selected superlink nodes.\n"},
    {"OUT_GWFLUX_LOCATION",
     [](const main_state& m) { return m.in_gwflux_location_on != 0 && m.fs_out_gwflux.is_open(); },
     "     stream/groundwater exchange fluxes.\n"},
    {"CHAN_DEPTH", [](const main_state& m) { return m.ts_count_depth > 0; },
     "     channel depth (link/node dataset).\n"},
    {"CHAN_DISCHARGE", [](const main_state& m) { return m.ts_count_flow > 0; },
     "     channel discharge (link/node dataset).\n"},
    {"CHAN_SED_FLUX", [](const main_state& m) { return m.ts_count_sed_flux > 0; },
     "     channel sediment flux (link/node dataset).\n"},
}};

// "surf" for a folder given with a trailing separator, else "smoist".
std::string_view surface_moisture_stem(const std::string& folder) {
  return !folder.empty() && (folder.back() == '\\' || folder.back() == '/') ? "surf" : "smoist";
}

// Sizes a per-cell buffer once per run.
void ensure_cells(dvec& v, long n_cells) {
  if (v.size() != n_cells) v.allocate(n_cells);
}

// The depth of every cell, lake cells under their lake's surface.
void refresh_map_depth(main_state& ms) {
  ensure_cells(ms.map_depth, ms.n_cells);
  for (long k = 1; k <= ms.n_cells; ++k) ms.map_depth[k] = current_cell_depth(ms, k);
}

void refresh_map_discharge(main_state& ms) {
  ensure_cells(ms.map_discharge, ms.n_cells);
  const bool flows = ms.ov_qx.size() >= ms.n_cells && ms.ov_qy.size() >= ms.n_cells;
  for (long k = 1; k <= ms.n_cells; ++k)
    ms.map_discharge[k] = flows ? std::sqrt(ms.ov_qx[k] * ms.ov_qx[k] + ms.ov_qy[k] * ms.ov_qy[k]) : 0.0;
}

// The sediment maps' values from what the sediment step left: the flux out
// of each cell summed over the classes (m3/s x 1e6), the net deposit since
// the run start as a depth (m3 x 1000 / cell area, mm) and the suspended
// volume (m3).
void refresh_sediment_maps(main_state& ms) {
  if (!ms.ov_sed) return;
  ov_sed_record& os = *ms.ov_sed;
  const long n = ms.n_cells;
  const double cell_area = ms.dx * ms.dx;
  if (max_sed_flux_on(ms) && os.ov_qsmax_total.size() >= n && os.ov_qsmax.size1() >= n)
    for (long k = 1; k <= n; ++k) os.ov_qsmax_total[k] = os.ov_qsmax[k][0] * 1.0e6;
  if (net_sed_volume_on(ms) && os.ov_net_sed.size() >= n && os.ov_qsvol.size1() >= n)
    for (long k = 1; k <= n; ++k) os.ov_net_sed[k] = os.ov_qsvol[k][0] * 1000.0 / cell_area;
  if (vol_sed_susp_on(ms) && os.ov_conc.size() >= n && os.ov_qsconc.size1() >= n)
    for (long k = 1; k <= n; ++k) os.ov_conc[k] = os.ov_qsconc[k][0];
}

// Recharge since the previous map step (cm): the cumulative recharge less
// its copy of that step.
void refresh_recharge_increment(main_state& ms) {
  const long n = ms.n_cells;
  ensure_cells(ms.map_recharge_inc, n);
  if (ms.map_recharge_prev.size() != n) ms.map_recharge_prev.allocate(n);
  const bool kept = ms.gw_recharge_cum.size() >= n;
  for (long k = 1; k <= n; ++k)
    ms.map_recharge_inc[k] = kept ? ms.gw_recharge_cum[k] - ms.map_recharge_prev[k] : 0.0;
}

// After the frame: the copy the next increment starts from.
void keep_recharge_copy(main_state& ms) {
  if (ms.gw_recharge_cum.size() < ms.n_cells) return;
  for (long k = 1; k <= ms.n_cells; ++k) ms.map_recharge_prev[k] = ms.gw_recharge_cum[k];
}

// Writes the grid files of this map step; false after a file that could not
// be created (reported; the run stops).
bool write_grid_files(main_state& ms, const grid_frame& g) {
  ++ms.map_frame_no;
  for (const grid_map_row& row : grid_map_rows) {
    if (!row.on(ms)) continue;
    const dvec* values = row.values(ms);
    if (values == nullptr) continue;
    const std::string& folder = row.folder(ms);
    const std::string_view stem = row.stem.empty() ? surface_moisture_stem(folder) : row.stem;
    const std::string name = grid_frame_name(folder, stem, ms.map_frame_no, ".asc");
    std::printf("opening file %s\n", name.c_str());
    file_wrapper out;
    if (!out.open(name, "w")) {
      std::printf(row.message, name.c_str());
      error_rec.code = already_printed_code;
      error_rec.stop = 1;
      report_error(error_rec);
      return false;
    }
    write_esri_ascii_grid(out.fp, g, *values, ms.map_row_buffer);
  }
  return true;
}

// A dataset row whose frames this run writes.
bool dataset_row_writes(main_state& ms, const dataset_map_row& row) {
  return map_dataset_on(ms, row.kind) && row.extra(ms) && row.values(ms) != nullptr &&
         map_dataset_file(ms, row.kind).is_open();
}

void write_dataset_frames(main_state& ms, const grid_frame& g) {
  ++ms.map_dataset_steps;
  const bool binary = ms.map_dataset_binary != 0;
  for (const dataset_map_row& row : dataset_map_rows) {
    if (!dataset_row_writes(ms, row)) continue;
    write_dataset_frame(map_dataset_file(ms, row.kind).fp, ms.elapsed_min, g, *row.values(ms), binary,
                        ms.map_row_buffer);
  }
}

}  // namespace

std::vector<written_output> written_outputs(main_state& ms) {
  std::vector<written_output> out;
  if (ms.map_grid_files && ms.map_frame_no > 0) {
    for (const grid_map_row& row : grid_map_rows)
      if (row.on(ms) && row.values(ms) != nullptr) out.push_back({row.card, true, row.summary});
  } else if (ms.map_dataset_mode && ms.map_dataset_steps > 0) {
    for (const dataset_map_row& row : dataset_map_rows)
      if (dataset_row_writes(ms, row)) out.push_back({row.card, true, row.summary});
  }
  for (const series_row& row : series_rows)
    if (row.wrote(ms)) out.push_back({row.card, false, row.summary});
  return out;
}

namespace {

// The file a map writer writes, as its card named it (a batch run's files
// carry their run number besides): its dataset, or its grid files.
std::string map_writer_file(const map_dataset_writer& w) {
  if (w.style == map_style_idle) return std::string();
  if (w.style == map_style_grid_files) return w.base_name + "/" + w.tag + "*" + w.suffix;
  return w.file.is_open() ? w.base_name + w.extension : std::string();
}

// The name a link/node file was given, when it was opened.
std::string link_file(const linknode_writer& w, const std::string& name) {
  return w.file.is_open() ? name : std::string();
}

void constituent_line(std::FILE* f, const std::string& what, const std::string& file, bool& any) {
  if (file.empty()) return;
  std::fprintf(f, "     %s (%s).\n", what.c_str(), file.c_str());
  any = true;
}

// The constituent maps of the run: the surface concentration and mass of
// each contaminant and nutrient species, and the nutrient totals.
void constituent_map_lines(std::FILE* f, main_state& ms, bool& any) {
  for (long c = 1; c <= ms.contam_map_writers.size(); ++c) {
    const std::string name = c <= ms.contamdescriptions.size() ? ms.contamdescriptions[c] : std::to_string(c);
    constituent_line(f, "surface-water concentration of " + name, map_writer_file(ms.contam_map_writers[c][1]), any);
    constituent_line(f, "surface-water mass of " + name, map_writer_file(ms.contam_map_writers[c][2]), any);
  }
  if (!ms.nsm) return;
  nsm_output_group& maps = ms.nsm->map_outputs;
  for (long s = 1; s <= maps.map_writers.size(); ++s) {
    const std::string name = nsm_constituent_label(static_cast<int>(s) - 1, 0);
    constituent_line(f, "surface-water mass of " + name, map_writer_file(maps.map_writers[s][1]), any);
    constituent_line(f, "surface-water concentration of " + name, map_writer_file(maps.map_writers[s][2]), any);
  }
  constituent_line(f, "total nitrogen on the surface", map_writer_file(maps.total_n_map), any);
  constituent_line(f, "total phosphorus on the surface", map_writer_file(maps.total_p_map), any);
}

// The constituent link/node files of the run.
void constituent_series_lines(std::FILE* f, main_state& ms, bool& any) {
  for (long c = 1; c <= ms.contam_link_writers.size(); ++c) {
    const std::string name = c <= ms.contamdescriptions.size() ? ms.contamdescriptions[c] : std::to_string(c);
    const std::string base = c <= ms.contamoutputfilenames.size() ? ms.contamoutputfilenames[c] : std::string();
    constituent_line(f, "link/node concentration of " + name,
                     link_file(ms.contam_link_writers[c][1], base + ".chan.conc"), any);
    constituent_line(f, "link/node mass of " + name, link_file(ms.contam_link_writers[c][2], base + ".chan.mass"),
                     any);
  }
  if (!ms.nsm) return;
  nsm_output_group& links = ms.nsm->link_outputs;
  for (long s = 1; s <= links.link_writers.size(); ++s) {
    const std::string name = nsm_constituent_label(static_cast<int>(s) - 1, 0);
    const std::string& base = links.out_name[static_cast<size_t>(s - 1)];
    constituent_line(f, "link/node mass of " + name, link_file(links.link_writers[s][1], base + ".mass"), any);
    constituent_line(f, "link/node concentration of " + name, link_file(links.link_writers[s][2], base + ".conc"),
                     any);
  }
  const project_params_record& p = ms.project_params;
  constituent_line(f, "link/node total nitrogen", link_file(links.total_n_link, p.total_chan_n), any);
  constituent_line(f, "link/node total Kjeldahl nitrogen", link_file(links.total_kn_link, p.total_chan_kn), any);
  constituent_line(f, "link/node total phosphorus", link_file(links.total_p_link, p.total_chan_p), any);
}

}  // namespace

void write_map_list(std::FILE* f, main_state& ms) {
  const std::vector<written_output> written = written_outputs(ms);
  bool any = false;
  for (const written_output& w : written) {
    if (!w.map) continue;
    if (!any) {
      const char* format_name = ms.map_grid_files       ? "ESRI ASCII grids, one file per map step,"
                                : ms.map_dataset_binary ? "Binary datasets"
                                                        : "ASCII datasets";
      std::fprintf(f, "%s of:\n", format_name);
    }
    any = true;
    std::fputs(w.summary, f);
  }
  constituent_map_lines(f, ms, any);
  if (!any) std::fprintf(f, "No output maps were written.\n");
}

// The columns of the superjunction and superlink node series, after their
// time: one flow per listed junction or node, in the order listed.
std::string pipe_series_columns(const main_state& ms, std::string_view card) {
  // Appended piece by piece: g++ 12 at -O3 warns of an overlapping copy in
  // "literal" + string, which cannot happen.
  std::string text = "     (";
  if (card == "SUPERLINK_JUNC_FLOW") {
    text += ms.superlink_junc_flow_path;
    text += ": time, then superjunctions";
    for (int k = 1; k <= ms.n_sl_junc_locations; ++k) {
      text += ' ';
      text += std::to_string(ms.sjunc[k]);
    }
  } else if (card == "SUPERLINK_NODE_FLOW") {
    text += ms.superlink_node_flow_path;
    text += ": time, then";
    for (int k = 1; k <= ms.n_sl_node_locations; ++k) {
      text += k > 1 ? ", superlink " : " superlink ";
      text += std::to_string(ms.sl_link[k]);
      text += " node ";
      text += std::to_string(ms.sl_node[k]);
    }
  } else {
    return {};
  }
  text += ")\n";
  return text;
}

void write_series_list(std::FILE* f, main_state& ms) {
  bool any = false;
  for (const written_output& w : written_outputs(ms)) {
    if (w.map) continue;
    any = true;
    std::fputs(w.summary, f);
    std::fputs(pipe_series_columns(ms, w.card).c_str(), f);
  }
  constituent_series_lines(f, ms, any);
  if (!any) std::fprintf(f, "No output files were written.\n");
}

namespace {

// The map interval in steps, unrounded; a record set up without one falls
// back on the whole-step count.
double map_interval(const main_state& ms) {
  return ms.map_interval_exact > 0.0 ? ms.map_interval_exact : static_cast<double>(ms.map_interval_steps);
}

// The first step whose end reaches k map intervals from the start (step s
// ends s x dt after it). Computed from k, never by adding rounded
// intervals, so the frames do not drift; a multiple that falls on a step's
// end to round-off is reached by that step.
long first_step_reaching(double interval, long k) {
  const double x = static_cast<double>(k) * interval;
  return static_cast<long>(std::ceil(x - 1e-7 * std::max(1.0, x)));
}

// True when `step` is the first step reaching some multiple k >= k_min of
// the interval.
bool reaches_a_multiple_first(double interval, long step, long k_min) {
  const long k = std::max(k_min, static_cast<long>(std::floor(static_cast<double>(step) / interval)));
  return first_step_reaching(interval, k) == step || first_step_reaching(interval, k + 1) == step;
}

}  // namespace

// The concentration the maps show (g/m3): the surface water's, a
// channel-lake cell at its lake's, and an overland-lake cell at its lake's,
// the dissolved mass on the lake's cells over the water the lake holds.
void refresh_surface_conc(main_state& ms) {
  const checked_array_2d<double>& conc = ms.ov_constituent_conc;
  const long n = ms.n_cells;
  const long n_rows = conc.size();
  if (n_rows <= 0 || conc.cols() < n) return;
  checked_array_2d<double>& shown = ms.map_surface_conc;
  if (shown.size() != n_rows || shown.cols() < n) {
    shown.destroy();
    shown.add_rows(n_rows, n);
  }
  const bool chan_lakes = ms.lakes_on && ms.lake_mask.size() >= n;
  const bool ov_lakes = ms.overland_lake_on && ms.oland_lake_new.size() >= n && ms.n_olakes > 0 &&
                        ms.olake_table.size() >= ms.n_olakes && ms.ov_constituent_mass.size() >= n_rows &&
                        ms.ov_constituent_mass.cols() >= n;
  if (ov_lakes && ms.map_olake_mass.size() != ms.n_olakes) ms.map_olake_mass.allocate(ms.n_olakes);
  for (long c = 1; c <= n_rows; ++c) {
    const double* from = conc[c];
    double* to = shown[c];
    for (long k = 1; k <= n; ++k) to[k] = from[k];
    if (chan_lakes) {
      for (long k = 1; k <= n; ++k) {
        const long lake = ms.lake_mask[k];
        if (lake < 1) continue;
        to[k] = c <= ms.lake_conc.size1() && lake <= ms.lake_conc.size2() ? ms.lake_conc[c][lake] : 0.0;
      }
    }
    if (!ov_lakes) continue;
    const double* mass = ms.ov_constituent_mass[c];
    for (long L = 1; L <= ms.n_olakes; ++L) ms.map_olake_mass[L] = 0.0;
    for (long k = 1; k <= n; ++k) {
      const long lake = ms.oland_lake_new[k];
      if (lake >= 1 && lake <= ms.n_olakes) ms.map_olake_mass[lake] += mass[k];
    }
    for (long k = 1; k <= n; ++k) {
      const long lake = ms.oland_lake_new[k];
      if (lake < 1 || lake > ms.n_olakes) continue;
      const double volume = ms.olake_table[lake].volume;
      to[k] = volume > 0.0 ? ms.map_olake_mass[lake] / volume : 0.0;
    }
  }
}

double map_interval_min(const main_state& ms) { return std::max(map_interval(ms), 1.0) * ms.dt / 60.0; }

bool is_map_step(const main_state& ms) {
  if (ms.step_no < 1) return false;
  const double interval = map_interval(ms);
  // An interval no longer than the time step maps every step.
  if (interval <= 1.0) return true;
  // Frame k (k >= 0) is written at the step after the first step that
  // reaches k intervals: frame 0 at step 1, the initial state.
  return reaches_a_multiple_first(interval, ms.step_no - 1, 0);
}

bool is_end_map_step(const main_state& ms) {
  if (ms.keep_running != 0 || ms.step_no < 1 || is_map_step(ms)) return false;
  // The step that ends the run reaches a multiple whose frame would fall
  // one step beyond the end: that frame is written now, the run's last.
  const double interval = map_interval(ms);
  return interval > 1.0 && reaches_a_multiple_first(interval, ms.step_no, 1);
}

namespace {

// Removes folder/stem.NNNN<suffix> for NNNN from `after` + 1 on, stopping at
// the first number missing; the number of files removed.
int remove_frames_after(std::string_view folder, std::string_view stem, std::string_view suffix, int after) {
  int removed = 0;
  for (int n = after + 1;; ++n) {
    const std::string name = grid_frame_name(folder, stem, n, suffix);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec) || !std::filesystem::remove(name, ec)) break;
    ++removed;
  }
  return removed;
}

}  // namespace

std::string remove_later_map_frames(main_state& ms) {
  int removed = 0;
  if (ms.map_grid_files) {
    for (const grid_map_row& row : grid_map_rows) {
      if (!row.on(ms) || row.values(ms) == nullptr) continue;
      const std::string& folder = row.folder(ms);
      const std::string_view stem = row.stem.empty() ? surface_moisture_stem(folder) : row.stem;
      removed += remove_frames_after(folder, stem, ".asc", ms.map_frame_no);
    }
  }
  // The constituent maps written one file per frame.
  const auto writer_frames = [&removed](const map_dataset_writer& w) {
    if (w.style == map_style_grid_files)
      removed += remove_frames_after(w.base_name, w.tag + w.extension, w.suffix, w.frame_counter - 1);
  };
  for (long c = 1; c <= ms.contam_map_writers.size(); ++c)
    for (long k = 1; k <= ms.contam_map_writers.cols(); ++k) writer_frames(ms.contam_map_writers[c][k]);
  if (ms.nsm) {
    nsm_output_group& maps = ms.nsm->map_outputs;
    for (long s = 1; s <= maps.map_writers.size(); ++s)
      for (long k = 1; k <= maps.map_writers.cols(); ++k) writer_frames(maps.map_writers[s][k]);
    writer_frames(maps.total_n_map);
    writer_frames(maps.total_p_map);
  }
  if (ms.project_params.use_snow_temp) writer_frames(ms.snow_temp_map_writer);
  const int frames = ms.map_grid_files ? ms.map_frame_no : 0;
  if (frames == 0 && removed == 0) return std::string();
  std::string text = frames > 0 ? format_string("its map frames are numbered 0001 to %04d", frames)
                                : std::string("it wrote no map frame");
  if (removed > 0) text += format_string("; %d later frame%s of an earlier run were removed", removed, removed == 1 ? "" : "s");
  return text;
}

void write_map_output(main_state& ms) {
  if (!is_map_step(ms) && !is_end_map_step(ms)) return;
  if (ms.depth_map_on) refresh_map_depth(ms);
  if (ms.discharge_map_on) refresh_map_discharge(ms);
  refresh_sediment_maps(ms);
  if (ms.gw_recharge_inc_map_on) refresh_recharge_increment(ms);
  const grid_frame g = run_grid_frame(ms);
  if (ms.map_grid_files) {
    if (!write_grid_files(ms, g)) return;
  } else if (ms.map_dataset_mode) {
    write_dataset_frames(ms, g);
  }
  if (ms.gw_recharge_inc_map_on) keep_recharge_copy(ms);
  // The nutrient step fills the concentrations the maps show; the
  // contaminant frames after it take the same.
  if (ms.nutrients_on) write_nutrient_map_output(ms);
  else if (ms.contam_map_writers.size() > 0) refresh_surface_conc(ms);
  for (long c = 1; c <= ms.contam_map_writers.size(); ++c) {
    ms.contam_map_writers[c][1].write_frame(ms.elapsed_min);
    ms.contam_map_writers[c][2].write_frame(ms.elapsed_min);
  }
  if (ms.project_params.use_snow_temp) ms.snow_temp_map_writer.write_frame(ms.elapsed_min);
}

}  // namespace kavro
