/*
 * Checks that Telnet commands in a caller's input are taken out before the bytes are searched for
 * keys. One test feeds scripted reads straight to a telnetFilter and compares the data bytes that
 * remain. The other runs awaitEscape over a scripted connection and tells from its messages
 * whether an ESC ended the wait or the input ran out first.
 */
#include "telnet.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "conn.h"
#include "escape.h"

namespace drovlin {
namespace {

using namespace std::chrono_literals;

// IAC SB NAWS <width> <height> IAC SE, each as two bytes.
std::string naws(int width, int height) {
  // naws(80, 24) is 9 bytes: FF FA 1F 00 50 00 18 FF F0. A size byte of 255 is not doubled here,
  // so sizes must avoid it.
  return std::string("\xff\xfa\x1f", 3) + char(width >> 8) + char(width & 0xFF) +
         char(height >> 8) + char(height & 0xFF) + "\xff\xf0";
}

// A size can hold a key's byte: 27 columns is sent as 00 1B, and 1B is ESC.
TEST(TelnetFilter, EndKeysOnlyOutsideCommands) {
  const struct {
    const char* name;
    std::vector<std::string> reads;
    // The bound counts the bytes after IAC SB, the closing IAC SE included. In the last case 0x18
    // and all but one 'x' use it up, so that 'x' and the ESC come out as data.
    std::string data;  // the data bytes of all reads
  } cases[] = {
      {"NAWS with 24 rows", {naws(80, 24)}, ""},
      {"NAWS with 27 columns", {naws(27, 50)}, ""},
      {"DO and WILL SUPPRESS-GO-AHEAD", {"\xff\xfd\x03\xff\xfb\x03"}, ""},
      {"WONT and DONT ECHO, then a key", {"\xff\xfc\x01\xff\xfe\x01q"}, "q"},
      {"a two-byte command (NOP) before ESC", {"\xff\xf1\x1b"}, "\x1b"},
      {"IAC IAC is 0xFF, then ESC", {"\xff\xff\x1b"}, "\xff\x1b"},
      {"a lone IAC (IAC IAC undone by the host), then ESC", {"\xff", "\x1b"}, "\x1b"},
      {"a lone IAC before a key in one read", {"a\xff\x1b"}, "a\x1b"},
      {"IAC IAC inside a subnegotiation", {"\xff\xfa\x18\xff\xff\x03\xff\xf0"}, ""},
      {"NAWS split between two reads", {naws(80, 24).substr(0, 5), naws(80, 24).substr(5)}, ""},
      {"DO split after IAC", {"\xff", "\xfd\x03"}, ""},
      {"split before SE", {naws(80, 24).substr(0, 8), "\xf0"}, ""},
      {"ESC right after IAC SE", {naws(80, 24) + "\x1b"}, "\x1b"},
      {"keys around a command",
       {"a\xff\xfb\x03"
        "b"},
       "ab"},
      {"UTF-8 passes", {"Zo\xc3\xab"}, "Zo\xc3\xab"},
      {"a subnegotiation as long as the bound",
       {"\xff\xfa" + std::string(kMaxSubnegotiation - 2, 'x') + "\xff\xf0\x1b"},
       "\x1b"},
      {"a subnegotiation that never ends is data past the bound",
       {"\xff\xfa\x18", std::string(kMaxSubnegotiation, 'x'), "\x1b"},
       "x\x1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One filter serves all reads of a case, since a command may begin in one and end in the next.
    telnetFilter f;
    std::string data;
    // filter moves the data to the front of r and returns its length, so r is a copy of the
    // scripted read.
    for (std::string r : c.reads) data.append(r.data(), f.filter(r));
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(doneKey(data), doneKey(c.data));
  }
}

// A door socket that gives scripted reads, then the end of the stream.
class scriptedConn final : public connection {
 public:
  explicit scriptedConn(std::deque<std::string> reads) : reads_(std::move(reads)) {}
  ioResult Read(std::span<char> buf) override {
    if (reads_.empty()) return {0, Error::eof()};
    std::string r = reads_.front();
    reads_.pop_front();
    // Each scripted read must fit in buf whole, as nothing is kept back for a later Read.
    r.copy(buf.data(), r.size());
    return {r.size(), Error()};
  }
  ioResult Write(std::span<const char> d) override { return {d.size(), Error()}; }
  Error Close() override { return Error(); }
  Error SetDeadline(deadlineTime) override { return Error(); }
  Error SetReadDeadline(deadlineTime) override { return Error(); }
  Error SetWriteDeadline(deadlineTime) override { return Error(); }
  std::string LocalAddr() override { return {}; }
  std::string RemoteAddr() override { return {}; }

 private:
  std::deque<std::string> reads_;
};

TEST(TelnetFilter, TheWaitOnADoorSocketSkipsCommands) {
  const struct {
    const char* name;
    // Pieces with a zero byte need an explicit length, or the literal would end there.
    std::deque<std::string> reads;
    std::string err;
  } cases[] = {
      {"a window resized to 80x24 keeps the wait",
       {naws(80, 24)},
       "drovlin: waiting for ESC\ndrovlin: wait for ESC: EOF\n"},
      {"ESC after the resize ends it", {naws(80, 24), "\x1b"}, "drovlin: waiting for ESC\n"},
      {"a command split across reads",
       {std::string("\xff\xfa\x1f\x00\x50", 5), std::string("\x00\x18\xff\xf0", 4)},
       "drovlin: waiting for ESC\ndrovlin: wait for ESC: EOF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scriptedConn conn(c.reads);
    std::ostringstream err;
    awaitEscape(std::chrono::nanoseconds::zero(), conn, err);
    // The EOF line appears only if the script ran out without an ESC.
    EXPECT_EQ(err.str(), c.err);
  }
}

}  // namespace
}  // namespace drovlin
