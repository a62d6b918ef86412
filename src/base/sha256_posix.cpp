/*
 * Computes SHA-256 with OpenSSL's EVP calls: the constructor sets up a context, update feeds it
 * and finishHex closes it into hex. A failure in the first two stays in err and makes later calls
 * skip the context, which may be null by then.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <expected>

#include "sha256.h"
#include "text.h"

namespace drovlin {

struct sha256::state {
  EVP_MD_CTX* ctx = nullptr;
  Error err;
  // A null ctx is accepted, so a constructor that stopped early needs no special case here.
  ~state() { EVP_MD_CTX_free(ctx); }
};

sha256::sha256() : s_(std::make_unique<state>()) {
  // The built-in implementation only: no configuration file is read, so none
  // can load a module into a program that is linked statically.
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
    s_->err = Error::msg("SHA-256: the library cannot be started");
    return;
  }
  s_->ctx = EVP_MD_CTX_new();
  if (s_->ctx == nullptr || EVP_DigestInit_ex(s_->ctx, EVP_sha256(), nullptr) != 1)
    s_->err = Error::msg("SHA-256: the digest cannot be started");
}

sha256::sha256(sha256&&) noexcept = default;
sha256& sha256::operator=(sha256&&) noexcept = default;
sha256::~sha256() = default;

void sha256::update(std::span<const char> data) {
  if (s_->err || data.empty()) return;
  if (EVP_DigestUpdate(s_->ctx, data.data(), data.size()) != 1)
    s_->err = Error::msg("SHA-256: the digest failed");
}

std::expected<std::string, Error> sha256::finishHex() {
  if (s_->err) return std::unexpected(s_->err);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The length is checked because callers are promised 64 digits, two for each of 32 bytes.
  if (EVP_DigestFinal_ex(s_->ctx, out, &n) != 1 || n != 32)
    return std::unexpected(Error::msg("SHA-256: the digest failed"));
  return hexDigits(std::span<const std::uint8_t>(out, n));
}

}  // namespace drovlin
