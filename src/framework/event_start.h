// The start of a rain event.
#pragma once

namespace kavro {

struct main_state;

// Resets the event accumulators on the pass that starts an event.
void event_start_step(main_state& ms);

// The water a summary block starts from that is not standing on the
// surface: the snow and melt water on the watershed. Every rain event's
// start takes it; so does the run's start.
void take_event_start_volumes(main_state& ms);

// Before the time loop of a long-term run: the block that ends at the first
// rain (EVENT 0) is dated with the run's start and starts from the initial
// snow, soil water and surface water.
void start_first_block(main_state& ms);

}  // namespace kavro
