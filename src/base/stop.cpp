/*
 * Passes a stop signal from a handler to the running pass through two flags that both sides share.
 */
#include "stop.h"

#include <csignal>

namespace drovlin {

namespace {

volatile std::sig_atomic_t stopsDeferred = 0;
volatile std::sig_atomic_t stopSignal = 0;

}  // namespace

int stopRequested() { return stopSignal; }

bool deferStop(int sig) {
  // Only the first signal is held back; a second one is refused and takes its course.
  if (!stopsDeferred || stopSignal != 0) return false;
  stopSignal = sig;
  return true;
}

stopDeferral::stopDeferral() { stopsDeferred = 1; }

stopDeferral::~stopDeferral() { stopsDeferred = 0; }

Error stoppedError() { return Error::msg("stopped: the program was asked to end"); }

void endByRequestedStop() {
  const int sig = stopRequested();
  if (sig == 0) return;
  // With a handler still installed, raise would run it instead of ending the program.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace drovlin
