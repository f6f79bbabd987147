// Closing every file of the run.
#pragma once

namespace kavro {

struct main_state;

// Closes every file of the run record that is still open, each close
// checked: every output that failed is reported. False after a failure.
bool close_all_files(main_state& ms);

// Asks every open output of the run record whether a write to it has
// failed (once per step, serially); the failures are reported and stop the
// run. False after a failure.
bool check_all_files(main_state& ms);

// The files of the run that it completes only at its end and that are open
// while it steps (the summary, the channel hotstart): they keep their
// temporary names until the run ends.
void keep_end_of_run_files_staged(main_state& ms);

}  // namespace kavro
