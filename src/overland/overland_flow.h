// The overland flow processes: embankment flow, the ADE and explicit
// solvers, boundary cells and pumps, and the work arrays they share.
//
// Depths are metres, flows m3/s, volumes m3; per-cell arrays are 1-based by
// active cell.
#pragma once

#include <string>

#include "framework/one_based.h"

namespace kavro {

struct main_state;

// Weir flow over the low spots of the embankments for one overland step of
// `dt` seconds. `vol_into_boundary` gains the water that entered fixed-depth
// boundary cells (lost to the model), `vol_from_boundary` the water that such
// cells gave (gained by the model).
void dike_flow(main_state& ms, double dt, double& vol_into_boundary, double& vol_from_boundary);
// Reduction factor of a submerged crest for the upstream head h1 and the
// downstream head h2 above the crest (m): 1 free flow, 0 fully drowned.
double dike_submergence(double h1, double h2);

// out[i] = n[i] * exp(-k[i] * h[i]) for i = 1..count: the Manning roughness
// that falls with depth.
void depth_varied_roughness(long count, const dvec& n, const dvec& k, const dvec& h, dvec& out);

// Makes the solvers' work arrays of this run (once; a no-op when made), and
// the roughness and retention terms of the plain face kernels whenever
// ms.ov_terms_made is 0 (at the first call, and after the roughness changed).
void prepare_overland_arrays(main_state& ms);

// The name of overland scheme `overtype` as the OVERTYPE card writes it.
inline const char* overland_scheme_name(int overtype) {
  return overtype == 1 ? "explicit" : overtype == 3 ? "ade-pc" : "ade";
}

// ADE-PC makes one predictor-corrector pass per direction over the whole
// step, and no face carries in a pass more than levels the two surfaces it
// joins, nor a cell gives more than it holds: on rough ground with long
// steps it holds water back in the pits that the ADE drains. The run counts
// what its faces would carry and what those limits hold back of it. Faces
// between near-level surfaces of standing water count much of it at any
// step (their unheld Manning flow grows without bound as the surfaces meet).
// With a pond's runs of faces solved together (solve_pc_runs) the shares
// fell: on the 36 x 32 valley of 30 m cells 11 % at 5 s and 23 % at 10 s,
// where ADE-PC drains within 0.3 % of the ADE, 40-66 % at 20-41 s, where it
// drains 0.7-1.9 % less; the gentle 24 x 30 valley 32 % at 60 s, within
// 0.02 % of the ADE; the 5 m hillslope of 0.4 m bumps 38 % at 1 s (1.3 %
// less) and 50 % at 2 s (3.8 % less), where the share of 50 % once set
// before the runs would no longer warn. Above this share (percent) over
// the run it drains clearly less than the ADE.
inline constexpr double ade_pc_held_warning_percent = 45.0;
// The percentage of the water ADE-PC's faces would have carried over the
// run that its limits held back (0 before any pass).
double ade_pc_held_share(const main_state& ms);

// The held-back share measures what ADE-PC fails to drain, not when it
// drains it: one pass per direction carries a wave late, and its outlet
// swings from step to step as the sweep order flips, once the wave crosses
// much of a cell in a pass, and all the water still leaves. Its measure is
// the Courant number of the faces over their pass, weighted by the water
// each carried (count_held_back, on every third routing call). On the
// V-catchment of 5 m cells the mean read 0.65 / 0.34 / 0.17 at TIMESTEP
// 5 / 2 / 1 s, where t90 came 8.7 / 0.9 / 0.5 % after the ADE's with 28 /
// 12 / 9 % held back; on the ponded 4 m V 0.83 / 0.42 / 0.21 at 5 / 2 / 1 s
// (12 / 3.6 / 1.9 % late); on the small 2 m V 0.69 / 0.45 / 0.23 at 2 / 1 /
// 0.5 s (8.5 / 4.4 / 2.5 %); on the gentle 24 x 30 valley of 30 m cells
// 0.96 at 60 s, whose outlet rows swung between 11 and 30 m3/s from step
// to step (the ADE's near 21.6) with 32 % held back and its volume within
// 0.02 %, and 0.19 at 10 s (rows within 1 % of the ADE's on average). On
// the V-catchments of 5, 4 and 2 m cells its t90 lay within 3 % of the
// ADE's wherever the mean was 0.4 or less and more than 3 % late wherever
// it was more; elsewhere the limit errs on the safe side (the gentle valley
// at 30 s, 0.56, rows within 1 % on average; the 20 m V at 16 s, 0.48, t90
// 2.2 % before the ADE's at 2 s).
inline constexpr double ade_pc_courant_warning = 0.4;
// The mean Courant number of ADE-PC's faces over the run, weighted by the
// water they carried (0 before any pass).
double ade_pc_mean_courant(const main_state& ms);
// OVERTYPE ade-pc whose held-back share or mean Courant number exceeds its
// limit: a warning for each at the run's end, naming it and TIMESTEP; true
// when either is given.
bool warn_ade_pc_step(const main_state& ms);

// ADE solver (OVERTYPE 2 "ade" and 3 "ade-pc") over `span` seconds. Returns
// the volume that left through the outlet cell (also in ov_outlet_vol), or
// -1 after a stop (error code 4000 set).
// The ADE (OVERTYPE 2) without lakes leaves the mean discharge of each face
// over the span in ov_qx and ov_qy, for the next call's stability estimate
// and the outputs; otherwise they hold the flows of the last pass.
double ov_route_ade(main_state& ms, double span);
// Explicit solver (OVERTYPE 1) over `dt` seconds. Returns the outlet
// discharge (m3/s; the volume is left in ov_outlet_vol), 0 with channels.
double ov_route_explicit(main_state& ms, double dt);
// Writes a 0/1 grid of the NaN cells of `values` to the first free file
// "<name>.000" .. "<name>.100" (a diagnostic of the explicit solver).
void write_nan_map(const main_state& ms, const std::string& name, const dvec& values);

// destination[i] = max(destination[i], source[i]) for i = 1..n.
void track_max(const dvec& source, dvec& destination, long n);

// Binds the series of every boundary cell of type 3 to 5 before the time
// loop; a cell whose index binds no series is named, and the run stops.
void check_ovl_boundary_series(main_state& ms);
// The value of every boundary cell at time `now` (Julian days).
void ovl_boundary_values(main_state& ms, double now);
// Applies the boundary conditions for `dt` seconds; returns the net volume
// the boundaries added (m3, outflows negative).
double ovl_boundary_flows(main_state& ms, double dt);
// The overland pumps for `dt` seconds (no input format fills the list yet).
void apply_overland_pumps(main_state& ms, double dt);

}  // namespace kavro
