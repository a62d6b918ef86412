// The DOOR32.SYS drop file that the BBS writes for the door.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "error.h"
#include "records.h"

namespace drovlin {

/// The drop file's path: the option value when it names an existing file,
/// else the first of DOOR32.SYS, door32.sys, Door32.sys, door32.SYS in the
/// working directory, exactly as written. Error "DOOR32.SYS not found".
std::expected<std::string, Error> findDoor32(std::string_view option);

/// Reads and parses the file; a read error is the system's, unchanged.
std::expected<DropFile, Error> readDoor32(std::string_view path);

/// Parses the drop file's bytes; `path` is kept in Path and names the file in
/// errors. Only lines 1 (comm type) and 2 (handle) can fail.
std::expected<DropFile, Error> parseDoor32(std::string_view path, std::string_view bytes);

}  // namespace drovlin
