// The record that more than one layer reads: a file copied into a download
// directory (publishing makes it, the transfer log credits it).
#pragma once

#include <cstdint>
#include <string>

namespace drovlin {

/// One file copied into the download directory.
struct CopiedFile {
  std::string Source;       // the source path as the list gave it
  std::string Name;         // the name inside the download directory
  std::int64_t Size = 0;    // bytes copied
  std::string Sha256 = "";  // its SHA-256 in hex; "" when no checksums were made
};

}  // namespace drovlin
