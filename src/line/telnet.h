// Telnet commands in what a caller sends on a door socket: the escape wait
// looks for its end keys only in the data between them.
#pragma once

#include <cstddef>
#include <span>

#include "session.h"

namespace drovlin {

/// Removes telnet command sequences from a byte stream: IAC and one command
/// byte; IAC WILL/WONT/DO/DONT and their option byte; IAC SB ... IAC SE. IAC
/// IAC is the data byte 0xFF. The state is kept from one call to the next, so
/// a sequence split between two reads is still removed.
class telnetFilter {
 public:
  /// Moves the data bytes of `bytes` to its front and returns their count.
  std::size_t filter(std::span<char> bytes);

 private:
  enum class state { data, command, option, sub, subCommand };
  state st_ = state::data;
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
