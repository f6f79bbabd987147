// Water volumes (m3) and basin soil moisture that the event start and the
// end-of-event accounting both take, so that the two ends of an event's
// budget are measured the same way.
#pragma once

#include <optional>

#include "channel/link_kinds.h"
#include "framework/main_state.h"

namespace kavro {

// A cell covered by a channel lake (only with channel lakes on).
bool is_channel_lake_cell(const main_state& ms, long cell);
// Water depth of `cell` at this moment (m): the overland depth, or on a
// channel or overland lake's cell the lake's level above the ground; 0
// outside 1..n_cells.
double current_cell_depth(const main_state& ms, long cell);

// Water standing on the surface (m3), measured alike at an event's start
// and end: an overland lake's cells (those it holds now, taken-in cells
// included) by its level over their ground, a channel lake's cells not at
// all (the channel lake holds their water), every other cell its depth over
// its open share. `in_overland_lakes`, when given, receives the overland
// lakes' part.
double surface_water_volume(const main_state& ms, double* in_overland_lakes = nullptr);
// Water that reached the overland lakes in the last step and is added to
// their levels at their next step (m3, either sign): gone from the cells it
// came from, not yet in any lake's level. Every measure of the surface's
// water counts it, so that a run ending (or cut) in such a step closes.
double olake_inflow_in_transit(const main_state& ms);
// The depth the soil has taken in since the event began (cum_infil) as a
// volume over each cell's open share (m3).
double infiltrated_volume(const main_state& ms);
// The net depth the Richards columns have taken in since the event began
// (inf_rich) as a volume (m3).
double richards_net_infiltration(const main_state& ms);

// The pond evaporation the cells hold in DIRECT_EVAP, not yet booked (m3).
double pending_direct_evaporation(const main_state& ms);
// What a continued run's hotstart brought in DIRECT_EVAP (m3), handed once
// to the first booking of DIRECT_EVAP, which takes it out of what it books:
// the run that evaporated it booked it. Zero after.
double take_carried_direct_evaporation(main_state& ms);

// Water in the ordinary links: area * node spacing over their nodes. With
// `report_bad_area` a node area that is not a number is reported.
double channel_water_volume(const main_state& ms, bool report_bad_area);
// Sand (the bed-material classes) and suspended wash load in the ordinary
// links, measured alike at both ends of an event.
struct channel_sediment {
  double sand = 0.0;
  double wash = 0.0;
};
channel_sediment channel_sediment_volumes(const main_state& ms);
// Whether open_share can be below 1 for some cell in this run.
inline bool open_share_varies(const main_state& ms) {
  // The explicit scheme routes over the whole cell, blockage or not.
  return ms.ovr_flow_block_on && ms.overtype != 1 && !ms.ovr_flow_block.empty();
}
// The blocked fraction of each cell where the share open to water varies
// (under an overland flow blockage table with the ADE schemes), else null.
inline const double* blocked_shares(const main_state& ms) {
  return open_share_varies(ms) && ms.ovr_flow_block.size() >= ms.n_cells ? ms.ovr_flow_block.data() : nullptr;
}
// The share of cell `j` open to water: 1 less its blocked fraction where
// `blocked` (blocked_shares) is given, else 1 (the explicit scheme routes
// over the whole cell). The overland depth of a cell stands on this share
// of its area: its water is depth * area * open share, and so is the water
// that rain, infiltration and exfiltration move, and the water its
// constituents are dissolved in. Inline: per-cell loops call it for every
// cell and step, and it is 1 in almost every run.
inline double open_share_of(const double* blocked, long j) {
  return blocked && blocked[j] < 1.0 ? 1.0 - blocked[j] : 1.0;
}
inline double open_share(const main_state& ms, long j) { return open_share_of(blocked_shares(ms), j); }
// SNOW_CALIBRATE runs the snow model alone: the water standing on cell `j`
// leaves the run. Sets its depth to 0 and books what the surface's measure
// counted of it (depth * open cell area; nothing on a lake's cell, whose
// water is the lake's) in vol_snow_calib_removed_total.
void remove_calibration_water(main_state& ms, long j);
// Surface water of every cell: depth * open cell area.
double surface_depth_volume(const main_state& ms);
// Snow on the ground and the canopy of every cell (m3).
double snow_volume(const main_state& ms);
// Water in the channel lakes (m3): their volumes summed in lake order.
double channel_lakes_volume(const main_state& ms);
// Melt water waiting in the packs of every cell to enter the surface (m3).
double melt_water_volume(const main_state& ms);

// Soil water of cell `j` without the Richards method: its soil column and,
// with a water table, the water between the column's bottom and the table.
// The column of a multi-layer cell is its top two layers.
double simple_soil_column_volume(const main_state& ms, long j);

// Mean relative saturation (theta / theta_s) of the Richards column of
// `cell` over its top `depth_cm`, weighted by node thickness; stops at the
// column's last node. Nothing for a column without thickness.
std::optional<double> richards_relative_saturation(const main_state& ms, long cell, double depth_cm);

}  // namespace kavro
