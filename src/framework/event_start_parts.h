// The later parts of the event start (sediment, soil moisture of the layered
// methods, channels, pipe networks, boundaries), called in this order by
// event_start_step.
#pragma once

namespace kavro {

struct main_state;

// Sets entry i of a per-constituent vector to 0 when the vector holds it.
template <class A>
void clear_entry(A& a, long i) {
  if (!a.empty() && i >= 0 && i <= a.size()) a[i] = 0.0;
}

// Opens a block's channel, lake and storage-unit sediment books: its budgets
// cleared, the sand and wash load the channels and lakes hold now as its start.
void open_sediment_block(main_state& ms);
// Settles the suspended sediment of the last event and opens the sediment books.
void restart_sediment(main_state& ms);
// Start moisture of the redistribution method from the long-term soil water.
void restart_redistribution(main_state& ms);
// Start moisture of the multi-layer Green-Ampt layers from the long-term soil water.
void restart_multi_layer(main_state& ms);
// Channel clocks, start state and volumes; false when the section update stopped the run.
bool restart_channels(main_state& ms);
// Opens a block's channel books: the lateral flow totals at its start, and
// the exchange with the aquifer still on its way taken off.
void open_channel_flow_books(main_state& ms);
// Opens a block's channel and lake constituent books: its budgets cleared,
// the dissolved mass the links and lakes hold now as its start.
void open_channel_constituent_block(main_state& ms);
// Snow, pipe networks, overland boundaries, storage units and the permafrost clock.
void restart_networks_and_boundaries(main_state& ms);

}  // namespace kavro
