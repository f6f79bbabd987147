// Channel routing: node flows and structures, the explicit predictor-
// corrector scheme, the lateral exchange with the cells and stream
// capturing by channel lakes. All of it runs on one thread inside the
// channel routing step.
#pragma once

#include "framework/one_based.h"

namespace kavro {

// The flow a structure formula gives when it cannot be evaluated.
inline constexpr double failed_flow = -9999.99;

struct main_state;
struct hydraulic_structure;

// Signed flows (m3/s, positive from level a to level b) of one structure
// element between the upstream level a and the downstream level b (m).
double weir_flow(const hydraulic_structure& e, double a, double b);
double sag_weir_flow(const hydraulic_structure& e, double a, double b);

// Storage of a section node per metre of rise (m2): its top width at its
// current depth times its link's node spacing; the bed width of a dry
// trapezoid, the first table row of a dry breakpoint node, 0 for a node
// of another kind or without a table.
double node_storage_width(const main_state& ms, int node, int link);

// A node's storage per metre of rise (node_storage_width) and its inverse
// (0 for a storage of 0 or less), made once for the faces on both its sides.
struct node_storage {
  double s = 0, inv = 0;
};

inline node_storage storage_of(const main_state& ms, int node, int link) {
  const double s = node_storage_width(ms, node, link);
  return {s, s <= 0 ? 0.0 : 1.0 / s};
}

// Volume (m3) that would level the water surfaces of two nodes dy apart
// with storages s1 and s2 per metre of rise: dy over the sum of the inverse
// storages, 0 when either storage is 0. A face flow larger than this over
// one sub-step overshoots and makes flat water oscillate.
inline double levelling_volume(double dy, double s1, double s2) {
  if (s1 <= 0 || s2 <= 0) return 0.0;
  return dy / (1.0 / s1 + 1.0 / s2);
}

// Whether w (m3) surely lies below the levelling volume dy / r of two
// storages whose inverses sum to r (both storages > 0), told without the
// division: w r <= dy (1 - 2^-50) leaves w at least 4 rounding units under
// dy / r, so that no rounding of the volume, or of the face flow or ratio
// made from it, can carry w to the volume. False when w or w r is tiny,
// infinite or not a number: the caller then computes the volume. Where it
// says true, the flow is not capped and the ratio stays below 1, exactly as
// the divisions would find.
inline bool surely_below_levelling(double w, double dy, double r) {
  constexpr double margin = 1.0 - 0x1p-50, tiny = 0x1p-1000;
  const double x = w * r;
  return w >= tiny && x >= tiny && x <= dy * margin;
}

// Discharge of every node of every link into `q` from the flow areas
// `areas` (their sections already computed), for a sub-step of dt_sub s.
// Scheduled releases on links without upstream links add flow * dt_sub to
// `release_vol`. With `start_storages`, the nodes of ordinary links take
// their storages from route_storage and route_storage_inv, which the
// sub-step control filled from these same sections. Returns 0, or -1 after
// an outlet-link error (printed, code 4000 set).
int ex_boundary_flows(main_state& ms, dmat& q, dmat& areas, double dt_sub, double& release_vol,
                      bool start_storages = false);

// Routes the network over chan_dt s. Returns -1 after an error stop,
// otherwise the state of the stream-aquifer exchange (0 while it does not
// run). Sets chan_outflow_vol and chan_release_vol, adds the lateral
// volumes and the water entering at node 1 of first-order links and from
// POINTSOURCE series to their run totals.
int ex_flow_route(main_state& ms, double chan_dt);

// Books the water that every channel lake exchanged with the cells since
// the last booking (lake_in_dv, lake_out_dv) into the lake and run totals
// and clears it. True when some lake took in more than 1e-16 m3, or gave
// more than that (with `outflow_needs_water`, only a lake still holding more
// than 1e-8 m3 counts as giving). Nothing without channel lakes.
bool book_lake_exchange(main_state& ms, bool outflow_needs_water);

// Lets channel lakes capture the nodes their cells flood, with the water
// they hold and the lateral inflow of the channel step of `dt` s, and
// release the nodes they leave. Returns -1 after an error stop, else 0.
int stream_capture(main_state& ms, double dt);

// The channel lake that now holds node `node` of link `link`, which the
// link gave up to it; 0 when none does (a node the link still routes).
int lake_holding(const main_state& ms, int link, int node);

// The water a lateral exchange traded with boundary cells whose depth the
// boundary sets (m3, positive): it enters or leaves the model there. And the
// lumped basin models' outflow it put into qlat over the step (m3): the
// channel routing books it as lateral inflow with the rest of qlat; this
// copy only says how much of that came from the lumped models.
struct lateral_exchange_volumes {
  double into_channel = 0;  // given to the channels by such cells
  double onto_cells = 0;    // spilled from the channels onto such cells
  double from_lumped = 0;   // Sacramento and conceptual groundwater outflow delivered
};

// Lateral exchange between the cells along the channels and the channel
// nodes over dt seconds: the exchange flows go into qlat (m2/s, positive
// into the channel) and gst_qlat (m3/s per grid-stream element), and the
// cells' depths change by them. The outflow of the lumped basin models
// (Sacramento, conceptual groundwater) joins qlat by its link weights; the
// channel routing books all of qlat once, as lateral inflow and outflow; the
// caller books the returned volumes into their own run totals.
lateral_exchange_volumes chan_lateral_inflow(main_state& ms, double dt);

// Whether the lateral exchange takes entry k of grid-stream cell i: an
// entry on a lake, structure or captured link, on a lake cell or on a node a
// lake has taken over exchanges nothing. The lumped models' channel weights
// cover only these entries, so that all their outflow reaches a channel.
bool lateral_inflow_visits(const main_state& ms, int i, int k);

// End of a channel step in a long-term run between rain events: sets the
// next channel interval from what still moves water, or lets routing sleep
// until the end of the rain period when nothing does and the outlet is dry.
void adapt_channel_interval(main_state& ms);

// Drowned-weir reduction for the submergence ratio raised to 1.5.
double submergence_factor(double r);

// Sets the outlet node to the boundary depth (from the series at `now`
// when one is given). Always 0.
int apply_stream_head_boundary(main_state& ms);

}  // namespace kavro

namespace kavro {
// Flow of one culvert element (types 3 to 5) of structure link `link`
// between levels a and b: calibrates the element's inlet coefficient, then
// evaluates the barrel. -9999.99 after a failure (printed, code 4000).
double culvert_structure_flow(hydraulic_structure& e, double a, double b, int link);

// The downstream level of an element that discharges freely, as one at the
// end of the network does (no channel below it): a culvert's outlet invert,
// the crest of a weir or sag weir. Rating curves, releases and rule curves
// read no downstream level.
double free_outfall_level(const hydraulic_structure& e);
}  // namespace kavro
