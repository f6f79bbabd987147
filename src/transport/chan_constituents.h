// Constituents in the channel nodes and lakes: the arrays, the pending pools
// turned into source rates, and the advection-dispersion routing.
#pragma once

#include <algorithm>

#include "framework/main_state.h"

namespace kavro {

// Constituent c (g) lake k holds on its suspended sediment: its whole mass
// less its dissolved mass, with what the land sent it on sediment.
inline double lake_attached_held(const main_state& ms, int c, int k) {
  return std::max(0.0, ms.lake_tot_mass[c][k] - ms.lake_mass[c][k] + ms.ov_lake_sed_source[c][k]);
}
// Row of node `node` of link `link` in the node-by-link constituent arrays.
inline long chan_row(const main_state& ms, long link, long node) {
  return link * ms.max_nodes_per_link + node;
}
// The lake link `link` is, or 0.
inline int link_lake(const main_state& ms, long link) {
  return link <= ms.lake2link.size() ? ms.lake2link[link] : 0;
}
// Channel lakes that carry constituent mass.
inline bool lakes_carry_mass(const main_state& ms) {
  return ms.lakes_on && ms.n_lakes > 0 && !ms.lake_mass.empty();
}
// The channels' sediment carries attached constituent mass: the node and
// lake totals (dissolved and attached) are kept, and the attached step
// splits them, only with the overland sediment model (SOIL_EROSION). Without
// it nothing is attached, and a total kept with no split to take the
// dissolved mass back out would gain the whole dissolved mass at every step.
inline bool channel_sediment_carries_mass(const main_state& ms) {
  return ms.chan_contam_on == 1 && ms.sed_contam_on && ms.ov_sed && !ms.chan_tot_node_mass.empty() &&
         !ms.qsmax.empty() && !ms.chan_sed_conc.empty();
}
// The outlet is the last node of an ordinary link whose nodes are all
// routed: its water leaves through that node's downstream face, which the
// routing's passes advect like any other face, at the node's concentration
// as it settles in the step. (Elsewhere, a lake or a structure at the end of
// the network, the outlet's mass is the water discharged at the node's last
// concentration, a pool the node gives up.)
bool outlet_face_carries_mass(const main_state& ms);

// Channel and lake constituent arrays, the routing's work state for this
// run's network and the channel constituent file (a failed open stops the
// run). Acts only with channel constituents on.
void alloc_chan_constituent_arrays(main_state& ms);
// Node masses are set by the channel start; this sets each lake's mass from
// its concentration and volume and the initial channel and lake totals.
void init_chan_constituent_mass(main_state& ms);

// The run's constituent books opened from the masses in the record: on the
// cells and their land store, in the channels and in the lakes (kg). A run
// continuing another from its hotstart starts its books from what it read.
void open_constituent_books(main_state& ms);
// Contaminant c (g) dissolved in the channel links: the mass their nodes
// hold, which every book (an event's end, the run's end, a continued run's
// start) counts. A stream that stopped routing between events keeps losing
// water to the aquifer while its mass stays in the nodes until routing
// resumes, so the water left times the last concentration would drop it.
double channel_dissolved_mass(const main_state& ms, long c);
// Contaminant c (g) attached to the suspended fine sediment of node `node`
// of link `link`: each fine class's concentration on its own wash volume.
double node_attached_mass(const main_state& ms, long c, long link, long node);
// The mass of constituent c attached to the wash load of every channel node
// (g), the nodes a channel lake holds among them: their sediment, and what
// rides on it, stays on them until the lake gives them back.
double channel_attached_mass(const main_state& ms, long c);

// Per-step amounts (g) of the pools applied by the source rates of one
// constituent.
struct chan_pool_totals {
  double point = 0, outlet = 0, lateral = 0, gw = 0, decay = 0, nsm_gain = 0, nsm_loss = 0, sed = 0;
  double lake_precip = 0, lake_exchange = 0, lake_gw = 0, lake_decay = 0, lake_ov = 0, lake_sed = 0;
  double lake_point = 0;
};

// Source rate (g/s) of node row `row` for constituent c over a step of dt
// seconds: applies the node's pending pools (in full, or the share dt / I of
// a pool gathered over I seconds) without letting the node mass go negative.
// `outlet` marks the outlet node, the only one that gives up the outlet pool.
// `at_start` gets the mass (g, 0 or negative) the node paid for the water it
// gave the land or for mass a cell could not give it, taken from its mass at
// the routing's start (before the outlet pool), not spread over the step.
double chan_node_mass_balance(main_state& ms, int c, long row, double dt, bool outlet, chan_pool_totals& t,
                              double& at_start);
// Source rate (g/s) of lake k for constituent c, the same rule for its pools;
// `at_start` gets the mass (g) that came or went with water moved before the
// routing (overland faces, rain, nodes taken in or given back), which the
// lake holds from the routing's start.
double limit_lake_removal(main_state& ms, int c, int k, double dt, chan_pool_totals& t, double& at_start);
// Routes constituent c for one constituent step of dt seconds over the work
// state (route_conc, route_mass, route_disp, route_rate and the lake work
// vectors) with Courant-limited predictor-corrector sub-steps.
void route_chan_water_quality(main_state& ms, int c, double dt);
// Adds the step's pool totals of constituent c, and the channel inflow to
// and outflow from the lakes (g), to the run, event and global budgets (kg).
void book_chan_pool_totals(main_state& ms, int c, const chan_pool_totals& t, double to_lakes, double from_lakes);
// A node lake `lake` has taken over (row `node` of the node tables) passes
// on into the lake what reached it, booked as the channel's (the overland
// and point books gave it to the channel) and as its exchange with the lake:
// its lateral pool, the mass the cells gave with the water that crossed its
// bank before the lake took it; and the mass of `volume` m3 of its point
// input, at the input's concentration.
void lake_takes_lateral_mass(main_state& ms, long node, int lake);
void lake_takes_point_mass(main_state& ms, long node, int lake, double volume);
// Partitions the total mass of every wet channel node between water and the
// fine sediment classes for constituent c.
void chan_node_sorbed_split(main_state& ms, int c);
// The same split of every lake's total mass by its suspended fine sediment.
void lake_sorbed_split(main_state& ms, int c);

}  // namespace kavro
