// A running SHA-256 as hex digits, over runningDigest (digest.h): the
// platform's own library, OpenSSL's libcrypto on Linux, BCrypt on Windows.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>

#include "error.h"

namespace drovlin {

/// A running SHA-256 digest. A failure of the library is kept and given by
/// finishHex, so a reader can hand every piece over without checking each.
class sha256 {
 public:
  sha256();
  sha256(sha256&&) noexcept;
  sha256& operator=(sha256&&) noexcept;
  ~sha256();

  /// Adds the next bytes.
  void update(std::span<const char> data);
  /// The digest of all the bytes added, as 64 lower-case hex digits, or the
  /// library's first error. The digest cannot be added to afterwards.
  std::expected<std::string, Error> finishHex();

 private:
  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace drovlin
