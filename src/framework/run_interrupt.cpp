#include "framework/run_interrupt.h"

#include <signal.h>

#include <csignal>

namespace kavro {

namespace {

// Written by the handler only: the program ends after the run (or batch)
// that a signal interrupted, so the note is never cleared.
volatile std::sig_atomic_t received_signal = 0;

extern "C" void note_interruption(int signal_number) {
  if (received_signal != 0) {
    // Asked twice: the program ends now, as without a handler.
    std::signal(signal_number, SIG_DFL);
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
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int interruption_signal() { return received_signal; }

const char* interruption_name(int signal_number) {
  return signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "a signal";
}

}  // namespace kavro
