#include "session.h"

#include <array>
#include <string>
#include <thread>

#include "conn.h"
#include "telnet.h"
#include "ws.h"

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
  if (r.err && !r.err.isEOF()) r.err = r.err.wrap("read " + std::string(stdinName()));
  return r;
}

ioResult stdioSession::Write(std::span<const char> data) {
  ioResult r = streamWrite(out, data);
  if (r.err) r.err = r.err.wrap("write " + std::string(stdoutName()));
  return r;
}

namespace {

std::unique_ptr<session> consoleSession() {
  auto s = std::make_unique<stdioSession>();
  consoleOutputMode(s->out);
  return s;
}

}  // namespace

std::expected<std::unique_ptr<session>, Error> openSession(sessionMode mode,
                                                           const std::optional<DropFile>& drop) {
  if (mode == sessionMode::console || !drop) return consoleSession();
  if (drop->CommType == 1)
    return std::unexpected(Error::msg("serial (comm type 1) is not supported"));
  if (drop->Handle == 0) return consoleSession();
  auto conn = connFromHandle(drop->Handle);
  if (!conn) return std::unexpected(conn.error().wrap("door32 socket " + std::to_string(drop->Handle)));
  if (mode == sessionMode::webSocket) {
    auto ws = newWSSession(std::move(*conn));
    if (!ws) return std::unexpected(ws.error());
    return std::unique_ptr<session>(std::move(*ws));
  }
  return std::unique_ptr<session>(std::move(*conn));
}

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
    if (res.n > 0) {
      out.gotInput = true;
      if (doneKey(std::span<const char>(buf.data(), res.n)) && !(marks && marks->typedAhead()))
        return out;
    }
    if (res.err) {
      if (!isRetryableWait(res.err)) {
        out.err = std::move(res.err);
        return out;
      }
      clock.sleep(kReadPause);
    } else if (res.n == 0) {
      clock.sleep(kReadPause);
    }
  }
}

// A door socket carries telnet commands between the caller's keys; `telnet`
// keeps their state from one attempt to the next.
attemptResult attempt(session& s, std::chrono::nanoseconds timeLeft, waitClock& clock,
                      telnetFilter& telnet) {
  reader* r = &s;
  if (timeLeft > std::chrono::nanoseconds::zero()) {
    if (auto* d = dynamic_cast<deadliner*>(r))
      (void)d->SetReadDeadline(deadlineAfter(clock.now(), timeLeft));
  }
  if (dynamic_cast<connection*>(&s)) {
    // A telnet read hands out only the data of the last socket read it made.
    telnetReader keys(*r, telnet);
    return readForKey(keys, clock, &s);
  }
  return readForKey(*r, clock, &s);
}

bool endsWait(const Error& err) {
  return err.isEOF() || err.isTimeout() ||
         (err.sysCode() != 0 && classifySockErr(err.sysCode()) == sockErrClass::gone);
}

}  // namespace

deadlineTime deadlineAfter(deadlineTime now, std::chrono::nanoseconds left) {
  const auto room = deadlineTime::max() - now;
  if (left >= room) return deadlineTime::max();
  return now + std::chrono::duration_cast<deadlineTime::duration>(left);
}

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

void awaitEscape(const std::optional<DropFile>& drop, session& s, std::ostream& err,
                 waitClock& clock) {
  const std::chrono::nanoseconds timeLeft = drop ? drop->TimeLeft : std::chrono::nanoseconds{0};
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
