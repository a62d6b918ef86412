/*
 * Digests through BCrypt, either over one whole buffer or piece by piece. Function-local static
 * providers open each algorithm on first use and keep any opening error, which later calls then
 * return. A hash is created from a provider with a work buffer of the size the provider reports,
 * fed in chunks and finished once. The running form keeps hash, buffer and first error in one heap
 * state, and update and finish test that error before they touch the hash.
 */
#include "win32.h"
// clang-format off
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "digest.h"

namespace drovlin {

namespace {

// NTSTATUS is signed and failures are negative, so the cast to unsigned gives plain hex digits
// without a minus sign: 0xC000000D is written as "status 0xc000000d".
Error statusError(std::string_view what, std::string_view call, NTSTATUS status) {
  char hex[16];
  auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(status), 16);
  return Error::msg(std::string(what) + ": " + std::string(call) + ": status 0x" +
                    std::string(hex, r.ptr));
}

// One algorithm provider per algorithm and flag, opened once for the process
// (Windows 7 has no pseudo-handles for them).
struct provider {
  BCRYPT_ALG_HANDLE alg = nullptr;
  DWORD objectSize = 0;
  Error err;
  provider(const wchar_t* name, std::string_view what, ULONG flags) {
    NTSTATUS st = BCryptOpenAlgorithmProvider(&alg, name, nullptr, flags);
    if (st < 0) {
      err = statusError(what, "BCryptOpenAlgorithmProvider", st);
      return;
    }
    ULONG got = 0;
    st = BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                           sizeof objectSize, &got, 0);
    if (st < 0) err = statusError(what, "BCryptGetProperty", st);
  }
};

// The digest of data by p, keyed when key is not empty (HMAC).
template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, Error> digest(const provider& p, std::string_view what,
                                                         std::span<const std::uint8_t> key,
                                                         std::span<const char> data) {
  if (p.err) return std::unexpected(p.err);
  // BCrypt keeps the hash's state in this buffer, so it must stay alive and unmoved until
  // BCryptDestroyHash.
  std::vector<UCHAR> object(p.objectSize);
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS st = BCryptCreateHash(p.alg, &hash, object.data(), static_cast<ULONG>(object.size()),
                                 const_cast<PUCHAR>(key.data()), static_cast<ULONG>(key.size()), 0);
  if (st < 0) return std::unexpected(statusError(what, "BCryptCreateHash", st));
  while (st >= 0 && !data.empty()) {
    // The length parameter is a 32-bit ULONG, so a larger size would be cut; 2.5 GiB goes in as
    // chunks of 1, 1 and 0.5 GiB.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
    st = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), chunk, 0);
    data = data.subspan(chunk);
  }
  std::array<std::uint8_t, N> out{};
  // A failed chunk skips the finish but not the destroy below, so the hash is released on both
  // paths.
  if (st >= 0) st = BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0);
  BCryptDestroyHash(hash);
  if (st < 0) return std::unexpected(statusError(what, "BCryptHashData", st));
  return out;
}

}  // namespace

std::expected<sha256Bytes, Error> hmacSHA256(std::span<const std::uint8_t> key,
                                             std::string_view data) {
  static const provider p(BCRYPT_SHA256_ALGORITHM, "HMAC-SHA-256", BCRYPT_ALG_HANDLE_HMAC_FLAG);
  // BCrypt takes an empty secret as "no key"; HMAC pads the key with zeros,
  // so one zero byte is the same key.
  static const std::uint8_t zero = 0;
  if (key.empty()) key = std::span<const std::uint8_t>(&zero, 1);
  return digest<32>(p, "HMAC-SHA-256", key, std::span<const char>(data.data(), data.size()));
}

std::expected<sha256Bytes, Error> digestSHA256(std::span<const char> data) {
  static const provider p(BCRYPT_SHA256_ALGORITHM, "SHA-256", 0);
  return digest<32>(p, "SHA-256", {}, data);
}

std::expected<md5Bytes, Error> digestMD5(std::span<const char> data) {
  static const provider p(BCRYPT_MD5_ALGORITHM, "MD5", 0);
  return digest<16>(p, "MD5", {}, data);
}

struct runningDigest::state {
  std::string what;
  std::vector<UCHAR> object;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ULONG size = 0;
  Error err;
  // The body runs before the members are destroyed, so the hash goes while its object buffer still
  // exists.
  ~state() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

runningDigest::runningDigest(algorithm a) : s_(std::make_unique<state>()) {
  static const provider sha256(BCRYPT_SHA256_ALGORITHM, "SHA-256", 0);
  static const provider md5(BCRYPT_MD5_ALGORITHM, "MD5", 0);
  const provider& p = a == algorithm::sha256 ? sha256 : md5;
  s_->what = a == algorithm::sha256 ? "SHA-256" : "MD5";
  s_->size = a == algorithm::sha256 ? 32 : 16;
  if (p.err) {
    s_->err = p.err;
    return;
  }
  // The hash refers to this memory, so it must not be resized again; moving a runningDigest moves
  // only the pointer to the state and leaves the buffer in place.
  s_->object.resize(p.objectSize);
  const NTSTATUS st = BCryptCreateHash(p.alg, &s_->hash, s_->object.data(),
                                       static_cast<ULONG>(s_->object.size()), nullptr, 0, 0);
  if (st < 0) {
    s_->hash = nullptr;
    s_->err = statusError(s_->what, "BCryptCreateHash", st);
  }
}

runningDigest::runningDigest(runningDigest&&) noexcept = default;
runningDigest& runningDigest::operator=(runningDigest&&) noexcept = default;
runningDigest::~runningDigest() = default;

void runningDigest::update(std::span<const char> data) {
  // An error stored by one chunk ends the loop, so the remaining data is dropped and finish
  // reports that first failure.
  while (!s_->err && !data.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
    const NTSTATUS st = BCryptHashData(
        s_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), chunk, 0);
    if (st < 0) s_->err = statusError(s_->what, "BCryptHashData", st);
    data = data.subspan(chunk);
  }
}

std::expected<std::vector<std::uint8_t>, Error> runningDigest::finish() {
  if (s_->err) return std::unexpected(s_->err);
  // BCryptFinishHash wants the exact digest length, which is why size was set from the algorithm.
  std::vector<std::uint8_t> out(s_->size);
  const NTSTATUS st = BCryptFinishHash(s_->hash, out.data(), s_->size, 0);
  // An error is stored even on success: it marks the digest as finished, so the hash is not fed or
  // finished twice.
  s_->err = st < 0 ? statusError(s_->what, "BCryptFinishHash", st)
                   : Error::msg(s_->what + ": the digest is finished");
  if (st < 0) return std::unexpected(s_->err);
  return out;
}

}  // namespace drovlin
