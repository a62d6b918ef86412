#include "escape.h"

#include <array>
#include <string>
#include <thread>

#include "socket.h"
#include "telnet.h"

namespace drovlin {

namespace {

class steadyWaitClock final : public waitClock {
 public:
  deadlineTime now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

constexpr std::size_t kWaitBufferSize = 256;
constexpr std::chrono::milliseconds kReadPause{20};
constexpr std::chrono::milliseconds kAttemptPause{50};

struct attemptResult {
  Error err;
  bool gotInput = false;
};

// Reads r until an end key; keys that `marks` (the session under r) says
// were typed ahead are read and dropped.
attemptResult readForKey(reader& r, waitClock& clock, const session* marks = nullptr) {
  std::array<char, kWaitBufferSize> buf;
  attemptResult out;
  for (;;) {
    ioResult res = r.Read(buf);
    if (res.Count > 0) {
      out.gotInput = true;
      if (doneKey(std::span<const char>(buf.data(), res.Count)) && !(marks && marks->typedAhead()))
        return out;
    }
    if (res.Err) {
      if (!isRetryableWait(res.Err)) {
        out.err = std::move(res.Err);
        return out;
      }
      clock.sleep(kReadPause);
    } else if (res.Count == 0) {
      clock.sleep(kReadPause);
    }
  }
}

// A door socket carries telnet commands between the caller's keys; `telnet`
// keeps their state from one attempt to the next.
attemptResult attempt(session& s, std::chrono::nanoseconds timeLeft, waitClock& clock,
                      telnetFilter& telnet) {
  // A session whose reads cannot time out ignores the deadline; the wait
  // goes on regardless.
  if (timeLeft > std::chrono::nanoseconds::zero())
    (void)s.SetReadDeadline(deadlineAfter(clock.now(), timeLeft));
  if (s.carriesTelnet()) {
    // A telnet read hands out only the data of the last socket read it made.
    telnetReader keys(s, telnet);
    return readForKey(keys, clock, &s);
  }
  return readForKey(s, clock, &s);
}

bool endsWait(const Error& err) {
  return err.isEOF() || err.isTimeout() ||
         (err.sysCode() != 0 && classifySockErr(err.sysCode()) == sockErrClass::gone);
}

}  // namespace

waitClock& systemWaitClock() {
  static steadyWaitClock clock;
  return clock;
}

bool doneKey(std::span<const char> bytes) {
  for (char c : bytes)
    if (c == '\x1b' || c == '\x18' || c == '\x03') return true;
  return false;
}

bool isRetryableWait(const Error& err) {
  if (!err || err.isEOF() || err.isTimeout()) return false;
  return err.sysCode() != 0 && classifySockErr(err.sysCode()) == sockErrClass::passing;
}

Error waitEscapeRaw(reader& r, waitClock& clock) { return readForKey(r, clock).err; }

Error waitEscape(session& s, std::chrono::nanoseconds timeLeft, waitClock& clock) {
  telnetFilter telnet;
  return attempt(s, timeLeft, clock, telnet).err;
}

std::chrono::nanoseconds escapeBound(std::chrono::nanoseconds timeLeft,
                                     std::optional<std::chrono::nanoseconds> wait) {
  std::chrono::nanoseconds bound{0};
  if (timeLeft > std::chrono::nanoseconds::zero()) bound = timeLeft;
  if (wait && *wait > std::chrono::nanoseconds::zero() &&
      (bound == std::chrono::nanoseconds::zero() || *wait < bound))
    bound = *wait;
  return bound;
}

void awaitEscape(std::chrono::nanoseconds timeLeft, session& s, std::ostream& err,
                 waitClock& clock) {
  err << "drovlin: waiting for ESC\n";
  int failed = 0;
  telnetFilter telnet;
  for (;;) {
    attemptResult r = attempt(s, timeLeft, clock, telnet);
    if (!r.err) return;
    err << "drovlin: wait for ESC: " + r.err.text() + "\n";
    if (endsWait(r.err)) return;
    failed = r.gotInput ? 1 : failed + 1;
    if (failed >= kMaxFailedWaits) {
      err << "drovlin: wait for ESC: giving up after " + std::to_string(kMaxFailedWaits) +
                 " failed attempts\n";
      return;
    }
    clock.sleep(kAttemptPause);
  }
}

}  // namespace drovlin
