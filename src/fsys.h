// Small file-system services with UTF-8 paths on both platforms.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "error.h"

namespace drovlin {

enum class fileKind { missing, file, directory, other };

/// What the path names, following links. A lookup that fails for any reason
/// (missing, no access, bad name) counts as missing.
fileKind statKind(std::string_view path);

/// The whole file. Errors read "open <path>: <system message>" or
/// "read <path>: <system message>", with the system code kept. A path holding
/// a NUL byte names no file.
std::expected<std::string, Error> readFile(std::string_view path);

}  // namespace drovlin
