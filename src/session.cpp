/*
 * Carries the console session's bytes: the first read asks for key input, Close undoes it, and
 * deadlineAfter adds a wait to a point in time.
 */
#include "session.h"

#include <string>

namespace drovlin {

Error stdioSession::Close() {
  restoreConsole();
  return Error();
}

ioResult stdioSession::Read(std::span<char> buf) {
  if (!keyMode_) {
    keyMode_ = true;
    keyInputMode(in);
  }
  ioResult r = readKeys(in, buf);
  // The end of the input stays unwrapped, as it is no failure.
  if (r.err && !r.err.isEOF()) r.err = r.err.wrap("read " + std::string(stdinName()));
  return r;
}

ioResult stdioSession::Write(std::span<const char> data) {
  ioResult r = streamWrite(out, data);
  if (r.err) r.err = r.err.wrap("write " + std::string(stdoutName()));
  return r;
}

deadlineTime deadlineAfter(deadlineTime now, std::chrono::nanoseconds left) {
  // Comparing with the room that is left first keeps the sum from overflowing.
  const auto room = deadlineTime::max() - now;
  if (left >= room) return deadlineTime::max();
  return now + std::chrono::duration_cast<deadlineTime::duration>(left);
}

}  // namespace drovlin
