// The wait at the end of a pass: until the caller presses the key that ends
// the door, the line drops or the caller's time runs out.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <span>

#include "error.h"
#include "session.h"

namespace drovlin {

/// The clock and the pauses of the escape wait; tests supply a fake.
class waitClock {
 public:
  virtual ~waitClock() = default;
  virtual deadlineTime now() = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;
};

/// The steady clock and real sleeps.
waitClock& systemWaitClock();

/// Failed attempts in a row, with no input read, after which the escape wait
/// gives up; with a 50 ms pause between them an error that never clears ends
/// the wait after about 5 seconds.
inline constexpr int kMaxFailedWaits = 100;

/// Holds the run until the caller presses ESCAPE, Ctrl-X or Ctrl-C (keys
/// typed ahead of the session's mark do not count; they are read and
/// dropped), the input ends, the connection is gone, `bound` (when above 0,
/// as escapeBound gives it) runs out with no input, or kMaxFailedWaits
/// attempts in a row fail. Where the session carries telnet commands the
/// keys are looked for only outside them; a WebSocket session is read as
/// message payloads. Reports on `err`; never fails.
void awaitEscape(std::chrono::nanoseconds bound, session& s, std::ostream& err,
                 waitClock& clock = systemWaitClock());

/// What bounds the escape wait: the caller's time left (the drop file's
/// TimeLeft; 0 without a drop file) and the -wait time, the shorter of those
/// given (a time left of 0 or less is none); 0, no bound, with neither.
std::chrono::nanoseconds escapeBound(std::chrono::nanoseconds timeLeft,
                                     std::optional<std::chrono::nanoseconds> wait);

/// One attempt: gives the session a read deadline of now + timeLeft when
/// timeLeft is above 0, then reads until an end key (no error) or an error
/// that does not pass; telnet commands are skipped where the session carries
/// them.
Error waitEscape(session& s, std::chrono::nanoseconds timeLeft,
                 waitClock& clock = systemWaitClock());

/// Reads r until an end key arrives (no error, even if the read also failed)
/// or a read fails with an error that does not pass; pauses 20 ms after an
/// empty read or a passing error.
Error waitEscapeRaw(reader& r, waitClock& clock = systemWaitClock());

/// True when the bytes hold ESCAPE (0x1B), Ctrl-X (0x18) or Ctrl-C (0x03).
bool doneKey(std::span<const char> bytes);

/// True when a read error passes and the read is simply tried again: a system
/// error whose code classifySockErr calls passing; never end of stream or a
/// time-out.
bool isRetryableWait(const Error& err);

}  // namespace drovlin
