// A request to end the program that a pass answers itself: a signal that
// comes while the pass writes its download stops the copy, and the pass takes
// the download back before it ends by that signal.
#pragma once

#include "error.h"

namespace drovlin {

/// The signal (SIGHUP, SIGINT, SIGQUIT or SIGTERM) that asked the program to
/// end while stops were deferred (stopDeferral); 0 for none, always 0 on
/// Windows. A copy checks it at each step and stops with stoppedError.
int stopRequested();

/// For a signal handler (async-signal-safe): notes `sig` and gives true while
/// stops are deferred and none was noted yet; false when the signal must
/// take its course.
bool deferStop(int sig);

/// Defers stops for its lifetime; none may be alive while the pass waits for
/// the caller.
class stopDeferral {
 public:
  stopDeferral();
  ~stopDeferral();
  stopDeferral(const stopDeferral&) = delete;
  stopDeferral& operator=(const stopDeferral&) = delete;
};

/// The error of a copy that stopped because the program was asked to end.
Error stoppedError();

/// Ends the program by the signal that stopRequested names, as that signal's
/// default action does; returns when there is none.
void endByRequestedStop();

}  // namespace drovlin
