#include "socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "loopback.h"

namespace drovlin {

void PrintTo(sockOpt o, std::ostream* os) {
  *os << (o == sockOpt::recvTimeout   ? "SO_RCVTIMEO"
          : o == sockOpt::sendTimeout ? "SO_SNDTIMEO"
                                      : "TCP_NODELAY");
}

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A result in a script, by meaning, so one script serves every code set.
enum class step { data, end, interrupted, wouldBlock, inProgress, timedOut, reset, silentTimeout };

constexpr std::uint32_t kResetCode = 10054;  // a code that neither passes nor times out

// The socket calls as a script: each recv or send takes the next step; every
// call, pause and option is recorded.
class scriptedSys final : public sockSys {
 public:
  explicit scriptedSys(sockCodes c) : codes_(c) {}

  struct scripted {
    step s;
    std::int64_t n = 0;  // bytes for step::data
  };

  std::deque<scripted> recvScript, sendScript;
  std::vector<std::size_t> recvLens, sendLens;
  std::vector<std::uintptr_t> handlesUsed;
  std::vector<std::uint32_t> modes;  // FIONBIO modes set, in order
  std::vector<std::pair<sockOpt, std::int32_t>> opts;
  std::vector<milliseconds> pauses;
  int adoptCalls = 0;
  std::uintptr_t adoptAs = 0;  // the handle adopt returns; 0 keeps the one given
  Error adoptErr;
  bool failSetOpt = false;
  bool failRecvTimeout = false;
  std::uint32_t wsaErr = 0;
  std::int64_t ready = 0;  // what FIONREAD reports
  deadlineTime clock = deadlineTime{} + std::chrono::hours(1000);

  std::expected<std::uintptr_t, Error> adopt(std::uintptr_t h) override {
    ++adoptCalls;
    if (adoptErr) return std::unexpected(adoptErr);
    return adoptAs != 0 ? adoptAs : h;
  }
  sockCall recv(std::uintptr_t h, std::span<char> buf) override {
    handlesUsed.push_back(h);
    recvLens.push_back(buf.size());
    return play(recvScript);
  }
  sockCall send(std::uintptr_t h, std::span<const char> data) override {
    handlesUsed.push_back(h);
    sendLens.push_back(data.size());
    return play(sendScript);
  }
  sockCall ioctlNonBlocking(std::uintptr_t, std::uint32_t mode) override {
    modes.push_back(mode);
    return failSetOpt ? sockCall{kSocketError, kResetCode} : sockCall{};
  }
  sockCall setsockopt(std::uintptr_t, sockOpt opt, std::int32_t value) override {
    opts.emplace_back(opt, value);
    if (failSetOpt || (failRecvTimeout && opt == sockOpt::recvTimeout))
      return {kSocketError, kResetCode};
    return {};
  }
  sockCall bytesReady(std::uintptr_t) override { return {ready, 0}; }
  std::uint32_t wsaGetLastError() override { return wsaErr; }
  const sockCodes& codes() override { return codes_; }
  deadlineTime now() override { return clock; }
  void sleep(milliseconds d) override { pauses.push_back(d); }

 private:
  sockCall play(std::deque<scripted>& script) {
    if (script.empty()) {
      ADD_FAILURE() << "call beyond the script";
      return {kSocketError, kResetCode};
    }
    scripted s = script.front();
    script.pop_front();
    switch (s.s) {
      case step::data:
        return {s.n, 0};
      case step::end:
        return {0, 0};
      case step::interrupted:
        return {kSocketError, codes_.Passing[0]};
      case step::wouldBlock:
        return {kSocketError, codes_.Passing[1]};
      case step::inProgress:
        return {kSocketError, codes_.Passing[2]};
      case step::timedOut:
        return {kSocketError, codes_.TimedOut};
      case step::reset:
        return {kSocketError, kResetCode};
      case step::silentTimeout:  // the code comes only from WSAGetLastError
        wsaErr = codes_.TimedOut;
        return {kSocketError, 0};
    }
    return {};
  }

  sockCodes codes_;
};

struct codeSet {
  const char* name;
  sockCodes codes;
};

// The two code sets every script runs with: Winsock's, and the running
// platform's own (POSIX errno values on POSIX).
const codeSet kCodeSets[] = {{"winsock", winsockCodes()}, {"native", nativeSockCodes()}};

// A winSocket on handle 7 over a script; sys() stays valid as long as conn().
class scriptedSocket {
 public:
  explicit scriptedSocket(sockCodes codes = winsockCodes()) {
    auto fake = std::make_unique<scriptedSys>(codes);
    fake_ = fake.get();
    auto c = connFromHandle(7, std::move(fake));
    if (!c) throw std::runtime_error(c.error().text());
    conn_ = std::move(*c);
  }
  scriptedSys& sys() { return *fake_; }
  connection& conn() { return *conn_; }

 private:
  scriptedSys* fake_ = nullptr;
  std::unique_ptr<connection> conn_;
};

enum class errKind { none, eof, timeout, system, shortWrite };

void expectErr(const Error& err, errKind want, std::uint32_t code) {
  switch (want) {
    case errKind::none:
      EXPECT_FALSE(err) << err.text();
      break;
    case errKind::eof:
      EXPECT_TRUE(err.isEOF()) << err.text();
      break;
    case errKind::timeout:
      EXPECT_TRUE(err.isTimeout()) << err.text();
      EXPECT_EQ(err.text(), "i/o timeout");
      break;
    case errKind::system:
      EXPECT_FALSE(err.isTimeout()) << err.text();
      EXPECT_EQ(err.sysCode(), static_cast<int>(code)) << err.text();
      break;
    case errKind::shortWrite:
      EXPECT_EQ(err.text(), "short write");
      break;
  }
}

TEST(WinSocket, Read) {
  const struct {
    const char* name;
    std::size_t bufLen;
    std::vector<scriptedSys::scripted> script;
    std::size_t wantN;
    errKind wantErr;
    std::uint32_t wantCode;
    std::size_t wantPauses;
  } cases[] = {
      {"would block twice, then 5 bytes",
       16,
       {{step::wouldBlock}, {step::wouldBlock}, {step::data, 5}},
       5,
       errKind::none,
       0,
       2},
      {"interrupted and in progress pass too",
       16,
       {{step::interrupted}, {step::inProgress}, {step::data, 3}},
       3,
       errKind::none,
       0,
       2},
      {"end of stream", 16, {{step::end}}, 0, errKind::eof, 0, 0},
      {"receive time-out", 16, {{step::timedOut}}, 0, errKind::timeout, 0, 0},
      {"time-out code from WSAGetLastError",
       16,
       {{step::silentTimeout}},
       0,
       errKind::timeout,
       0,
       0},
      {"reset", 16, {{step::reset}}, 0, errKind::system, kResetCode, 0},
      {"pass, then reset",
       16,
       {{step::wouldBlock}, {step::reset}},
       0,
       errKind::system,
       kResetCode,
       1},
      {"empty buffer makes no call", 0, {}, 0, errKind::none, 0, 0},
  };
  for (const codeSet& set : kCodeSets) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(set.name) + ": " + c.name);
      scriptedSocket s(set.codes);
      s.sys().recvScript.assign(c.script.begin(), c.script.end());
      std::vector<char> buf(c.bufLen);
      ioResult r = s.conn().Read(buf);
      EXPECT_EQ(r.Count, c.wantN);
      expectErr(r.Err, c.wantErr, c.wantCode);
      EXPECT_EQ(s.sys().recvLens, std::vector<std::size_t>(c.script.size(), c.bufLen));
      EXPECT_EQ(s.sys().pauses, std::vector<milliseconds>(c.wantPauses, milliseconds(20)));
      // Blocking mode once at creation and again before every pause.
      EXPECT_EQ(s.sys().modes, std::vector<std::uint32_t>(1 + c.wantPauses, 0));
    }
  }
}

// The bytes ready at the mark come in reads of their own, flagged as typed
// ahead; a read never mixes them with bytes that arrived later.
TEST(WinSocket, TypedAheadBytesAreReadApart) {
  scriptedSocket s;
  s.sys().ready = 10;
  s.conn().markTypedAhead();
  s.sys().recvScript = {{step::data, 6}, {step::wouldBlock}, {step::data, 4}, {step::data, 9}};
  char buf[16];
  std::vector<std::pair<std::size_t, bool>> got;
  for (int i = 0; i < 3; ++i) {
    ioResult r = s.conn().Read(buf);
    EXPECT_FALSE(r.Err) << r.Err.text();
    got.emplace_back(r.Count, s.conn().typedAhead());
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::size_t, bool>>{{6, true}, {4, true}, {9, false}}));
  // What each recv was offered: the mark's 10 bytes, then the 4 left of
  // them (twice, around the pause), then the whole buffer.
  EXPECT_EQ(s.sys().recvLens, (std::vector<std::size_t>{10, 4, 4, 16}));

  scriptedSocket none;  // nothing ready: no read is typed ahead
  none.conn().markTypedAhead();
  none.sys().recvScript = {{step::data, 3}};
  EXPECT_EQ(none.conn().Read(buf).Count, 3u);
  EXPECT_FALSE(none.conn().typedAhead());
}

TEST(WinSocket, Write) {
  for (const codeSet& set : kCodeSets) {
    const struct {
      const char* name;
      std::size_t len;
      std::vector<scriptedSys::scripted> script;
      std::vector<std::size_t> wantOffered;
      std::size_t wantN;
      errKind wantErr;
      std::uint32_t wantCode;
      std::size_t wantPauses;
    } cases[] = {
        {"60 of 100, then 40",
         100,
         {{step::data, 60}, {step::data, 40}},
         {100, 40},
         100,
         errKind::none,
         0,
         0},
        {"short write after 60",
         100,
         {{step::data, 60}, {step::end}},
         {100, 40},
         60,
         errKind::shortWrite,
         0,
         0},
        {"send time-out is a plain system error",
         100,
         {{step::data, 60}, {step::timedOut}},
         {100, 40},
         60,
         errKind::system,
         set.codes.TimedOut,
         0},
        {"would block, then all",
         100,
         {{step::wouldBlock}, {step::data, 100}},
         {100, 100},
         100,
         errKind::none,
         0,
         1},
        {"reset at once", 10, {{step::reset}}, {10}, 0, errKind::system, kResetCode, 0},
        {"nothing to send makes no call", 0, {}, {}, 0, errKind::none, 0, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(set.name) + ": " + c.name);
      scriptedSocket s(set.codes);
      s.sys().sendScript.assign(c.script.begin(), c.script.end());
      ioResult r = s.conn().Write(std::string(c.len, 'x'));
      EXPECT_EQ(r.Count, c.wantN);
      expectErr(r.Err, c.wantErr, c.wantCode);
      EXPECT_EQ(s.sys().sendLens, c.wantOffered);
      EXPECT_EQ(s.sys().pauses, std::vector<milliseconds>(c.wantPauses, milliseconds(20)));
      EXPECT_EQ(s.sys().modes, std::vector<std::uint32_t>(1 + c.wantPauses, 0));
    }
  }
}

using optList = std::vector<std::pair<sockOpt, std::int32_t>>;

TEST(WinSocket, DeadlinesBecomePerCallTimeouts) {
  const deadlineTime now = scriptedSys(winsockCodes()).clock;
  const struct {
    const char* name;
    deadlineTime t;
    std::int32_t wantMs;
  } cases[] = {
      {"zero time: none", deadlineTime{}, 0},
      {"2500.9 ms ahead", now + microseconds(2500900), 2500},
      {"0.4 ms ahead", now + microseconds(400), 1},
      {"now", now, 0},
      {"in the past", now - milliseconds(5), 0},
      {"30 days ahead: the largest value", now + std::chrono::hours(24 * 30), INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scriptedSocket s;
    s.sys().opts.clear();
    EXPECT_FALSE(s.conn().SetReadDeadline(c.t));
    EXPECT_FALSE(s.conn().SetWriteDeadline(c.t));
    EXPECT_FALSE(s.conn().SetDeadline(c.t));
    EXPECT_EQ(s.sys().opts, (optList{{sockOpt::recvTimeout, c.wantMs},
                                     {sockOpt::sendTimeout, c.wantMs},
                                     {sockOpt::recvTimeout, c.wantMs},
                                     {sockOpt::sendTimeout, c.wantMs}}));
  }
}

TEST(WinSocket, DeadlineAndModeFailures) {
  scriptedSocket s;
  s.sys().opts.clear();
  s.sys().failRecvTimeout = true;
  Error err = s.conn().SetDeadline(s.sys().clock + milliseconds(10));
  EXPECT_EQ(err.sysCode(), static_cast<int>(kResetCode)) << err.text();
  // The send time-out is left as it was.
  EXPECT_EQ(s.sys().opts, (optList{{sockOpt::recvTimeout, 10}}));

  s.sys().failSetOpt = true;
  EXPECT_EQ(s.conn().SetWriteDeadline(deadlineTime{}).sysCode(), static_cast<int>(kResetCode));
  EXPECT_EQ(setNonBlocking(s.sys(), 7, true).sysCode(), static_cast<int>(kResetCode));
  EXPECT_EQ(s.sys().modes.back(), 1u);
}

TEST(WinSocket, CloseLeavesTheSocketInUse) {
  scriptedSocket s;
  EXPECT_FALSE(s.conn().Close());
  EXPECT_FALSE(s.conn().Close());
  s.sys().recvScript = {{step::data, 4}};
  s.sys().sendScript = {{step::data, 2}};
  char buf[8];
  EXPECT_EQ(s.conn().Read(buf).Count, 4u);
  EXPECT_EQ(s.conn().Write(std::string("ok")).Count, 2u);
}

TEST(ConnFromHandle, Opening) {
  const struct {
    const char* name;
    std::uintptr_t handle;
    std::uintptr_t adoptAs;
    bool adoptFails;
    bool setupFails;
    const char* wantErr;  // nullptr: a connection on wantHandle
    std::uintptr_t wantHandle;
  } cases[] = {
      {"zero", 0, 0, false, false, "invalid socket handle", 0},
      {"all bits set", UINTPTR_MAX, 0, false, false, "invalid socket handle", 0},
      {"32-bit INVALID_SOCKET", 4294967295u, 0, false, false, "invalid socket handle", 0},
      {"plain handle", 1234, 0, false, false, nullptr, 1234},
      {"just below 32 bits set", 4294967294u, 0, false, false, nullptr, 4294967294u},
      {"adopted as a local descriptor", 1234, 88, false, false, nullptr, 88},
      {"mode and TCP_NODELAY failures ignored", 1234, 0, false, true, nullptr, 1234},
      {"adopt refuses", 1234, 0, true, false, "Bad handle", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_unique<scriptedSys>(winsockCodes());
    scriptedSys& sys = *fake;
    sys.adoptAs = c.adoptAs;
    sys.failSetOpt = c.setupFails;
    if (c.adoptFails) sys.adoptErr = Error::msg("Bad handle");
    sys.recvScript = {{step::data, 1}};
    auto conn = connFromHandle(c.handle, std::move(fake));
    if (c.wantErr) {
      ASSERT_FALSE(conn.has_value());
      EXPECT_EQ(conn.error().text(), c.wantErr);
      continue;
    }
    ASSERT_TRUE(conn.has_value()) << conn.error().text();
    EXPECT_EQ(sys.adoptCalls, 1);
    EXPECT_EQ(sys.modes, std::vector<std::uint32_t>{0});
    EXPECT_EQ(sys.opts, (optList{{sockOpt::noDelay, 1}}));
    char buf[4];
    EXPECT_EQ((*conn)->Read(buf).Count, 1u);
    EXPECT_EQ(sys.handlesUsed, std::vector<std::uintptr_t>{c.wantHandle});
  }
}

// The real socket calls on a loopback connection: bytes both ways, a read
// deadline that runs out and leaves the socket usable, Close that leaves the
// connection open, and the peer's close as end of stream.
TEST(WinSocketReal, LoopbackConnection) {
  auto pair = testing::makeLoopbackPair();
  ASSERT_TRUE(pair.has_value()) << pair.error();
  auto opened = connFromHandle(pair->A);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  auto peerOpened = connFromHandle(pair->B);
  ASSERT_TRUE(peerOpened.has_value()) << peerOpened.error().text();
  connection& conn = **opened;
  connection& peer = **peerOpened;

  auto readAll = [](connection& c, std::size_t want) {
    std::string got;
    char buf[64];
    while (got.size() < want) {
      ioResult r = c.Read(std::span<char>(buf, std::min(sizeof buf, want - got.size())));
      if (r.Err) {
        ADD_FAILURE() << "read: " << r.Err.text();
        break;
      }
      got.append(buf, r.Count);
    }
    return got;
  };

  ioResult w = conn.Write(std::string("hello\r\n"));
  EXPECT_EQ(w.Count, 7u);
  EXPECT_FALSE(w.Err) << w.Err.text();
  EXPECT_EQ(readAll(peer, 7), "hello\r\n");
  EXPECT_FALSE(peer.Write(std::string("abc\x1b")).Err);
  EXPECT_EQ(readAll(conn, 4), "abc\x1b");

  ASSERT_FALSE(conn.SetReadDeadline(std::chrono::steady_clock::now() + milliseconds(100)));
  char buf[16];
  ioResult timedOut = conn.Read(buf);
  EXPECT_EQ(timedOut.Count, 0u);
  EXPECT_TRUE(timedOut.Err.isTimeout()) << timedOut.Err.text();
  EXPECT_EQ(timedOut.Err.text(), "i/o timeout");

  ASSERT_FALSE(conn.SetDeadline(deadlineTime{}));
  EXPECT_FALSE(conn.Close());
  EXPECT_FALSE(peer.Write(std::string("still here")).Err);
  EXPECT_EQ(readAll(conn, 10), "still here");
  EXPECT_FALSE(conn.Write(std::string("back")).Err);
  EXPECT_EQ(readAll(peer, 4), "back");

  testing::closeTestSocket(pair->B);
  ioResult end = conn.Read(buf);
  EXPECT_EQ(end.Count, 0u);
  EXPECT_TRUE(end.Err.isEOF()) << end.Err.text();
  testing::closeTestSocket(pair->A);
}

}  // namespace
}  // namespace drovlin
