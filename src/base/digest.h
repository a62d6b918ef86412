// HMAC-SHA-256, SHA-256 and MD5 of a buffer in one call, from the platform's
// own library (OpenSSL's libcrypto on Linux, BCrypt on Windows), as sha256.h.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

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

}  // namespace drovlin
