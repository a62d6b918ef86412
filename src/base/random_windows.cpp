/*
 * Fills the buffer from the system's preferred BCrypt generator in chunks, and returns only an
 * error if one chunk fails.
 */
#include "random.h"

// clang-format off
#include "win32.h"
#include <bcrypt.h>
// clang-format on

#include <charconv>
#include <string>

namespace drovlin {

namespace {

// BCryptGenRandom takes a ULONG count.
ULONG chunkOf(std::size_t n) {
  // Asking for 2.5 GiB takes three rounds: 1, 1 and 0.5 GiB.
  constexpr ULONG kMaxChunk = 1u << 30;
  return n > kMaxChunk ? kMaxChunk : static_cast<ULONG>(n);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> secureRandomBytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  std::size_t got = 0;
  while (got < count) {
    const ULONG chunk = chunkOf(count - got);
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + got, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      char hex[16];
      // The unsigned cast prints a negative status as eight plain digits, such as c000000d,
      // without a minus sign.
      auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(status), 16);
      return std::unexpected(Error::msg("BCryptGenRandom: status 0x" + std::string(hex, r.ptr)));
    }
    got += chunk;
  }
  return out;
}

}  // namespace drovlin
