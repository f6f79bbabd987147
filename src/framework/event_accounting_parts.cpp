// End-of-event accounting: sediment, constituents, basin soil moisture and
// the hand-over to a calibrator.
#include "framework/event_accounting_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "framework/channel_nodes.h"
#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "framework/units.h"
#include "overland/held_depth.h"
#include "transport/chan_constituents.h"

namespace kavro {

namespace {

// The mass on a channel-lake cell is part of the lake mass where the
// channels carry constituents; without them the lake keeps no mass of its
// own and what the land sent onto its cells stays on them. Before, the
// surface books left it out all the same: a drawn valley without channel
// transport lost 1.5 % of its tracer's rain on its lake's cells.
bool lake_holds_cell_mass(const main_state& ms, long j) {
  return ms.chan_contam_on && is_channel_lake_cell(ms, j);
}

// Calibration values in cubic feet use this factor (not m3_to_ft3).
constexpr double calib_ft3_per_m3 = 35.32;

// Surface, land, soil and (with constituents in the channels) channel
// masses of constituent i. Every mass is summed in kg.
void account_constituent(main_state& ms, long i) {
  double surface = 0.0, land = 0.0, soil = 0.0;
  const double* mass = ms.ov_constituent_mass[i];
  const double* load = ms.ov_mass_load_table[i];
  for (long j = 1; j <= ms.n_cells; ++j) {
    if (mass && !lake_holds_cell_mass(ms, j)) surface += mass[j] / grams_per_kg;
    if (load) land += load[j] / grams_per_kg;
    if (ms.soil_contam_on && ms.soil_mass[i]) {
      for (long k = 1; k <= ms.n_soil_layers; ++k) soil += ms.soil_mass[i][j][k] / grams_per_kg;
    }
  }
  ms.OV_MASS_FINAL[i] = surface;
  ms.OV_LAND_MASS_FINAL[i] = land;
  ms.GLOBAL_MASS_FINAL[i] = surface + land;
  if (ms.soil_contam_on) ms.event_soil_mass_final[i] = soil;
  if (!ms.chan_contam_on || i > ms.chan_node_conc.size1()) return;
  // The dissolved mass the nodes hold, as the next block opens with it.
  const double channel = channel_dissolved_mass(ms, i) / grams_per_kg;
  // The nodes a channel lake holds keep what rides on their sediment.
  // Without sediment the total is the dissolved mass.
  const bool sediment = channel_sediment_carries_mass(ms);
  double total = sediment ? 0.0 : channel, attached = 0.0;
  if (sediment && i <= ms.chan_tot_node_mass.size1()) {
    for (long link = 1; link <= ms.LINKS && link <= ms.nx.size(); ++link) {
      if (ms.ltype[link] & (lake_bit | structure_bit)) continue;
      for (long node = 1; node <= network_nodes_within(ms, link, ms.area); ++node) {
        const long slot = node + link * ms.max_nodes_per_link;
        if (slot > ms.chan_tot_node_mass.size2()) break;
        total += ms.chan_tot_node_mass[i][slot] / grams_per_kg;
      }
    }
    attached = channel_attached_mass(ms, i) / grams_per_kg;
  }
  // The attached block of the event summary prints what rides on the
  // channel's fine sediment now.
  if (ms.sed_contam_on && i <= ms.event_chan_sed_contam_final.size()) ms.event_chan_sed_contam_final[i] = attached;
  if (i <= ms.event_chan_mass_final.size()) ms.event_chan_mass_final[i] = channel;
  ms.GLOBAL_MASS_FINAL[i] += channel;
  if (ms.sed_contam_on && i <= ms.event_chan_tot_mass_final.size()) ms.event_chan_tot_mass_final[i] = total;
  // The lakes at the event end, measured as at its start.
  if (!ms.lakes_on || i > ms.event_lake_mass_final.size()) return;
  double lakes = 0.0;
  for (long k = 1; k <= ms.n_lakes && i <= ms.lake_mass.size1() && k <= ms.lake_mass.size2(); ++k)
    lakes += ms.lake_mass[i][k] / grams_per_kg;
  ms.event_lake_mass_final[i] = lakes;
}

// The attached mass of the surface at the event end, and the same read from
// the class concentrations.
void account_attached_mass(main_state& ms, long i) {
  if (i > ms.sed_contam_susp_mass.size1() || i > ms.sed_contam_class_conc.size1()) return;
  double on_classes = 0.0;
  const long n_classes = std::min<long>(ms.sed_control.n_sed_classes, ms.ov_sed_vol_susp.size2());
  for (long j = 1; j <= ms.n_cells; ++j) {
    for (long c = 1; c <= n_classes; ++c)
      on_classes += ms.ov_sed_vol_susp[j][c] * ms.sed_contam_class_conc[i][j][c] / grams_per_kg;
  }
  ms.event_sed_contam_susp_final[i] = surface_attached_mass(ms, i);
  ms.event_sed_contam_class_final[i] = on_classes;
}

// A cell whose soil is not part of the basin's soil moisture: under a lake
// or on a boundary that fixes its surface.
bool left_out_of_soil_moisture(const main_state& ms, long j) {
  if (ms.overland_lake_on && j <= ms.oland_lake_mask.size() && ms.oland_lake_mask[j] > 0) return true;
  if (is_channel_lake_cell(ms, j)) return true;
  const int t = boundary_type_of(ms, j);
  return is_held_depth_type(t) || is_flux_type(t);
}

// Relative soil water of the first multi-layer Green-Ampt layer.
double multi_layer_relative_water(const main_state& ms, long j) {
  const long id = ms.soiltype[j];
  if (id < 0 || id >= soil_type_store::size()) return NAN;
  const soil_type_params& p = ms.soil_type_table[id];
  const double z = ms.soil_layer_cm[j];
  if (z > p.layer_depth[1]) return ms.soil_water_cm[j] / p.layer_depth[1] / p.layer_porosity[1];
  if (z > 1e-16) return ms.soil_water_cm[j] / z / p.layer_porosity[1];
  return 1.0;  // the water table is at the surface: the layer is saturated
}

// The relative soil water of cell j by the run's infiltration method.
std::optional<double> cell_relative_water(const main_state& ms, long j) {
  // A cell without a porosity has no relative water content.
  if (ms.inf_redist_on) return ms.porosity[j] > 0.0 ? std::optional(ms.redist_theta2[j] / ms.porosity[j]) : std::nullopt;
  if (ms.multi_layer_ga_on) return multi_layer_relative_water(ms, j);
  if (!ms.long_term_on) return 0.0;
  return richards_relative_saturation(ms, j, ms.soil_moist_depth_cm);
}

// Copies the per-location peaks and volumes of the event into the buffer's
// location arrays.
void copy_location_values(main_state& ms, long n) {
  if (!ms.calib_results) return;
  auto& cr = *ms.calib_results;
  for (long i = 1; i <= n; ++i) {
    if (i <= cr.loc_peak.size() && i <= ms.hyd_loc_max_q.size()) cr.loc_peak[i] = ms.hyd_loc_max_q[i];
    if (i <= cr.loc_volume.size() && i <= ms.hyd_loc_volume.size()) cr.loc_volume[i] = ms.hyd_loc_volume[i];
  }
}

double location_peak(const main_state& ms, long i) {
  if (ms.calib_results && i <= ms.calib_results->loc_peak.size()) return ms.calib_results->loc_peak[i];
  return i <= ms.hyd_loc_max_q.size() ? ms.hyd_loc_max_q[i] : 0.0;
}

double location_volume(const main_state& ms, long i) {
  if (ms.calib_results && i <= ms.calib_results->loc_volume.size()) return ms.calib_results->loc_volume[i];
  return i <= ms.hyd_loc_volume.size() ? ms.hyd_loc_volume[i] : 0.0;
}

// Stores slot `slot` of this event's row of the calibration series.
void store_series_value(main_state& ms, long slot, double peak, double volume) {
  if (!ms.calib_results || ms.event_no < ms.first_event_index) return;
  auto& cr = *ms.calib_results;
  const long index = static_cast<long>(ms.event_no - ms.first_event_index) * cr.n_locations + slot;
  if (index < 1 || index > cr.peaks.size() || index > cr.volumes.size()) return;
  cr.peaks[index] = peak;
  cr.volumes[index] = volume;
  if (index <= cr.filled.size()) cr.filled[index] = 1;
  // The start date that numbers the rows is set after the buffer is made.
  cr.first_event_index = ms.first_event_index;
}

// The water calibration: event peak and volume at the outlet and at the
// hydrograph locations, in cubic feet with QOUT_CFS.
void hand_over_water(main_state& ms) {
  const bool cfs = ms.qout_cfs_on != 0;
  const double f = cfs ? calib_ft3_per_m3 : 1.0;
  const long n = ms.in_hyd_location_on == 1 ? ms.n_hyd_locations : 0;
  copy_location_values(ms, n);
  std::FILE* out = ms.fs_optimize.fp;
  if (out) {
    std::fprintf(out, cfs ? "%d %8.2lf %16.5lf" : "%d %9.3lf %16.4lf", ms.event_no, ms.event_peak_q * f,
                 ms.vol_discharge * f);
    for (long i = 1; i <= n; ++i)
      std::fprintf(out, cfs ? "%8.2lf %16.5lf" : "%9.3lf %16.4lf", location_peak(ms, i) * f,
                   location_volume(ms, i) * f);
    std::fprintf(out, "\n");
    std::fflush(out);
  }
  store_series_value(ms, 1, ms.event_peak_q * f, ms.vol_discharge * f);
  for (long i = 1; i <= n; ++i)
    store_series_value(ms, i + 1, location_peak(ms, i) * f, location_volume(ms, i) * f);
}

// The sediment calibration: wash load at the outlet and at the sediment locations.
void hand_over_sediment(main_state& ms) {
  const long n = ms.in_sed_loc_on == 1 ? ms.n_sed_locations : 0;
  copy_location_values(ms, n);
  std::FILE* out = ms.fs_optimize.fp;
  if (out) {
    std::fprintf(out, "%d %9.6lf %16.6lf", ms.event_no, ms.max_washload_rate, ms.vol_washload_out);
    for (long i = 1; i <= n; ++i)
      std::fprintf(out, "%9.6lf %16.6lf", location_peak(ms, i), location_volume(ms, i));
    std::fprintf(out, "\n");
    std::fflush(out);
  }
  store_series_value(ms, 1, ms.max_washload_rate, ms.vol_washload_out);
  for (long i = 1; i <= n; ++i) store_series_value(ms, i + 1, location_peak(ms, i), location_volume(ms, i));
}

}  // namespace

double surface_dissolved_mass(const main_state& ms, long l) {
  const double* mass = ms.ov_constituent_mass.row(l);
  if (mass == nullptr) return 0.0;
  const double* owed = ms.channel_on && !ms.ov_gst_cell_mass.empty() && l <= ms.ov_gst_cell_mass.size()
                           ? ms.ov_gst_cell_mass.row(l)
                           : nullptr;
  const long cells = std::min<long>(ms.n_cells, ms.ov_constituent_mass.cols());
  double dissolved = 0.0;
  for (long m = 1; m <= cells; ++m) {
    if (lake_holds_cell_mass(ms, m)) continue;
    dissolved += (mass[m] - (owed ? owed[m] : 0.0)) / 1000.0;
  }
  return dissolved;
}

// Between steps a cell's total holds its dissolved mass too (the transport
// adds it back after moving it): the attached mass is the rest.
double surface_attached_mass(const main_state& ms, long i) {
  if (i > ms.sed_contam_susp_mass.size1()) return 0.0;
  const double* dissolved = i <= ms.ov_constituent_mass.size() ? ms.ov_constituent_mass[i] : nullptr;
  double held = 0.0;
  for (long j = 1; j <= ms.n_cells; ++j)
    held += (ms.sed_contam_susp_mass[i][j] - (dissolved ? dissolved[j] : 0.0)) / grams_per_kg;
  return held;
}

// Mass of row l on its way between the surface and the soil at the end of
// the run (kg): handed to the soil, less what the surface took from it, and
// the attached mass settled on (or eroded from) the bed, all booked by the
// soil at its next step. Without soil constituents the settled attached
// mass stays on the bed for good: final mass all the same.
double pending_soil_mass(const main_state& ms, long l) {
  if (!ms.soil_contam_on && !ms.sed_contam_on) return 0.0;
  double g = 0.0;
  const bool soil = ms.soil_contam_on;
  const double* to_soil = soil && l <= ms.ov_to_soil_mass.size() ? ms.ov_to_soil_mass.row(l) : nullptr;
  const double* from_soil = soil && l <= ms.soil_to_ov_mass.size() ? ms.soil_to_ov_mass.row(l) : nullptr;
  const bool bed = ms.sed_contam_on && l <= ms.sed_contam_deposited_mass.size1();
  for (long j = 1; j <= ms.n_cells; ++j) {
    if (to_soil && j <= ms.ov_to_soil_mass.cols()) g += to_soil[j];
    if (from_soil && j <= ms.soil_to_ov_mass.cols()) g -= from_soil[j];
    if (bed && j <= ms.sed_contam_deposited_mass.size2()) g += ms.sed_contam_deposited_mass[l][j];
  }
  return g / 1000.0;
}

// Between steps a lake's total holds its dissolved mass too (the routing
// adds it back); what the split moved toward the dissolved mass and the
// routing has not yet given it is still pending, as is what the cells'
// sediment brought since the lake's last constituent step; the settled
// share lies on the lake bed.
double lake_attached_mass(const main_state& ms, long i) {
  if (!channel_sediment_carries_mass(ms) || ms.lake_tot_mass.empty() || i > ms.lake_tot_mass.size1())
    return 0.0;
  double g = 0.0;
  for (long k = 1; k <= ms.n_lakes && k <= ms.lake_tot_mass.size2(); ++k) {
    g += ms.lake_tot_mass[i][k] - ms.lake_mass[i][k] + ms.lake_settled_sed_mass[i][k];
    if (!ms.lake_sed_contam_source.empty()) g += ms.lake_sed_contam_source[i][k];
    if (!ms.ov_lake_sed_source.empty()) g += ms.ov_lake_sed_source[i][k];
  }
  return g / grams_per_kg;
}

void account_sediment(main_state& ms) {
  if (ms.ov_sed && !ms.ov_sed->tot_sed.empty() && !ms.ov_sed->vol_sed.empty()) {
    auto& tot = ms.ov_sed->tot_sed;
    const auto& vol_sed = ms.ov_sed->vol_sed;
    const long n_classes = std::min<long>({ms.sed_control.n_sed_classes, tot.size1(), vol_sed.size2()});
    for (long c = 0; c <= n_classes; ++c)
      for (long e = 0; e <= 4 && e <= tot.size2(); ++e) tot[c][e] = 0.0;
    for (long j = 1; j <= ms.n_cells && j <= vol_sed.size1(); ++j) {
      // Every cell counts, a channel-lake cell too: what arrives at a lake
      // cell goes straight to the lake's books and never into the cell's, so
      // the cell keeps what it eroded, laid down or held in suspension
      // before the lake spread over it, and those are the land's.
      for (long c = 1; c <= n_classes; ++c)
        for (long e = 1; e <= 4 && e <= tot.size2(); ++e) tot[c][e] += vol_sed[j][c][e];
    }
    // What a lake let settle onto its cells lies in their deposits but came
    // out of the lake's water, and the lake books it as settled: the land's
    // deposits are the rest.
    const dvec& from_lakes = ms.ov_sed->lake_settled_on_cells;
    if (tot.size2() >= 3)
      for (long c = 1; c <= n_classes && c <= from_lakes.size(); ++c) tot[c][3] -= from_lakes[c];
  }
  if (ms.ov_sed_out_on) {
    const channel_sediment v = channel_sediment_volumes(ms);
    ms.vol_sand_chan_final = v.sand;
    ms.vol_washload_susp_final = v.wash;
  }
}

void account_constituents(main_state& ms) {
  for (long i = 1; i <= ms.n_constituents; ++i) {
    account_constituent(ms, i);
    if (ms.sed_contam_on) account_attached_mass(ms, i);
  }
}

void measure_final_soil_moisture(main_state& ms) {
  ms.final_basin_soil_water = 0.0;
  if (!(ms.inf_redist_on || ms.multi_layer_ga_on || ms.richards_on)) return;
  double sum = 0.0;
  long counted = 0;
  for (long j = 1; j <= ms.n_cells; ++j) {
    if (left_out_of_soil_moisture(ms, j)) continue;
    const std::optional<double> w = cell_relative_water(ms, j);
    if (!w) continue;  // a Richards column without thickness, or a cell without porosity
    sum += *w;
    ++counted;
    if (ms.inf_redist_on && std::isnan(sum) && ms.tool_mode != 1) {
      std::printf("problem with final soil moisture in cell: %ld\n", j);
    }
  }
  // The mean over the cells that have a soil moisture of their own.
  ms.final_basin_soil_water = counted > 0 ? sum / static_cast<double>(counted) : 0.0;
}

void hand_over_to_calibrator(main_state& ms) {
  if (!ms.optimize_on) return;
  if (ms.optimize_sed_on)
    hand_over_sediment(ms);
  else
    hand_over_water(ms);
}

}  // namespace kavro
