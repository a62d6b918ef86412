/*
 * Digests through OpenSSL's EVP and HMAC calls, either over one whole buffer or piece by piece.
 * Each path starts the library first and turns a failure into an Error that names the algorithm.
 * The running form keeps its context and its first error together in one heap state. The
 * constructor fills that state, update feeds the context until an error is stored, and finish
 * takes the digest and then closes the state by storing an error of its own.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "digest.h"

namespace drovlin {

namespace {

// The built-in implementation only: no configuration file is read (see
// sha256_posix.cpp).
Error startLibrary(std::string_view what) {
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1)
    return Error::msg(std::string(what) + ": the library cannot be started");
  return {};
}

// N must be md's digest size, 32 for SHA-256 and 16 for MD5: out has just that room, and any other
// length reported in n is an error.
template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, Error> digest(const EVP_MD* md, std::string_view what,
                                                         std::span<const char> data) {
  if (Error err = startLibrary(what)) return std::unexpected(err);
  std::array<std::uint8_t, N> out{};
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr) != 1 || n != N)
    return std::unexpected(Error::msg(std::string(what) + ": the digest failed"));
  return out;
}

}  // namespace

std::expected<sha256Bytes, Error> hmacSHA256(std::span<const std::uint8_t> key,
                                             std::string_view data) {
  if (Error err = startLibrary("HMAC-SHA-256")) return std::unexpected(err);
  sha256Bytes out{};
  unsigned int n = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
           &n) == nullptr ||
      n != out.size())
    return std::unexpected(Error::msg("HMAC-SHA-256: the digest failed"));
  return out;
}

std::expected<sha256Bytes, Error> digestSHA256(std::span<const char> data) {
  return digest<32>(EVP_sha256(), "SHA-256", data);
}

std::expected<md5Bytes, Error> digestMD5(std::span<const char> data) {
  return digest<16>(EVP_md5(), "MD5", data);
}

struct runningDigest::state {
  EVP_MD_CTX* ctx = nullptr;
  std::string what;
  Error err;
  ~state() { EVP_MD_CTX_free(ctx); }
};

runningDigest::runningDigest(algorithm a) : s_(std::make_unique<state>()) {
  s_->what = a == algorithm::sha256 ? "SHA-256" : "MD5";
  if (Error err = startLibrary(s_->what)) {
    // ctx stays null here; the stored error keeps update and finish from using it, and
    // EVP_MD_CTX_free accepts null.
    s_->err = err;
    return;
  }
  s_->ctx = EVP_MD_CTX_new();
  if (s_->ctx == nullptr ||
      EVP_DigestInit_ex(s_->ctx, a == algorithm::sha256 ? EVP_sha256() : EVP_md5(), nullptr) != 1)
    s_->err = Error::msg(s_->what + ": the digest cannot be started");
}

runningDigest::runningDigest(runningDigest&&) noexcept = default;
runningDigest& runningDigest::operator=(runningDigest&&) noexcept = default;
runningDigest::~runningDigest() = default;

void runningDigest::update(std::span<const char> data) {
  if (s_->err || data.empty()) return;
  if (EVP_DigestUpdate(s_->ctx, data.data(), data.size()) != 1)
    s_->err = Error::msg(s_->what + ": the digest failed");
}

std::expected<std::vector<std::uint8_t>, Error> runningDigest::finish() {
  if (s_->err) return std::unexpected(s_->err);
  // Room for the largest digest EVP can give; the resize below cuts it to the n bytes written, 16
  // for MD5.
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(s_->ctx, out.data(), &n) != 1) {
    s_->err = Error::msg(s_->what + ": the digest failed");
    return std::unexpected(s_->err);
  }
  // A finalised context takes no more data, so this stored error makes a later update do nothing
  // and a second finish fail.
  s_->err = Error::msg(s_->what + ": the digest is finished");
  out.resize(n);
  return out;
}

}  // namespace drovlin
