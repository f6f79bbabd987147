// The overland-flow block of the run record: face flows of the two solvers,
// their work arrays and the solver state that lives from one routing call to
// the next. Everything here is fresh in every run (a batch or calibration
// run routes exactly like a single run). Per-cell vectors are 1-based by
// active cell with entry 0 kept at 0, so that a missing neighbour (0) reads
// a zero face flow.
#pragma once

#include <vector>

#include "framework/one_based.h"

namespace kavro {

struct time_series;
struct elev_series;

// One overland pump: it takes water from its cell at a rate from a time
// series (kind 1) or from an elevation series of the cell's depth.
struct ov_pump {
  long cell = 0;                              // active cell pumped
  int kind = 0;                               // 1: rate from `rate_series`, else from `depth_curve`
  const time_series* rate_series = nullptr;   // pumping rate (m3/s) against time
  const elev_series* depth_curve = nullptr;   // pumping rate (m3/s) against the cell's depth (m)
};

struct overland_flow_block {
  dvec ov_vol_x{"ov_vol_x"};                // ADE: volume through the right face over the routing span (m3)
  dvec ov_vol_y{"ov_vol_y"};                // ADE: volume through the lower face over the routing span (m3)
  dvec ov_depth_pred{"ov_depth_pred"};      // ADE-PC: predicted depth of the pass (m)
  dvec ov_q_pred{"ov_q_pred"};              // ADE-PC: predictor face flow of the pass (m3/s)
  dvec ov_face_cap{"ov_face_cap"};          // ADE-PC: largest flow the cell's face may carry in the pass, its level cap at the pass's start widened by the flow running through its two cells (m3/s); ADE: the diagonal of a solved run of faces beyond their caps
  dvec ov_q_raw{"ov_q_raw"};                // ADE, ADE-PC: face flow of the pass before the level limit (m3/s)
  dvec ov_level_cap{"ov_level_cap"};        // ADE, ADE-PC: the flow that would level the face's two surfaces in the pass (m3/s)
  dvec ov_q_free{"ov_q_free"};              // ADE-PC: the predictor's flow of the cell's face before any limit (m3/s); ADE: the widened caps, then the surfaces (m) a solved run of faces ends its pass at
  dvec ov_clip{"ov_clip"};                  // depth added by setting a small negative depth to 0 in the current pass (m), 0 elsewhere
  dvec ov_outflow_depth{"ov_outflow_depth"};  // explicit and ADE-PC: depth the cell gives through its outgoing faces in the current sub-step or pass (m)
  dvec ov_inv_rough{"ov_inv_rough"};        // 1 / the cell's Manning n (dist_rough), made with ov_terms_made
  int ov_terms_made = 0;                    // 1 while ov_inv_rough, ov_ret_uniform and ov_no_decay describe the current roughness and retention; 0 where dist_rough changes
  int ov_ret_uniform = 0;                   // 1 when every cell has the retention depth ov_ret_value
  double ov_ret_value = 0;                  // the retention depth of every cell when ov_ret_uniform (m)
  int ov_no_decay = 0;                      // 1 when no cell's roughness decays with depth (roughness_exp 0 everywhere)
  int ov_entry_checked = 0;                 // 1 from the routing step's scan to the solver's entry when the scan found every depth >= 0 (and no lake changed one since); the solver clears it
  ivec ov_face_flag{"ov_face_flag"};        // explicit: 1 where the cell's face failed the split check in the last sweep; ADE: 1 where a face flow is NaN
  dvec olake_dv{"olake_dv"};                // [overland lake] volume the solver's faces moved into (+) or out of (-) the lake in the current routing call (m3)
  dvec olake_available{"olake_available"};  // [overland lake] water the lake held above its initial level over its cells at the routing call's start, its inflow booked since the last lake step included (m3)
  dvec olake_area{"olake_area"};            // [overland lake] open area of the lake's cells at the routing call's start (m2): the area its level moves over when a face gives or takes water
  dvec olake_call_level{"olake_call_level"};  // [overland lake] level at the routing call's start, its inflow booked since the last lake step spread over olake_area (m)
  dvec clake_face_area{"clake_face_area"};  // [channel lake] area its level moves over at the routing call's start: the rating's, else its cells' (m2)
  dvec clake_call_level{"clake_call_level"};  // [channel lake] level at the routing call's start (m)
  dvec clake_call_volume{"clake_call_volume"};  // [channel lake] volume at the routing call's start (m3)
  ivec olake_barred{"olake_barred"};        // [cell] 1 where no overland lake may spread: the outlet, grid-stream cells and the cells of a channel lake's search list
  int ov_faces_flowing = 0;                 // 1 when some face flow exceeds 1e-16 in magnitude (routing step scan)
  int n_ov_routings = 0;                    // routing calls made by the overland routing step in this run
  dvec boundary_value{"boundary_value"};    // [cell] value of the cell's overland boundary at the current time (type's unit)
  std::vector<const time_series*> boundary_series;  // [cell] series of a boundary of type 3 to 5, bound before the time loop, else null
  double pc_prev_outlet_vol = 0;            // ADE-PC: outlet volume of the previous routing call (m3), 0 after a call that did not route
  double pc_prev_span = 0;                  // ADE-PC: span of the previous routing call (s), 0 after a call that did not route
  double qout_cycle = 0;                    // ADE-PC without channels: outlet discharge over the last sweep cycle, the two latest calls (m3/s)
  double ov_outlet_vol_con = 0;             // overland outlet water handed to the constituent transport (m3), run total
  double ade_prev_substep = 0;              // ADE: last sub-step tried (s); 0 until the first call
  double ade_change_factor = 1.0;           // ADE: scale of the per-pass change limit (1 relaxed, halved at every failed pass)
  int ade_ok_steps = 0;                     // ADE: calm starts since the last halving of the change factor
  int ade_step_status = 0;                  // ADE: worst update status of the current sub-step (0 ok, 1 shorten the next)
  int ade_worst_cell = 0;                   // ADE: cell of the largest stability index of the current call, 0 when none
  int explicit_sweep_toggle = 0;            // explicit: 1 when the y sweep runs first in this call
  double explicit_reduced_step = 0;         // explicit: the last reduced sub-step (s)
  int explicit_reduced_calls = 0;           // explicit: calls still to start on the reduced sub-step
  int explicit_reduced_active = 0;          // explicit: 1 while calls run on the reduced sub-step
  long explicit_split_count = 0;            // explicit: sub-steps cut to a third in this run (each split of a call's step)
  double explicit_shortest_substep = 0;     // explicit: shortest sub-step a split left in this run (s), 0 before the first split
  double explicit_split_said_min = -1;      // explicit: elapsed minute of the last "need to split" line printed, -1 before the first
  double pc_face_volume_total = 0;          // ADE-PC: water its faces would have carried over the run, held by neither level cap nor donor limit (m3)
  double pc_held_volume_total = 0;          // ADE-PC: the part of it the caps, the donor limit and the lake bookings held back (m3)
  double pc_moved_volume_total = 0;         // ADE-PC: water its faces carried in every third routing call of the run (m3)
  double pc_courant_volume_total = 0;       // ADE-PC: that water, each face's weighted by its Courant number over its pass (m3)
  dvec explicit_saved_depth{"explicit_saved_depth"};          // explicit: depth at the call's entry (m)
  dvec explicit_qx_sum{"explicit_qx_sum"};                    // explicit: right-face flow x sub-step summed over the call (m3/m)
  dvec explicit_qy_sum{"explicit_qy_sum"};                    // explicit: lower-face flow x sub-step summed over the call (m3/m)
  dvec explicit_saved_lake_elev{"explicit_saved_lake_elev"};  // [lake] explicit: channel-lake level at entry (m)
  dvec explicit_saved_lake_volume{"explicit_saved_lake_volume"};  // [lake] explicit: channel-lake volume at entry (m3)
  std::vector<ov_pump> ov_pumps;             // the overland pumps, in pumping order (no input fills them yet)
  std::vector<int> olake_sweep_cells;       // the overland-lake extent sweep's cells that join a lake in one round (capacity kept for the run)
  std::vector<double> ov_sum_chunks;        // chunk sums of the overland volume sums, and each chunk's count of faces beyond their level caps in a pass (made once per run)
};

}  // namespace kavro
