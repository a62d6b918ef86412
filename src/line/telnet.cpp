#include "telnet.h"

namespace drovlin {

namespace {

constexpr unsigned char kIAC = 255;
constexpr unsigned char kSB = 250;
constexpr unsigned char kSE = 240;
constexpr unsigned char kWILL = 251;
constexpr unsigned char kDONT = 254;

}  // namespace

std::size_t telnetFilter::filter(std::span<char> bytes) {
  std::size_t kept = 0;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // A subnegotiation that runs past its bound was none: its bytes are
    // data again.
    if ((st_ == state::sub || st_ == state::subCommand) && ++subBytes_ > kMaxSubnegotiation)
      st_ = state::data;
    switch (st_) {
      case state::data:
        if (c == kIAC) {
          st_ = state::command;
        } else {
          bytes[kept++] = ch;
        }
        break;
      case state::command:
        if (c == kIAC) {
          bytes[kept++] = ch;
          st_ = state::data;
        } else if (c >= kWILL && c <= kDONT) {
          st_ = state::option;
        } else if (c == kSB) {
          st_ = state::sub;
          subBytes_ = 0;
        } else if (c >= kSE) {
          st_ = state::data;  // a command of two bytes
        } else {
          // No command follows: the IAC stood on its own (a host that
          // passes the caller's keys on with IAC IAC undone) and is dropped;
          // the byte after it, an ESC say, is a key.
          bytes[kept++] = ch;
          st_ = state::data;
        }
        break;
      case state::option:
        st_ = state::data;
        break;
      case state::sub:
        if (c == kIAC) st_ = state::subCommand;
        break;
      case state::subCommand:
        st_ = c == kSE ? state::data : state::sub;
        break;
    }
  }
  return kept;
}

ioResult telnetReader::Read(std::span<char> buf) {
  for (;;) {
    ioResult r = r_.Read(buf);
    const std::size_t raw = r.Count;
    r.Count = f_.filter(buf.first(raw));
    if (r.Count > 0 || r.Err || raw == 0) return r;
  }
}

}  // namespace drovlin
