/*
 * Tests the WebSocket layer against a scripted connection instead of a network. fakeConn feeds
 * chunks of input and records what reaches the socket; clientFrame and serverHeader build the
 * bytes expected in each direction. discardHandshakeConn and wrapWebSocket are tested directly on
 * a fakeConn, while the session tests go through wsFixture, which gives the fake to a wsSession
 * and keeps a pointer to it. A test fills the input, calls the session, then compares the results
 * with the recorded writes, deadlines and counts. The last test runs awaitEscape on top of a
 * session.
 */
#include "ws.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "escape.h"

namespace drovlin {
namespace {

using namespace std::chrono_literals;

// A connection that hands out scripted chunks of input (then the end of the
// stream, or `end`) and records every write and deadline.
class fakeConn final : public connection {
 public:
  // One call serves at most one chunk, so the chunks' borders decide how frames are split between
  // socket reads. With a 4-byte buffer a chunk of 10 bytes comes out as 4, 4 and 2.
  ioResult Read(std::span<char> buf) override {
    ++reads;
    // Once the script is used up, every further read reports `end` again.
    if (input.empty()) return {0, end};
    std::string& chunk = input.front();
    std::size_t n = std::min(buf.size(), chunk.size());
    chunk.copy(buf.data(), n);
    chunk.erase(0, n);
    if (chunk.empty()) input.pop_front();
    return {n, Error()};
  }
  ioResult Write(std::span<const char> data) override {
    // A failing write takes no bytes and leaves `written` as it was.
    if (writeErr) return {0, writeErr};
    written.append(data.data(), data.size());
    return {data.size(), Error()};
  }
  Error Close() override {
    ++closes;
    return Error();
  }
  // Records the kind of deadline and whether it was cleared, not the time, so tests compare fixed
  // words. A value-initialized deadlineTime counts as "none".
  Error SetDeadline(deadlineTime t) override {
    deadlines.push_back(t == deadlineTime{} ? "both none" : "both");
    return Error();
  }
  Error SetReadDeadline(deadlineTime t) override {
    deadlines.push_back(t == deadlineTime{} ? "read none" : "read");
    return Error();
  }
  Error SetWriteDeadline(deadlineTime t) override {
    deadlines.push_back(t == deadlineTime{} ? "write none" : "write");
    return Error();
  }
  std::string LocalAddr() override { return {}; }
  std::string RemoteAddr() override { return {}; }

  std::deque<std::string> input;
  // The end of the stream unless a test puts a timeout or a system error here.
  Error end = Error::eof();
  Error writeErr;
  std::string written;
  std::vector<std::string> deadlines;
  int reads = 0;
  int closes = 0;
};

// A frame as a client sends it: FIN set, masked with `mask`.
std::string clientFrame(unsigned opcode, const std::string& payload,
                        std::string mask = std::string("\x11\x22\x33\x44", 4)) {
  // The high bit is FIN, so opcode 2 gives the byte 0x82.
  std::string f(1, static_cast<char>(0x80 | opcode));
  const std::size_t n = payload.size();
  // In the second byte 0x80 is the mask bit and the rest is the length or a marker for a longer
  // field. A payload of 200 bytes gives FE 00 C8, and one of 70000 gives FF and then 00 00 00 00
  // 00 01 11 70, high byte first.
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 0xFF);
  }
  f += mask;
  // The mask repeats every four bytes. With the default mask a leading 'x', 0x78, goes out as 0x78
  // ^ 0x11 = 0x69.
  for (std::size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

// The header of an unmasked frame as the server sends it.
std::string serverHeader(unsigned opcode, std::size_t n) {
  // The same length forms as in clientFrame but without the mask bit: 200 bytes of binary data
  // start with 82 7E 00 C8.
  std::string h(1, static_cast<char>(0x80 | opcode));
  if (n < 126) {
    h += static_cast<char>(n);
  } else if (n < 65536) {
    h += '\x7e';
    h += static_cast<char>(n >> 8);
    h += static_cast<char>(n & 0xFF);
  } else {
    h += '\x7f';
    for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>((n >> shift) & 0xFF);
  }
  return h;
}

const std::string kReply =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";

// Bytes are swallowed until the blank line has passed, and what follows goes on unchanged. The
// blank line may be split between two writes, so the search has to carry over from one to the
// next, and a later "\r\n\r\n" is ordinary data.
TEST(DiscardHandshakeConn, SwallowsTheReplyUpToTheBlankLine) {
  const struct {
    const char* name;
    std::vector<std::string> writes;
    std::string passed;
    bool discarded;
  } cases[] = {
      {"reply in one piece", {kReply}, "", true},
      {"blank line split between writes", {kReply.substr(0, kReply.size() - 1), "\n"}, "", true},
      {"no blank line yet", {"HTTP/1.1 101 Switching Protocols\r\n"}, "", false},
      {"bytes after the blank line pass at once", {kReply + "\x82\x01x"}, "\x82\x01x", true},
      {"later writes pass unchanged", {kReply, "abc", "\r\n\r\n"}, "abc\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeConn raw;
    discardHandshakeConn d(raw);
    for (const std::string& w : c.writes) {
      ioResult r = d.Write(w);
      // Swallowed bytes count as written; a smaller count would look like a short write to the
      // caller.
      EXPECT_EQ(r.Count, w.size());
      EXPECT_FALSE(r.Err);
    }
    EXPECT_EQ(raw.written, c.passed);
    EXPECT_EQ(d.discarded(), c.discarded);
  }
}

TEST(DiscardHandshakeConn, AFailedPassOnKeepsTheWholeCount) {
  fakeConn raw;
  raw.writeErr = Error::sys(32, "broken pipe");
  discardHandshakeConn d(raw);
  ioResult r = d.Write(kReply + "rest");
  // The reply was swallowed and the 4 bytes of "rest" failed on the wrapped connection, yet the
  // count covers both and the error alone tells of the failure.
  EXPECT_EQ(r.Count, kReply.size() + 4);
  EXPECT_EQ(r.Err.sysCode(), 32);
}

TEST(DiscardHandshakeConn, OtherOperationsReachTheWrappedConnection) {
  fakeConn raw;
  raw.input = {"hi"};
  discardHandshakeConn d(raw);
  char buf[8];
  EXPECT_EQ(d.Read(buf).Count, 2u);
  (void)d.SetDeadline(deadlineTime{});
  (void)d.SetReadDeadline(deadlineTime{} + 1s);
  (void)d.SetWriteDeadline(deadlineTime{});
  (void)d.Close();
  // A cleared deadline and a set one must both arrive, each through its own call.
  EXPECT_EQ(raw.deadlines, (std::vector<std::string>{"both none", "read", "write none"}));
  EXPECT_EQ(raw.closes, 1);
}

TEST(WrapWebSocket, TheUpgradeOnlyClearsTheDeadlines) {
  fakeConn raw;
  // Input already waiting belongs to the session that follows, so the upgrade may not take any of
  // it. Its reply may not reach the socket either.
  raw.input = {"must stay unread"};
  auto ws = wrapWebSocket(raw);
  ASSERT_TRUE(ws.has_value()) << ws.error().text();
  EXPECT_EQ(raw.written, "");
  EXPECT_EQ(raw.reads, 0);
  EXPECT_EQ(raw.deadlines, (std::vector<std::string>{"both none"}));
  EXPECT_EQ(raw.closes, 0);
}

// A session over a fake socket; `raw` stays readable by the test.
struct wsFixture {
  // The pointer is taken before the move, which empties `owned`. ASSERT macros return from the
  // function and cannot stand in a constructor, so a failure here only leaves `session` null; that
  // is why each test asserts f.session before it uses `raw`.
  wsFixture() {
    auto owned = std::make_unique<fakeConn>();
    raw = owned.get();
    auto s = newWSSession(std::move(owned));
    EXPECT_TRUE(s.has_value());
    if (s) session = std::move(*s);
  }
  fakeConn* raw = nullptr;
  std::unique_ptr<wsSession> session;
};

TEST(WSSession, EachWriteIsOneBinaryMessage) {
  // Longer than 65535 bytes, so the header needs the 8-byte length.
  const std::string big(70000, 'b');
  const struct {
    const char* name;
    std::string data;
    std::string wire;
  } cases[] = {
      {"no bytes send nothing", "", ""},
      {"short", "hello", serverHeader(2, 5) + "hello"},
      {"16-bit length", std::string(200, 'x'), serverHeader(2, 200) + std::string(200, 'x')},
      {"64-bit length, not fragmented", big, serverHeader(2, big.size()) + big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wsFixture f;
    ASSERT_TRUE(f.session);
    ioResult r = f.session->Write(c.data);
    EXPECT_EQ(r.Count, c.data.size());
    EXPECT_FALSE(r.Err);
    // Compared through EXPECT_TRUE so that a failure prints a byte count and not 70000 characters.
    // The upgrade leaves nothing in `written`, so the session's output can be compared whole.
    EXPECT_TRUE(f.raw->written == c.wire) << f.raw->written.size() << " bytes on the wire";
  }
}

TEST(WSSession, AFailedSendIsReported) {
  wsFixture f;
  ASSERT_TRUE(f.session);
  f.raw->writeErr = Error::sys(104, "connection reset");
  ioResult r = f.session->Write(std::string("abc"));
  // Unlike discardHandshakeConn, a session counts none of the bytes when the send fails.
  EXPECT_EQ(r.Count, 0u);
  EXPECT_EQ(r.Err.sysCode(), 104);
}

// Reads with a buffer of `size` until an error; each read's bytes, then the
// error's text prefixed with "error: ".
std::vector<std::string> readAll(wsSession& s, std::size_t size) {
  std::vector<std::string> out;
  std::vector<char> buf(size);
  // The bound ends the loop even if a session keeps returning data without an error.
  for (int i = 0; i < 20; ++i) {
    ioResult r = s.Read(buf);
    if (r.Err) {
      out.push_back("error: " + r.Err.text());
      break;
    }
    out.emplace_back(buf.data(), r.Count);
  }
  return out;
}

TEST(WSSession, ReadHandsOutPayloadsMessageByMessage) {
  using lines = std::vector<std::string>;
  const struct {
    const char* name;
    // The split frame is 2 header bytes, 4 mask bytes and 3 of payload, cut after byte 3 and so
    // inside the mask. The fragmented message starts with 0x01, text without FIN, and ends with
    // 0x80, a continuation with FIN; its mask is all zeros, so the payload stands there in plain.
    // Explicit lengths are needed because those literals hold NUL bytes.
    std::deque<std::string> input;
    std::size_t bufSize;
    // A read stays within one message: "89" comes back alone although the buffer has room for
    // more. An empty message is skipped and does not show up as a read of no bytes, and after a
    // close frame the following "late" is not handed out.
    lines want;
    std::string wire;  // what the session sent back
  } cases[] = {
      {"10 bytes through 4",
       {clientFrame(2, "0123456789"), clientFrame(2, "ab")},
       4,
       {"0123", "4567", "89", "ab", "error: EOF"},
       ""},
      {"empty text skipped, text and binary taken",
       {clientFrame(1, ""), clientFrame(1, "t"), clientFrame(2, "b")},
       256,
       {"t", "b", "error: EOF"},
       ""},
      {"a frame split across socket reads",
       {clientFrame(1, "xyz").substr(0, 3), clientFrame(1, "xyz").substr(3)},
       256,
       {"xyz", "error: EOF"},
       ""},
      {"a ping is answered",
       {clientFrame(9, "p1"), clientFrame(1, "k")},
       256,
       {"k", "error: EOF"},
       serverHeader(10, 2) + "p1"},
      {"a fragmented message is one message",
       {std::string("\x01\x82\x00\x00\x00\x00"
                    "ab",
                    8),
        std::string("\x80\x81\x00\x00\x00\x00"
                    "c",
                    7)},
       256,
       {"abc", "error: EOF"},
       ""},
      {"a close frame is the end of the input",
       {clientFrame(8, "\x03\xe8"), clientFrame(1, "late")},
       256,
       {"error: the caller closed the WebSocket: EOF"},
       serverHeader(8, 2) + "\x03\xe8"},
      {"an unmasked frame fails the connection",
       {std::string("\x81\x01x", 3)},
       256,
       {"error: WebSocket protocol error (The WebSocket frame was unmasked): EOF"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wsFixture f;
    ASSERT_TRUE(f.session);
    f.raw->input = c.input;
    lines got = readAll(*f.session, c.bufSize);
    EXPECT_EQ(got, c.want);
    // A failed connection may send a close frame with its reason; only the
    // cases that expect a reply are compared whole.
    if (!c.wire.empty() || c.want.back() == "error: EOF") {
      EXPECT_EQ(f.raw->written, c.wire);
    }
  }
}

TEST(WSSession, AMessageOverTheLimitEndsTheInput) {
  wsFixture f;
  ASSERT_TRUE(f.session);
  // The second byte, 0xFF, is the mask bit with the marker 127, and the 8 length bytes hold
  // 0x200000. Just 1000 payload bytes follow, so the session has to refuse the message without
  // having received it whole.
  std::string header("\x82\xff\x00\x00\x00\x00\x00\x20\x00\x00", 10);  // 2 MiB, masked
  f.raw->input = {header + std::string("\x01\x02\x03\x04", 4) + std::string(1000, 'a')};
  char buf[256];
  ioResult r = f.session->Read(buf);
  EXPECT_EQ(r.Count, 0u);
  // The error counts as the end of the input for callers that test isEOF, while its text still
  // names the limit.
  EXPECT_TRUE(r.Err.isEOF()) << r.Err.text();
  EXPECT_NE(r.Err.text().find("1 MiB"), std::string::npos) << r.Err.text();
}

TEST(WSSession, SocketErrorsKeepTheirCause) {
  {
    wsFixture f;
    ASSERT_TRUE(f.session);
    // A timeout must stay a timeout, with its text unchanged, and not turn into the end of the
    // input.
    f.raw->end = osTimeoutError();
    char buf[16];
    ioResult r = f.session->Read(buf);
    EXPECT_TRUE(r.Err.isTimeout());
    EXPECT_EQ(r.Err.text(), "i/o timeout");
  }
  {
    wsFixture f;
    ASSERT_TRUE(f.session);
    f.raw->end = Error::sys(104, "connection reset");
    char buf[16];
    EXPECT_EQ(f.session->Read(buf).Err.sysCode(), 104);
  }
}

TEST(WSSession, EmptyReadCloseAndDeadlines) {
  wsFixture f;
  ASSERT_TRUE(f.session);
  f.raw->input = {clientFrame(1, "x")};
  // An empty buffer returns before the socket is touched, even though a frame is waiting.
  std::span<char> none;
  ioResult r = f.session->Read(none);
  EXPECT_EQ(r.Count, 0u);
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(f.raw->reads, 0);

  // Drops the "both none" that the upgrade recorded.
  f.raw->deadlines.clear();
  EXPECT_FALSE(f.session->SetReadDeadline(deadlineTime{} + 1h));
  EXPECT_FALSE(f.session->SetWriteDeadline(deadlineTime{} + 1h));
  // The read deadline reaches the socket at once, but the write deadline is held back until the
  // next Write, as the second comparison shows.
  EXPECT_EQ(f.raw->deadlines, (std::vector<std::string>{"read"}));
  (void)f.session->Write(std::string("w"));
  EXPECT_EQ(f.raw->deadlines, (std::vector<std::string>{"read", "write"}));

  EXPECT_FALSE(f.session->Close());
  EXPECT_EQ(f.raw->closes, 1);
  EXPECT_EQ(f.raw->written, serverHeader(2, 1) + "w");  // no close frame
}

// The escape wait reads the unmasked payloads: a frame whose wire bytes hold
// ESC, Ctrl-X and Ctrl-C ends nothing unless its payload does.
TEST(WSSession, TheEscapeWaitSeesPayloadsNotWireBytes) {
  // 'a' ^ 7A is 1B, 'b' ^ 7A is 18 and 'c' ^ 60 is 03. The mask ends in a NUL byte, so its length
  // has to be given.
  const std::string mask("\x7a\x7a\x60\x00", 4);  // "abc" goes out as 1B 18 03
  // Skips 2 header bytes and 4 mask bytes to reach the masked payload.
  ASSERT_EQ(clientFrame(1, "abc", mask).substr(6), "\x1b\x18\x03");
  const struct {
    const char* name;
    std::deque<std::string> input;
    // An end key stops the wait silently, leaving the first line alone. A second line shows that
    // the input ran out or was closed before any end key was seen.
    std::string err;
  } cases[] = {
      {"masked end keys on the wire only",
       {clientFrame(1, "abc", mask)},
       "drovlin: waiting for ESC\ndrovlin: wait for ESC: EOF\n"},
      {"ESC in a binary message",
       {clientFrame(1, "abc", mask), clientFrame(2, "\x1b")},
       "drovlin: waiting for ESC\n"},
      {"Ctrl-X inside a text message",
       {clientFrame(1,
                    "ab\x18"
                    "cd")},
       "drovlin: waiting for ESC\n"},
      {"Ctrl-C after a ping",
       {clientFrame(9, ""), clientFrame(1, "\x03")},
       "drovlin: waiting for ESC\n"},
      {"a close frame",
       {clientFrame(8, "")},
       "drovlin: waiting for ESC\ndrovlin: wait for ESC: the caller closed the WebSocket: EOF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wsFixture f;
    ASSERT_TRUE(f.session);
    f.raw->input = c.input;
    std::ostringstream err;
    awaitEscape(10min, *f.session, err);
    EXPECT_EQ(err.str(), c.err);
    // The last deadline set on the socket is a read deadline with a time, so the wait is limited;
    // the fake itself does not wait.
    EXPECT_EQ(f.raw->deadlines.back(), "read");
  }
}

}  // namespace
}  // namespace drovlin
