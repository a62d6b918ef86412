// What the end-to-end tests read off the disk after a pass.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace e2e {

inline constexpr std::int64_t kGB = std::int64_t{1} << 30;

/// The whole file, or "" when it cannot be read.
inline std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The bytes free to this user on the file system holding `p`.
inline std::int64_t freeBytes(const std::filesystem::path& p) {
  struct statvfs st;
  if (statvfs(p.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

}  // namespace e2e
