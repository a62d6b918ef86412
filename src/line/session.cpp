/*
 * Implements the console session over the platform's key and stream functions, and the deadline
 * arithmetic. The setters only store a deadline; each later Read or Write applies it.
 */
#include "session.h"

#include <algorithm>
#include <string>

namespace drovlin {

Error stdioSession::Close() {
  restoreConsole();
  return Error();
}

ioResult stdioSession::Read(std::span<char> buf) {
  if (!keyMode_) {
    keyMode_ = true;
    keyInputMode(In);
  }
  ioResult r;
  if (readDeadline_ != deadlineTime{}) {
    // Rounded up, so that 0.4 ms left still waits 1 ms instead of timing out early; a deadline
    // already past becomes a wait of zero.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        readDeadline_ - std::chrono::steady_clock::now());
    r = readKeysWithin(In, buf, std::max(left, std::chrono::milliseconds::zero()));
  } else {
    r = readKeys(In, buf);
  }
  // End of input and time-outs pass unwrapped, as they are ordinary ends of a wait.
  if (r.Err && !r.Err.isEOF() && !r.Err.isTimeout())
    r.Err = r.Err.wrap("read " + std::string(stdinName()));
  return r;
}

Error stdioSession::SetReadDeadline(deadlineTime t) {
  readDeadline_ = t;
  return Error();
}

Error stdioSession::SetWriteDeadline(deadlineTime t) {
  writeDeadline_ = t;
  return Error();
}

void stdioSession::markTypedAhead() { dropTypedKeys(In); }

ioResult stdioSession::Write(std::span<const char> data) {
  ioResult r = writeWithin(Out, data, writeDeadline_);
  if (r.Err) r.Err = r.Err.wrap("write " + std::string(stdoutName()));
  return r;
}

deadlineTime deadlineAfter(deadlineTime now, std::chrono::nanoseconds left) {
  const auto room = deadlineTime::max() - now;
  // Compared before adding, since now + left could overflow.
  if (left >= room) return deadlineTime::max();
  return now + std::chrono::duration_cast<deadlineTime::duration>(left);
}

}  // namespace drovlin
