// The DOOR32.SYS drop file that the BBS writes for the door.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace drovlin {

/// One parsed drop file; made once per run and not changed afterwards.
struct DropFile {
  std::int32_t CommType = 0;  // 0 local, 1 serial, 2 telnet
  std::uintptr_t Handle = 0;  // comm or socket handle; 0 means the console
  std::int32_t Baud = 0;      // line speed in bits per second
  std::string BBSID;
  std::int32_t UserRec = 0;
  std::string RealName;
  std::string HandleName;
  std::int32_t Security = 0;
  std::chrono::nanoseconds TimeLeft{0};  // zero sets no bound on the wait
  std::int32_t Emulation = 0;
  std::int32_t Node = 0;
  std::string Path;  // the path that was read
};

}  // namespace drovlin
