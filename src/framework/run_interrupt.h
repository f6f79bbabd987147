// Interruption of a run by SIGINT (Ctrl-C) or SIGTERM: the handler only
// notes the signal; the run driver looks at it between its steps. A run
// still being set up ends there and removes its temporary files; a run that
// is stepping finishes the step, writes its summary so far with a line
// saying when it was interrupted, and ends with exit 1. A second signal
// ends the program at once.
#pragma once

namespace kavro {

// Installs the handlers for SIGINT and SIGTERM (the program does, at start).
void catch_interruptions();

// The signal that interrupted the run (SIGINT or SIGTERM), 0 when none came.
int interruption_signal();

// The signal's name: "SIGINT", "SIGTERM".
const char* interruption_name(int signal_number);

}  // namespace kavro
