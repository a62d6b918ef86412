// HMAC-SHA-256, SHA-256 and MD5 of a buffer in one call, from the platform's
// own library (OpenSSL's libcrypto on Linux, BCrypt on Windows), as sha256.h.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "error.h"

namespace drovlin {

using sha256Bytes = std::array<std::uint8_t, 32>;
using md5Bytes = std::array<std::uint8_t, 16>;

/// HMAC with SHA-256 of data under key.
std::expected<sha256Bytes, Error> hmacSHA256(std::span<const std::uint8_t> key,
                                             std::string_view data);
/// SHA-256 of data.
std::expected<sha256Bytes, Error> digestSHA256(std::span<const char> data);
/// MD5 of data (a transfer check, never a security measure).
std::expected<md5Bytes, Error> digestMD5(std::span<const char> data);

/// A running digest of data handed over piece by piece. A failure of the
/// library is kept and given by finish, so a reader can hand every piece over
/// without checking each.
class runningDigest {
 public:
  enum class algorithm { sha256, md5 };
  explicit runningDigest(algorithm a);
  runningDigest(runningDigest&&) noexcept;
  runningDigest& operator=(runningDigest&&) noexcept;
  ~runningDigest();

  /// Adds the next bytes.
  void update(std::span<const char> data);
  /// The digest of all the bytes added (32 bytes for SHA-256, 16 for MD5), or
  /// the library's first error; nothing can be added afterwards.
  std::expected<std::vector<std::uint8_t>, Error> finish();

 private:
  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace drovlin
