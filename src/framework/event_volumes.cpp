#include "framework/event_volumes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/channel_nodes.h"
#include "framework/main_state.h"
#include "framework/parallel_sum.h"
#include "subsurface/soil_cell_gates.h"

namespace kavro {

bool is_channel_lake_cell(const main_state& ms, long cell) {
  return ms.lakes_on && cell <= ms.lake_mask.size() && ms.lake_mask[cell] > 0;
}

double olake_inflow_in_transit(const main_state& ms) {
  if (!ms.overland_lake_on) return 0.0;
  double v = 0.0;
  for (long m = 1; m <= ms.n_olakes && m <= ms.olake_table.size(); ++m) v += ms.olake_table[m].step_inflow;
  return v;
}

double infiltrated_volume(const main_state& ms) {
  const double cell_area = ms.dx * ms.dx;
  double v = 0.0;
  for (long j = 1; j <= ms.n_cells && j <= ms.cum_infil.size(); ++j) v += ms.cum_infil[j] * cell_area * open_share(ms, j);
  return v;
}

double richards_net_infiltration(const main_state& ms) {
  const double cell_area = ms.dx * ms.dx;
  double v = 0.0;
  for (long j = 1; j <= ms.n_cells && j <= ms.inf_rich.size(); ++j) v += ms.inf_rich[j] * cell_area;
  return v;
}

double pending_direct_evaporation(const main_state& ms) {
  if (ms.DIRECT_EVAP.size() < ms.n_cells) return 0.0;
  const double cell_area = ms.dx * ms.dx;
  return fixed_chunk_sum(1, ms.n_cells, [&](long k) { return ms.DIRECT_EVAP[k] / 100.0 * cell_area; });
}

double take_carried_direct_evaporation(main_state& ms) {
  const double carried = ms.vol_direct_evap_carried;
  ms.vol_direct_evap_carried = 0.0;
  return carried;
}

double current_cell_depth(const main_state& ms, long cell) {
  if (cell < 1 || cell > ms.n_cells) return 0.0;
  // A channel-lake cell stands under the lake's water surface.
  if (ms.lakes_on && cell <= ms.lake_mask.size()) {
    const long lake = ms.lake_mask[cell];
    if (lake >= 1 && lake <= ms.lake_elev.size()) return ms.lake_elev[lake] - ms.elevation[cell];
  }
  // An overland-lake cell holds no sheet flow (its ov_depth is 0): its water
  // is the lake's, standing from the ground up to the lake's level.
  if (ms.overland_lake_on && cell <= ms.oland_lake_new.size()) {
    const long lake = ms.oland_lake_new[cell];
    if (lake >= 1 && lake <= ms.olake_table.size())
      return std::max(0.0, ms.olake_table[lake].level - ms.elevation[cell]);
  }
  return ms.ov_depth[cell];
}

double surface_water_volume(const main_state& ms, double* in_overland_lakes) {
  const double cell_area = ms.dx * ms.dx;
  double v = 0.0, lakes = 0.0;
  for (long j = 1; j <= ms.n_cells; ++j) {
    if (ms.overland_lake_on) {
      const long m = j <= ms.oland_lake_new.size() ? ms.oland_lake_new[j] : 0;
      if (m >= 1 && m <= ms.olake_table.size()) {
        const double w = (ms.olake_table[m].level - ms.elevation[j]) * cell_area;
        v += w;
        lakes += w;
        continue;
      }
    }
    if (is_channel_lake_cell(ms, j)) continue;
    v += ms.ov_depth[j] * cell_area * open_share(ms, j);
  }
  if (in_overland_lakes) *in_overland_lakes = lakes;
  return v + olake_inflow_in_transit(ms);
}

double channel_water_volume(const main_state& ms, bool report_bad_area) {
  double v = 0.0;
  for (long link = 1; link <= ms.LINKS && link <= ms.nx.size(); ++link) {
    if (!is_ordinary_link(ms.ltype[link])) continue;
    for (long node = 1; node <= nodes_within(ms, link, ms.area); ++node) {
      const double a = ms.area[node][link];
      if (report_bad_area && std::isnan(a))
        std::printf("Negative Area Computed At Startup for [Node][Link]: [%ld][%ld] ltype: %d\n", node, link,
                    ms.ltype[link]);
      v += a * ms.chan_dx[link];
    }
  }
  return v;
}

channel_sediment channel_sediment_volumes(const main_state& ms) {
  channel_sediment v;
  // Every node of the network: a node a channel lake has taken over keeps
  // the sediment it held until the lake gives it back. Before, that
  // sediment left the books while the lake held the node (1.49 m3 of an
  // erodible bed's 6.0 m3 of sand, 21 % of the channel's books, exit 0).
  for (long link = 1; link <= ms.LINKS && link <= ms.nx.size(); ++link) {
    if (ms.ltype[link] & (lake_bit | structure_bit)) continue;
    if (!ms.ch_sand_vol.empty()) {
      for (long node = 1; node <= network_nodes_within(ms, link, ms.ch_sand_vol); ++node)
        for (long s = 1; s <= ms.n_sand_classes + 1 && s <= ms.ch_sand_vol.size3(); ++s)
          v.sand += ms.ch_sand_vol[node][link][s];
    }
    if (!ms.ch_wash_vol.empty()) {
      for (long node = 1; node <= network_nodes_within(ms, link, ms.ch_wash_vol); ++node)
        v.wash += ms.ch_wash_vol[node][link][0];
    }
  }
  return v;
}

void remove_calibration_water(main_state& ms, long j) {
  if (!in_overland_lake(ms, j) && !is_channel_lake_cell(ms, j))
    ms.vol_snow_calib_removed_total += ms.ov_depth[j] * ms.dx * ms.dx * open_share(ms, j);
  ms.ov_depth[j] = 0.0;
}

double surface_depth_volume(const main_state& ms) {
  const double cell_area = ms.dx * ms.dx;
  double v = 0.0;
  for (long j = 1; j <= ms.n_cells; ++j) v += ms.ov_depth[j] * cell_area * open_share(ms, j);
  return v;
}

double channel_lakes_volume(const main_state& ms) {
  double v = 0.0;
  for (long k = 1; k <= ms.n_lakes && k <= ms.lake_volume.size(); ++k) v += ms.lake_volume[k];
  return v;
}

double snow_volume(const main_state& ms) {
  if (!ms.snow_present || ms.swe.size() < ms.n_cells) return 0.0;
  // Event runs with an initial snow cover keep no canopy.
  const bool canopy = ms.canopy_snow.size() >= ms.n_cells;
  const double cell_area = ms.dx * ms.dx;
  double v = 0.0;
  // Every cell, a channel lake's too: snow falls and lies on the lake's
  // cells as on the others, and the rain to overland brings it there.
  for (long j = 1; j <= ms.n_cells; ++j) v += (ms.swe[j] + (canopy ? ms.canopy_snow[j] : 0.0)) * cell_area;
  return v;
}

double melt_water_volume(const main_state& ms) {
  if (!ms.long_term_on || ms.snow_melt_to_ov.empty()) return 0.0;
  const double cell_area = ms.dx * ms.dx;
  double v = 0.0;
  // Every cell, a channel lake's too: melt waiting in a pack that the lake
  // has since flooded stays in the pack (neither the snow model nor the
  // release touches a lake's cells), and the run's books count it there.
  for (long j = 1; j <= ms.n_cells; ++j) v += ms.snow_melt_to_ov[j] * cell_area;
  return v;
}

double simple_soil_column_volume(const main_state& ms, long j) {
  const double cell_area = ms.dx * ms.dx;
  const double column = ms.soil_column_water_cm[j] / 100.0 * cell_area;
  if (!ms.water_table_on) return column;
  // The averaging depth of a multi-layer cell is its top two layers (cm).
  double depth_cm = ms.soil_moist_depth_cm;
  if (ms.multi_layer_ga_on) {
    const long id = ms.soiltype[j];
    if (id >= 0 && id < soil_type_store::size())
      depth_cm = ms.soil_type_table[id].layer_depth[1] + ms.soil_type_table[id].layer_depth[2];
  }
  const double d = depth_cm / 100.0;
  const double h = ms.elevation[j] - ms.elevgw[j];
  if (h >= d) return ((h - d) * ms.gw_inf_redist_theta[j] + ms.soil_column_water_cm[j] / 100.0) * cell_area;
  return column;
}

std::optional<double> richards_relative_saturation(const main_state& ms, long cell, double depth_cm) {
  const long last_node = ms.numcells[cell] - 1;
  double saturation = 0.0, thickness = 0.0;
  for (long k = 1; k <= last_node && thickness < depth_cm; ++k) {
    // A node without a saturated content holds no defined saturation.
    if (ms.THETAS[cell][k] > 0.0) saturation += ms.THETA[cell][k] / ms.THETAS[cell][k] * ms.DZ[cell][k];
    thickness += ms.DZ[cell][k];
  }
  if (!(thickness > 0.0)) return std::nullopt;
  return saturation / thickness;
}

}  // namespace kavro
