// What the fuzz targets share: a property check that stops the run with the
// property's name, which libFuzzer then reports as a crash with the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "paths.h"

namespace fuzz {

/// Stops the process (a finding) when a property does not hold.
inline void check(bool ok, const char* property, std::string_view detail = {}) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s\n", property);
  if (!detail.empty())
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// The text split at every NUL byte (n NULs give n+1 pieces).
inline std::vector<std::string> splitAtNul(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t nul = text.find('\0', start);
    if (nul == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, nul - start));
    start = nul + 1;
  }
}

// The path without the ".\\" that the Windows rules may put in front of a
// first element with ':' (so that it never reads as a drive); with or without
// it, the path names the same place.
inline std::string_view withoutColonGuard(drovlin::paths::Rules rules, std::string_view s) {
  if (rules == drovlin::paths::Rules::windows && s.starts_with(".\\") && s.size() > 2) {
    const std::string_view rest = s.substr(2);
    if (rest.substr(0, rest.find('\\')).find(':') != std::string_view::npos) return rest;
  }
  return s;
}

}  // namespace fuzz
