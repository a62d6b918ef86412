// The DOOR32.SYS drop file that the BBS writes for the door.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "error.h"
#include "fs.h"

namespace drovlin {

/// One parsed DOOR32.SYS; made once per run and not changed afterwards.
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

/// The drop file's path: the option value when it names an existing file,
/// else the first of DOOR32.SYS, door32.sys, Door32.sys, door32.SYS in the
/// working directory, exactly as written, as fs sees them. Error
/// "DOOR32.SYS not found".
std::expected<std::string, Error> findDoor32(std::string_view option, fileSystem& fs);

/// Reads and parses the file through fs; a read error is the system's, unchanged.
std::expected<DropFile, Error> readDoor32(std::string_view path, fileSystem& fs);

/// Parses the drop file's bytes; `path` is kept in Path and names the file in
/// errors. Only lines 1 (comm type) and 2 (handle) can fail.
std::expected<DropFile, Error> parseDoor32(std::string_view path, std::string_view bytes);

}  // namespace drovlin
