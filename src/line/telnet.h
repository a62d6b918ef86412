// Telnet commands in what a caller sends on a door socket: the escape wait
// looks for its end keys only in the data between them.
#pragma once

#include <cstddef>
#include <span>

#include "session.h"

namespace drovlin {

/// The most bytes that may follow IAC SB up to and with its IAC SE; past
/// them the bytes are data again, so that a stray IAC SB cannot swallow every
/// key after it.
inline constexpr std::size_t kMaxSubnegotiation = 512;

/// Removes telnet command sequences from a byte stream: IAC and one command
/// byte; IAC WILL/WONT/DO/DONT and their option byte; IAC SB ... IAC SE, up
/// to kMaxSubnegotiation bytes. IAC IAC is the data byte 0xFF. The state is
/// kept from one call to the next, so a sequence split between two reads is
/// still removed.
class telnetFilter {
 public:
  /// Moves the data bytes of `bytes` to its front and returns their count.
  std::size_t filter(std::span<char> bytes);

 private:
  enum class state { data, command, option, sub, subCommand };
  state st_ = state::data;
  std::size_t subBytes_ = 0;  // bytes of the subnegotiation so far
};

/// A reader that hands out only the data bytes of another reader's stream;
/// a read that brought nothing but commands is followed by the next read.
class telnetReader final : public reader {
 public:
  telnetReader(reader& r, telnetFilter& f) : r_(r), f_(f) {}
  ioResult Read(std::span<char> buf) override;

 private:
  reader& r_;
  telnetFilter& f_;
};

}  // namespace drovlin
