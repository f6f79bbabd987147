// End-of-event accounting: budgets, summary and calibration values.
#pragma once

namespace kavro {

struct main_state;

// Computes the event budgets and writes the event summary.
void end_event(main_state& ms);

// The same books, closing a block that stands for no event of a run that
// was not cut: a long-term run that continues another from its hotstarts
// opens with a block up to its first event, and where the other run had
// already ended its event (`event_ended`, carried) the run that was not cut
// reads that next event with no block to close. The close then keeps the
// state as it is: the channel lakes' levels and extents follow their
// volumes at their next channel step or hour's evaporation, as in that run.
void end_block_of_no_event(main_state& ms);

}  // namespace kavro
