// The overland constituent transport: the cell budget that releases the
// pending sources and sinks, the two-direction advection-dispersion sweeps
// and the booking of each step's budget terms.
#pragma once

namespace kavro {

struct main_state;

// Releases the pending amounts of constituent i at cell j over x seconds
// (accumulators lose what they release) into the cell's work mass, which
// holds what they leave before the faces act (never below 0). Each budget
// term of the cell goes to terms[t * stride].
void ov_cell_contam_budget(main_state& ms, int i, long j, double x, double* terms, long stride);
// The depth of every cell between the two directions of a step
// (con_sweep_depth): the routed depth less the depth change that the
// second direction's face flows (`second_y`: ov_qy) make over x seconds.
void fill_sweep_depth(main_state& ms, bool second_y, double x);
// One direction of the transport of constituent i over x seconds on the work
// vectors: `y` across the faces between rows (flows ov_qy), else between
// columns (ov_qx); concentrations over the depths `depth` (m). `dispersing`:
// some cell of the work row has a dispersion coefficient above 0.
void ov_contam_sweep(main_state& ms, int i, bool y, double x, const double* depth, bool dispersing);
// Both directions, in the order ov_contam_toggle gives (1: rows first), the
// first over con_sweep_depth (fill_sweep_depth), the second over ov_depth.
void ov_contam_transport_cells(main_state& ms, int i, double x, bool dispersing);
// A cell a channel lake has just spread over, its surface water now the
// lake's: the dissolved mass of that water goes with it, into the lake's
// overland pool, which the lake's next routing holds from its start.
void give_flooded_cell_mass(main_state& ms, long j, int lake);
// The water v (m3) that crossed an embankment's low spot from cell `from`
// to cell `to` carries the dissolved mass of the water it left: a channel
// lake's (`from_lake` > 0: from the lake's overland pool, at the lake's
// concentration, no more than it holds) or the cell's (no more than the cell
// holds); into a channel lake (`to_lake` > 0) it joins that pool, else the
// cell. Without it the water a low spot passes on would leave its mass
// behind: a rain tracer of 5000 g/m3 stood at 1,808 g/m3 below one.
void carry_mass_over_low_spot(main_state& ms, long from, int from_lake, long to, int to_lake, double v);
// The water v (m3) that left the grid through an overland boundary cell
// `from` (or through channel lake `from_lake` over it) takes the dissolved
// mass of the water it left, as over a low spot, booked as boundary outflow.
void carry_mass_out_at_boundary(main_state& ms, long from, int from_lake, double v);
// The pass on which the surface transport steps (its clock falls on now):
// the attached-mass step opens it and the transport closes it.
bool ov_transport_pass(const main_state& ms);
// The attached-mass step splits the cells' sediment-attached totals on this
// pass: the store is on and the surface transport steps.
bool attached_split_pass(const main_state& ms);
// Between steps a cell's sediment-attached total of constituent i holds the
// cell's dissolved mass as well (the transport adds it back); only between
// the attached-mass step and the transport of a transport pass does it hold
// the attached mass alone. Mass that joins or leaves the surface water at
// any other time (rain loaded, a dried surface handed to the soil, above all
// between events, when the transport sleeps) must move the total with it,
// or the next split counts it twice or loses it. Answers that total, or null
// where no total must move (no attached store, or the pair books it).
double* attached_total_with_dissolved(main_state& ms, int i);
// Adds the step terms of constituent i to their run, event and watershed
// totals (kg) and clears them.
void book_ov_step_budget(main_state& ms, int i);

}  // namespace kavro
