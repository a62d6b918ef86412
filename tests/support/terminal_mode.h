// A POSIX terminal's mode as text, for tests that compare it before and
// after the door ran on the terminal.
#pragma once

#include <termios.h>

#include <string>

namespace drovlin::testing {

/// The fields of a terminal mode that a program may change.
inline std::string modeText(const termios& t) {
  std::string s = "iflag " + std::to_string(t.c_iflag) + " oflag " + std::to_string(t.c_oflag) +
                  " cflag " + std::to_string(t.c_cflag) + " lflag " + std::to_string(t.c_lflag) +
                  " cc";
  for (cc_t c : t.c_cc) s += " " + std::to_string(c);
  return s;
}

}  // namespace drovlin::testing
