/*
 * The handler records the first SIGINT or SIGTERM in one flag, and ordinary code polls that flag
 * where it can stop in good order. A calibration polls through a function that throws, carrying
 * the signal and the model run to the catcher, which reports both and gets exit status 1 back. The
 * flag is never cleared, so every poll after the first signal sees it.
 */
#include "framework/run_interrupt.h"

#include <signal.h>

#include <csignal>
#include <ctime>

namespace kavro {

namespace {

// Written by the handler only: the program ends after the run (or batch)
// that a signal interrupted, so the note is never cleared.
volatile std::sig_atomic_t received_signal = 0;

extern "C" void note_interruption(int signal_number) {
  if (received_signal != 0) {
    // Asked twice: the program ends now, as without a handler.
    std::signal(signal_number, SIG_DFL);
    // The signal is blocked while its own handler runs, so this one stays pending and ends the
    // program by the default action once the handler returns.
    std::raise(signal_number);
    return;
  }
  received_signal = signal_number;
}

}  // namespace

void catch_interruptions() {
  struct sigaction action {};
  action.sa_handler = note_interruption;
  sigemptyset(&action.sa_mask);
  // A read or write that the signal interrupts is resumed where the system can restart it, so
  // noting the signal does not make it fail.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int interruption_signal() { return received_signal; }

const char* interruption_name(int signal_number) {
  return signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "a signal";
}

void note_child_interruption(int signal_number) {
  if (signal_number != SIGINT && signal_number != SIGTERM) return;
  // The first signal is kept, whether it came here or through the handler.
  if (received_signal == 0) received_signal = signal_number;
}

void stop_calibration_if_interrupted(int model_run) {
  if (received_signal == 0) return;
  calibration_interrupted i;
  i.signal_number = received_signal;
  i.model_run = model_run;
  throw i;
}

int report_calibration_interruption(const calibration_interrupted& i, const char* what, std::FILE* report) {
  const std::time_t wall = std::time(nullptr);
  char when[64] = "";
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&wall));
  const char* name = interruption_name(i.signal_number);
  if (report) {
    std::fprintf(report,
                 "\nThe %s was interrupted by %s at %s, in model run %d; it stopped there: what this file holds covers "
                 "the model runs until then and is no result of the calibration.\n",
                 what, name, when, i.model_run);
    std::fflush(report);
  }
  std::printf("Error: the %s was interrupted by %s in model run %d; it stops without a result.\n", what, name,
              i.model_run);
  return 1;
}

}  // namespace kavro
