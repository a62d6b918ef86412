/*
 * Checks which session a mode and a drop-file line lead to, how stdioSession carries bytes,
 * deadlines and end of input, and how the wait for an end key ends, pauses and retries. The
 * stdioSession tests use two real pipes owned by a fixture, so reads and time-outs there are real.
 * The escape tests replace the reader with a script and the clock with one that moves only when
 * told to sleep. Reader and clock append to one shared log, so comparing it with the expected list
 * checks the order of calls as well as their number.
 */
#include "session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "escape.h"
#include "session_open.h"
#include "socket.h"

namespace drovlin {
namespace {

enum class kind { console, error };

// The line a drop file hands over; none without a drop file.
struct line {
  // Both fields default to 0, so a case without a drop file passes openSession the same values as
  // drop(0, 0).
  std::int32_t commType = 0;
  std::uintptr_t handle = 0;
};

struct openCase {
  const char* name;
  sessionMode mode;
  line drop;
  kind want;
  // Compared only when want is kind::error; console cases leave it empty.
  std::string err;
};

line drop(std::int32_t commType, std::uintptr_t handle) { return {commType, handle}; }

// The mode and the line are judged together: console mode ignores even a serial line, while the
// other modes refuse comm type 1 whatever its handle, 0 included. With comm type 0 or 2, handle 0
// leads to the console. An invalid socket is all ones, either in 32 bits (4294967295) or across
// the whole uintptr_t; the expected text of the latter is that of a 64-bit one.
TEST(OpenSession, PicksTheConsoleOrRefuses) {
  const openCase cases[] = {
      {"local", sessionMode::console, {}, kind::console, ""},
      {"local with ws", sessionMode::console, {}, kind::console, ""},
      {"local ignores a drop file", sessionMode::console, drop(1, 5), kind::console, ""},
      {"no drop file", sessionMode::webSocket, {}, kind::console, ""},
      {"comm type 0 handle 0", sessionMode::socket, drop(0, 0), kind::console, ""},
      {"comm type 2 handle 0", sessionMode::webSocket, drop(2, 0), kind::console, ""},
      {"serial", sessionMode::socket, drop(1, 7), kind::error,
       "serial (comm type 1) is not supported"},
      {"serial with ws", sessionMode::webSocket, drop(1, 7), kind::error,
       "serial (comm type 1) is not supported"},
      {"serial handle 0", sessionMode::socket, drop(1, 0), kind::error,
       "serial (comm type 1) is not supported"},
      {"32-bit invalid socket", sessionMode::socket, drop(2, 4294967295u), kind::error,
       "door32 socket 4294967295: invalid socket handle"},
      {"invalid socket", sessionMode::webSocket, drop(3, ~std::uintptr_t{0}), kind::error,
       "door32 socket 18446744073709551615: invalid socket handle"},
  };
  for (const openCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = openSession(c.mode, c.drop.commType, c.drop.handle);
    if (c.want == kind::console) {
      ASSERT_TRUE(s.has_value());
      // openSession hands back a pointer to the base type, so the cast is what shows that the
      // console session was chosen.
      EXPECT_NE(dynamic_cast<stdioSession*>(s->get()), nullptr);
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().text(), c.err);
    }
  }
}

// Stands in for the console with two pipes. The session under test reads toSession_.ReadEnd and
// writes fromSession_.WriteEnd; the test holds the opposite ends, feeding input through one and
// collecting output from the other. The fixture owns all four handles.
class StdioSession : public ::testing::Test {
 protected:
  void SetUp() override {
    prepareStdio();
    auto a = makePipe();
    auto b = makePipe();
    ASSERT_TRUE(a && b);
    toSession_ = *a;
    fromSession_ = *b;
  }
  void TearDown() override {
    for (streamHandle* h :
         {&toSession_.ReadEnd, &toSession_.WriteEnd, &fromSession_.ReadEnd, &fromSession_.WriteEnd})
      if (*h != kClosed) closeStream(*h);
  }
  // Takes the member by reference and marks it kClosed, so that TearDown skips it. Closing an end
  // with closeStream alone would have TearDown close the same handle again, by then perhaps reused
  // for something else.
  void closeEnd(streamHandle& h) {
    closeStream(h);
    h = kClosed;
  }

  static constexpr streamHandle kClosed = ~streamHandle{0};
  streamPipe toSession_{};
  streamPipe fromSession_{};
};

TEST_F(StdioSession, BytesPassUnchangedBothWays) {
  stdioSession s(toSession_.ReadEnd, fromSession_.WriteEnd);
  // The explicit length is needed because of the NUL in the middle, where a plain C string would
  // end. The other bytes are ones a text-mode stream may change or stop at: CR LF, a bare LF, a
  // lone CR and 0x1a.
  const std::string bytes("a\r\nb\nc\x1a\x1b[0m\r\0\xff end", 17);

  ioResult w = s.Write(bytes);
  EXPECT_FALSE(w.Err);
  EXPECT_EQ(w.Count, bytes.size());
  std::string got(64, '\0');
  ioResult r = streamRead(fromSession_.ReadEnd, got);
  ASSERT_FALSE(r.Err);
  EXPECT_EQ(got.substr(0, r.Count), bytes);

  ASSERT_FALSE(streamWrite(toSession_.WriteEnd, bytes).Err);
  std::string in;
  // A read may return fewer bytes than asked, and the 8-byte buffer forces at least three reads
  // for 17 bytes. The check that Count is above zero keeps an empty read from spinning this loop
  // for ever.
  while (in.size() < bytes.size()) {
    char buf[8];
    ioResult k = s.Read(buf);
    ASSERT_FALSE(k.Err);
    ASSERT_GT(k.Count, 0u);
    in.append(buf, k.Count);
  }
  EXPECT_EQ(in, bytes);
}

TEST_F(StdioSession, EndOfInputIsEOF) {
  stdioSession s(toSession_.ReadEnd, fromSession_.WriteEnd);
  ASSERT_FALSE(streamWrite(toSession_.WriteEnd, std::string("x")).Err);
  // With the write end closed, the pipe still holds "x". The first read must deliver it without an
  // error, and the end shows up only on the next read, with a count of 0.
  closeEnd(toSession_.WriteEnd);
  char buf[4];
  ioResult r = s.Read(buf);
  EXPECT_EQ(r.Count, 1u);
  EXPECT_FALSE(r.Err);
  r = s.Read(buf);
  EXPECT_EQ(r.Count, 0u);
  EXPECT_TRUE(r.Err.isEOF());
  EXPECT_EQ(r.Err.text(), "EOF");
}

// A read deadline on the console: input that is there, or comes before it,
// is read; an input that stays open and silent times out at it; the end of
// the input is still the end.
TEST_F(StdioSession, ReadDeadline) {
  using namespace std::chrono_literals;
  stdioSession s(toSession_.ReadEnd, fromSession_.WriteEnd);
  char buf[8];
  ASSERT_FALSE(s.SetReadDeadline(std::chrono::steady_clock::now() + 10s));
  ASSERT_FALSE(streamWrite(toSession_.WriteEnd, std::string("k")).Err);
  ioResult r = s.Read(buf);
  EXPECT_EQ(r.Count, 1u);
  EXPECT_FALSE(r.Err);

  const auto began = std::chrono::steady_clock::now();
  // The deadline is counted from began, taken before the read, so the elapsed time checked below
  // cannot come out under 200 ms unless the read gave up early.
  ASSERT_FALSE(s.SetReadDeadline(began + 200ms));
  r = s.Read(buf);
  EXPECT_EQ(r.Count, 0u);
  EXPECT_TRUE(r.Err.isTimeout());
  EXPECT_EQ(r.Err.text(), "i/o timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - began, 200ms);

  // A deadline already past, with input there, reads it without waiting.
  // On Windows a pipe's input is there once the reading thread has it, which
  // on a busy machine can be a moment after the write: until then each read
  // times out at once.
  ASSERT_FALSE(streamWrite(toSession_.WriteEnd, std::string("m")).Err);
  const auto wrote = std::chrono::steady_clock::now();
  // The 200 ms deadline set above still applies and is long past, so a read that finds nothing
  // must time out at once; the 5 s limit only leaves room for a slow machine. The loop as a whole
  // gives the byte 10 s to arrive.
  do {
    const auto asked = std::chrono::steady_clock::now();
    r = s.Read(buf);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    if (r.Count > 0) break;
    ASSERT_TRUE(r.Err.isTimeout()) << r.Err.text();
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() - wrote < 10s);
  EXPECT_EQ(r.Count, 1u);
  EXPECT_EQ(buf[0], 'm');
  EXPECT_FALSE(r.Err);
  // The byte is consumed and the old deadline still stands, so the same call now times out.
  r = s.Read(buf);
  EXPECT_TRUE(r.Err.isTimeout());

  closeEnd(toSession_.WriteEnd);
  // Replaces the expired deadline, so that the read has time to see the end of the input.
  ASSERT_FALSE(s.SetReadDeadline(std::chrono::steady_clock::now() + 10s));
  r = s.Read(buf);
  EXPECT_TRUE(r.Err.isEOF());
}

// Close must leave the handles alone, since the fixture owns them and closes them later; the write
// after two closes shows that the output still works.
TEST_F(StdioSession, CloseTwiceLeavesTheStreamsOpen) {
  stdioSession s(toSession_.ReadEnd, fromSession_.WriteEnd);
  EXPECT_FALSE(s.Close());
  EXPECT_FALSE(s.Close());
  ioResult w = s.Write(std::string("still"));
  EXPECT_FALSE(w.Err);
  EXPECT_EQ(w.Count, 5u);
}

TEST_F(StdioSession, WriteToAClosedPipeFailsWithContext) {
  stdioSession s(toSession_.ReadEnd, fromSession_.WriteEnd);
  closeEnd(fromSession_.ReadEnd);
  ioResult w = s.Write(std::string("lost"));
  EXPECT_TRUE(w.Err);
  EXPECT_NE(w.Err.sysCode(), 0);
  // rfind with position 0 matches at the start only, making this a prefix test. The rest of the
  // text comes from the system and differs between platforms.
  EXPECT_EQ(w.Err.text().rfind("write " + std::string(stdoutName()) + ": ", 0), 0u) << w.Err.text();
}

// The escape wait, driven by a scripted reader and a clock that only records.

using namespace std::chrono_literals;

// What one scripted read returns. Bytes and an error can be set together, as for input that
// arrives with the end of the stream.
struct step {
  std::string bytes;
  Error err;
};

// Everything the fakes saw, in order: "read", "sleep 20", "deadline 600000" (ms after the
// clock's start).
using eventLog = std::vector<std::string>;

class fakeClock final : public waitClock {
 public:
  explicit fakeClock(eventLog& log) : log_(log) {}
  deadlineTime now() override { return now_; }
  void sleep(std::chrono::milliseconds d) override {
    log_.push_back("sleep " + std::to_string(d.count()));
    // Moves the time without waiting, so a later deadline shows the pauses before it: after sleeps
    // of 20 and 50 ms, a one-minute deadline is logged as 60070.
    now_ += d;
  }
  std::int64_t msSinceStart(deadlineTime t) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - kStart).count();
  }

  // Lies above the clock's zero, so adding nanoseconds::max() to now() would leave the range of a
  // nanosecond clock; the test of that case depends on it.
  static constexpr deadlineTime kStart = deadlineTime{} + 1000h;

 private:
  eventLog& log_;
  deadlineTime now_ = kStart;
};

// Gives the scripted steps in order, then `rest` for ever (when set), else ends the test's
// wait with a failure.
class scriptedReader : public session {
 public:
  scriptedReader(eventLog& log, std::vector<step> script) : log_(log), script_(std::move(script)) {}

  ioResult Read(std::span<char> buf) override {
    log_.push_back("read");
    ++reads;
    // Pins the buffer size the wait reads with. The copy below relies on the buffer being large
    // enough for the scripted bytes, as it returns their full length as the count.
    EXPECT_EQ(buf.size(), 256u);
    step s;
    if (next_ < script_.size()) {
      s = script_[next_++];
    } else if (rest) {
      s = *rest;
    } else {
      ADD_FAILURE() << "read after the end of the script";
      // Besides failing the test, this returns an error that ends the wait, where an empty read
      // would be retried for ever.
      return {0, Error::eof()};
    }
    s.bytes.copy(buf.data(), s.bytes.size());
    return {s.bytes.size(), s.err};
  }
  ioResult Write(std::span<const char> data) override { return {data.size(), Error()}; }
  Error Close() override { return Error(); }

  // Set by a test that needs the same result without end; it takes over once the script has run
  // out.
  std::optional<step> rest;
  int reads = 0;

 protected:
  eventLog& log_;

 private:
  std::vector<step> script_;
  std::size_t next_ = 0;
};

class deadlineReader final : public scriptedReader {
 public:
  deadlineReader(eventLog& log, const fakeClock& clock, std::vector<step> script)
      : scriptedReader(log, std::move(script)), clock_(clock) {}
  Error SetReadDeadline(deadlineTime t) override {
    log_.push_back("deadline " + std::to_string(clock_.msSinceStart(t)));
    // The deadline is logged and then refused, so the tests using this reader also show that the
    // wait goes on when a deadline cannot be set.
    return Error::msg("ignored");
  }

 private:
  const fakeClock& clock_;
};

// A system code that this platform's classification puts in `want`.
int codeOf(sockErrClass want) {
  // Returns the lowest matching code. The limit is high enough to take in the Windows socket
  // errors, which start at 10000.
  for (int code = 1; code < 20000; ++code)
    if (classifySockErr(code) == want) return code;
  ADD_FAILURE() << "no code of that class";
  return 0;
}

// Wrapped on purpose: the retry decision has to find the system code beneath the added context.
Error passingErr() { return Error::sys(codeOf(sockErrClass::passing), "passing").wrap("recv"); }
Error goneErr() { return Error::sys(codeOf(sockErrClass::gone), "connection reset"); }
Error otherErr() { return Error::sys(codeOf(sockErrClass::other), "odd failure"); }

// One end key anywhere in the bytes is enough, so an arrow key ("\x1b[A") counts through its
// leading ESC. The last case holds the neighbours of Ctrl-C (0x02, 0x04) and Ctrl-X (0x17, 0x19),
// which must not match.
TEST(DoneKey, FindsEscapeCtrlXOrCtrlCAnywhere) {
  const struct {
    std::string bytes;
    bool want;
  } cases[] = {
      {"", false},      {"abc", false},          {"\x1b", true},
      {"ab\x18", true}, {"a\x03z", true},        {"\x1a\x7f\r\n", false},
      {"\x1b[A", true}, {"\xc3\x96\xff", false}, {std::string("\0\x02\x04\x17\x19", 5), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(doneKey(c.bytes), c.want) << ::testing::PrintToString(c.bytes);
}

TEST(IsRetryableWait, OnlyPassingSystemErrors) {
  EXPECT_FALSE(isRetryableWait(Error()));
  EXPECT_FALSE(isRetryableWait(Error::eof()));
  EXPECT_FALSE(isRetryableWait(Error::eof().wrap("read")));
  EXPECT_FALSE(isRetryableWait(Error::timeout()));
  EXPECT_FALSE(isRetryableWait(Error::msg("plain")));
  EXPECT_TRUE(isRetryableWait(passingErr()));
  EXPECT_FALSE(isRetryableWait(goneErr()));
  EXPECT_FALSE(isRetryableWait(otherErr()));
}

// Bytes are looked at before the error that came with them, so "x\x1b" with EOF ends as a key
// press, while "ab" with EOF ends as EOF. Empty reads and passing errors sleep 20 ms before the
// next read; a read that brought other keys is followed by another without a pause.
TEST(WaitEscapeRaw, ReadsUntilAnEndKeyOrAnErrorThatDoesNotPass) {
  const struct {
    const char* name;
    std::vector<step> script;
    std::string wantErr;  // empty: ended by a key
    eventLog wantLog;
  } cases[] = {
      {"keys then escape in separate reads", {{"abc", {}}, {"\x1b", {}}}, "", {"read", "read"}},
      {"keys and escape in one read", {{"abc\x1b", {}}}, "", {"read"}},
      {"ctrl-c in the middle", {{"a\x03z", {}}}, "", {"read"}},
      {"ctrl-x", {{"\x18", {}}}, "", {"read"}},
      {"a key together with an error", {{"x\x1b", Error::eof()}}, "", {"read"}},
      {"empty reads pause",
       {{"", {}}, {"", {}}, {"\x1b", {}}},
       "",
       {"read", "sleep 20", "read", "sleep 20", "read"}},
      {"passing errors pause and read again",
       {{"", passingErr()}, {"", passingErr()}, {"q", {}}, {"\x18", {}}},
       "",
       {"read", "sleep 20", "read", "sleep 20", "read", "read"}},
      {"end of input", {{"ab", {}}, {"", Error::eof()}}, "EOF", {"read", "read"}},
      {"bytes without a key and then the end", {{"ab", Error::eof()}}, "EOF", {"read"}},
      {"time-out", {{"", Error::timeout()}}, "i/o timeout", {"read"}},
      {"connection gone", {{"", goneErr()}}, "connection reset", {"read"}},
      {"other error",
       {{"", passingErr()}, {"", otherErr()}},
       "odd failure",
       {"read", "sleep 20", "read"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    eventLog log;
    fakeClock clock(log);
    scriptedReader r(log, c.script);
    Error err = waitEscapeRaw(r, clock);
    EXPECT_EQ(err.text(), c.wantErr);
    EXPECT_EQ(log, c.wantLog);
  }
}

// A time left of 0 means no deadline, not one that has already passed. Ten minutes become 600000
// ms after the clock's start, and a span too long to add is held at deadlineTime::max() instead of
// wrapping round into the past.
TEST(WaitEscape, DeadlineOnlyForAReaderThatTakesOneAndTimeLeft) {
  {
    SCOPED_TRACE("deadliner with time left");
    eventLog log;
    fakeClock clock(log);
    deadlineReader r(log, clock, {{"\x1b", {}}});
    EXPECT_FALSE(waitEscape(r, 10min, clock));
    EXPECT_EQ(log, (eventLog{"deadline 600000", "read"}));
  }
  {
    SCOPED_TRACE("deadliner without time left");
    eventLog log;
    fakeClock clock(log);
    deadlineReader r(log, clock, {{"\x1b", {}}});
    EXPECT_FALSE(waitEscape(r, 0min, clock));
    EXPECT_EQ(log, (eventLog{"read"}));
  }
  {
    SCOPED_TRACE("time left beyond the clock's range");
    eventLog log;
    fakeClock clock(log);
    deadlineReader r(log, clock, {{"\x1b", {}}});
    EXPECT_FALSE(waitEscape(r, std::chrono::nanoseconds::max(), clock));
    EXPECT_EQ(log, (eventLog{"deadline " + std::to_string(clock.msSinceStart(deadlineTime::max())),
                             "read"}));
  }
  {
    SCOPED_TRACE("a reader without deadlines");
    eventLog log;
    fakeClock clock(log);
    scriptedReader r(log, {{"", Error::eof()}});
    EXPECT_TRUE(waitEscape(r, 10min, clock).isEOF());
    EXPECT_EQ(log, (eventLog{"read"}));
  }
}

// A drop file's TimeLeft; 0 without a drop file.
std::chrono::nanoseconds dropWithTimeLeft(std::chrono::nanoseconds left) { return left; }
constexpr std::chrono::nanoseconds noDropFile{0};

struct awaitOutcome {
  std::string err;
  eventLog log;
};

// The waiting line is written once per call, not per attempt. Time-out, EOF and a lost connection
// are reported and end the wait; another error is reported and tried again after 50 ms. In the
// last case the passing error costs 20 ms inside the first attempt, then the retry pause 50 ms, so
// the fresh one-minute deadline is 60000 + 70 = 60070.
TEST(AwaitEscape, EndsOnAKeyOrAnEndingErrorAndRetriesOthers) {
  const std::string waiting = "drovlin: waiting for ESC\n";
  const struct {
    const char* name;
    std::chrono::nanoseconds timeLeft;
    std::vector<step> script;
    std::string wantErr;
    eventLog wantLog;
  } cases[] = {
      {"escape without a drop file",
       noDropFile,
       {{"abc", {}}, {"\x1b", {}}},
       waiting,
       {"read", "read"}},
      {"drop file time left sets the deadline",
       dropWithTimeLeft(10min),
       {{"\x1b", {}}},
       waiting,
       {"deadline 600000", "read"}},
      {"drop file with no time left", dropWithTimeLeft(0min), {{"\x1b", {}}}, waiting, {"read"}},
      {"time-out",
       dropWithTimeLeft(10min),
       {{"k", {}}, {"", Error::timeout()}},
       waiting + "drovlin: wait for ESC: i/o timeout\n",
       {"deadline 600000", "read", "read"}},
      {"peer closes",
       noDropFile,
       {{"", Error::eof()}},
       waiting + "drovlin: wait for ESC: EOF\n",
       {"read"}},
      {"connection gone",
       noDropFile,
       {{"", goneErr()}},
       waiting + "drovlin: wait for ESC: connection reset\n",
       {"read"}},
      {"an error that clears gets a new attempt with a fresh deadline",
       dropWithTimeLeft(1min),
       {{"", passingErr()}, {"", otherErr()}, {"\x18", {}}},
       waiting + "drovlin: wait for ESC: odd failure\n",
       {"deadline 60000", "read", "sleep 20", "read", "sleep 50", "deadline 60070", "read"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    eventLog log;
    fakeClock clock(log);
    deadlineReader r(log, clock, c.script);
    std::ostringstream err;
    awaitEscape(escapeBound(c.timeLeft, std::nullopt), r, err, clock);
    EXPECT_EQ(err.str(), c.wantErr);
    EXPECT_EQ(log, c.wantLog);
  }
}

// A time left of 0 sets no limit and must not win as the smaller number: 0 with a wait of 30s
// gives 30s. The result is 0, no bound, only when neither side gives one.
TEST(AwaitEscape, TheBoundIsTheShorterOfTimeLeftAndWait) {
  using std::chrono::nanoseconds;
  const struct {
    const char* name;
    nanoseconds timeLeft;
    std::optional<nanoseconds> wait;
    nanoseconds want;
  } cases[] = {
      {"neither", noDropFile, std::nullopt, 0ns},
      {"drop file alone", dropWithTimeLeft(10min), std::nullopt, 10min},
      {"wait alone", noDropFile, 30s, 30s},
      {"wait shorter", dropWithTimeLeft(10min), 30s, 30s},
      {"time left shorter", dropWithTimeLeft(1min), 1h, 1min},
      {"drop file with no time left", dropWithTimeLeft(0min), 30s, 30s},
      {"drop file with no time left, no wait", dropWithTimeLeft(0min), std::nullopt, 0ns},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeBound(c.timeLeft, c.wait), c.want) << c.name;

  // The bound runs out as the caller's time does.
  eventLog log;
  fakeClock clock(log);
  deadlineReader r(log, clock, {{"k", {}}, {"", Error::timeout()}});
  std::ostringstream err;
  awaitEscape(escapeBound(noDropFile, 2s), r, err, clock);
  EXPECT_EQ(err.str(), "drovlin: waiting for ESC\ndrovlin: wait for ESC: i/o timeout\n");
  EXPECT_EQ(log, (eventLog{"deadline 2000", "read", "read"}));
}

TEST(AwaitEscape, AnErrorThatNeverClearsEndsAfterTheBound) {
  eventLog log;
  fakeClock clock(log);
  scriptedReader r(log, {});
  // Repeats one error for ever, so nothing but the limit on failed attempts can end this wait.
  r.rest = step{"", Error::sys(codeOf(sockErrClass::other), "cannot read").wrap("read /dev/stdin")};
  std::ostringstream err;
  awaitEscape(noDropFile, r, err, clock);

  std::string want = "drovlin: waiting for ESC\n";
  for (int i = 0; i < kMaxFailedWaits; ++i)
    want += "drovlin: wait for ESC: read /dev/stdin: cannot read\n";
  want += "drovlin: wait for ESC: giving up after " + std::to_string(kMaxFailedWaits) +
          " failed attempts\n";
  EXPECT_EQ(err.str(), want);
  EXPECT_EQ(r.reads, kMaxFailedWaits);
  // One pause fewer than attempts, as the wait gives up straight after the last failure without
  // sleeping.
  EXPECT_EQ(std::count(log.begin(), log.end(), "sleep 50"), kMaxFailedWaits - 1);
}

// Input between failures starts the count again. The script holds three times kMaxFailedWaits
// errors, each preceded by a key that does not end the wait, and must still be read to its final
// ESC: two reads per round, 6 * kMaxFailedWaits in all, plus one.
TEST(AwaitEscape, ErrorsBetweenInputNeverExhaustTheBound) {
  eventLog log;
  fakeClock clock(log);
  std::vector<step> script;
  for (int i = 0; i < 3 * kMaxFailedWaits; ++i) {
    script.push_back({"a", {}});
    script.push_back({"", otherErr()});
  }
  script.push_back({"\x1b", {}});
  scriptedReader r(log, script);
  std::ostringstream err;
  awaitEscape(noDropFile, r, err, clock);
  EXPECT_EQ(r.reads, 6 * kMaxFailedWaits + 1);
  EXPECT_EQ(err.str().find("giving up"), std::string::npos);
}

TEST_F(StdioSession, AwaitEscapeOnTheConsole) {
  stdioSession s(toSession_.ReadEnd, fromSession_.WriteEnd);
  ASSERT_FALSE(streamWrite(toSession_.WriteEnd, std::string("hello\x1b")).Err);
  std::ostringstream err;
  awaitEscape(dropWithTimeLeft(1min), s, err);
  EXPECT_EQ(err.str(), "drovlin: waiting for ESC\n");

  // A BBS passes its caller's telnet commands through the console: a window
  // of 24 rows (0x18, Ctrl-X) and WILL SUPPRESS-GO-AHEAD (3, Ctrl-C) are no
  // keys.
  const std::string naws24("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 9);
  ASSERT_FALSE(streamWrite(toSession_.WriteEnd, "no key" + naws24 + "\xff\xfb\x03").Err);
  // Closing the input gives the wait an end other than a key. If 0x18 or 0x03 were taken for a
  // key, the wait would finish early and the EOF line expected below would be missing.
  closeEnd(toSession_.WriteEnd);
  std::ostringstream err2;
  awaitEscape(noDropFile, s, err2);
  EXPECT_EQ(err2.str(), "drovlin: waiting for ESC\ndrovlin: wait for ESC: EOF\n");
}

}  // namespace
}  // namespace drovlin
