// Interruption of a run by SIGINT (Ctrl-C) or SIGTERM: the handler only
// notes the signal; the run driver looks at it between its steps. A run
// still being set up ends there and removes its temporary files; a run that
// is stepping finishes the step, writes its summary so far with a line
// saying when it was interrupted, and ends with exit 1. A second signal
// ends the program at once.
#pragma once

#include <cstdio>
#include <exception>

namespace kavro {

// Installs the handlers for SIGINT and SIGTERM (the program does, at start).
void catch_interruptions();

// The signal that interrupted the run (SIGINT or SIGTERM), 0 when none came.
int interruption_signal();

// The signal's name: "SIGINT", "SIGTERM".
const char* interruption_name(int signal_number);

// Notes SIGINT or SIGTERM that ended a command the program waited for (a
// calibration's post-model command): while the shell runs it the program
// ignores the signal, which only its child saw. Other signals are not noted.
void note_child_interruption(int signal_number);

// A calibration stops after the model run a signal interrupted: no further
// model run, no best set reported. Thrown by `stop_calibration_if_interrupted`
// and caught by the calibration, which says so in its report.
struct calibration_interrupted : std::exception {
  int signal_number = 0;
  int model_run = 0;  // the model run the signal ended, from 1
  const char* what() const noexcept override { return "calibration interrupted"; }
};

// Throws calibration_interrupted when a signal came during or before model
// run `model_run`.
void stop_calibration_if_interrupted(int model_run);

// The calibration `what` ("Monte Carlo calibration", ...) stopped by `i`:
// a line in its report `report` (when open) saying when and after which
// model run, and the error on the console. Returns 1, the program's status.
int report_calibration_interruption(const calibration_interrupted& i, const char* what, std::FILE* report);

}  // namespace kavro
