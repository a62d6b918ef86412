/*
 * Wraps a runningDigest fixed to SHA-256 behind a pointer and turns the finished bytes into hex.
 */
#include "sha256.h"

#include "digest.h"
#include "text.h"

namespace drovlin {

struct sha256::state {
  runningDigest digest{runningDigest::algorithm::sha256};
};

sha256::sha256() : s_(std::make_unique<state>()) {}
sha256::sha256(sha256&&) noexcept = default;
sha256& sha256::operator=(sha256&&) noexcept = default;
// Defaulted here, where state is complete, because unique_ptr cannot delete an incomplete type.
sha256::~sha256() = default;

void sha256::update(std::span<const char> data) { s_->digest.update(data); }

std::expected<std::string, Error> sha256::finishHex() {
  auto bytes = s_->digest.finish();
  if (!bytes) return std::unexpected(bytes.error());
  return hexDigits(*bytes);
}

}  // namespace drovlin
