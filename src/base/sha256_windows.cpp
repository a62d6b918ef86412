/*
 * Computes SHA-256 with BCrypt: one algorithm provider is opened on first use and shared, and each
 * digest creates its own hash object from it. A failing status during set-up or update is stored
 * in the state, turns later updates into no-ops and is returned by finishHex. Moving a digest
 * hands over only the pointer to its state, whose destructor releases the hash.
 */
#include "win32.h"
// clang-format off
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <charconv>
#include <expected>
#include <vector>

#include "sha256.h"
#include "text.h"

namespace drovlin {

namespace {

Error statusError(std::string_view call, NTSTATUS status) {
  char hex[16];
  auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(status), 16);
  return Error::msg("SHA-256: " + std::string(call) + ": status 0x" + std::string(hex, r.ptr));
}

// The algorithm provider, opened once for the process. Windows 7 has no
// pseudo-handle for it, and wants the hash object's memory from the caller.
struct provider {
  BCRYPT_ALG_HANDLE alg = nullptr;
  DWORD objectSize = 0;
  Error err;
  provider() {
    NTSTATUS st = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (st < 0) {
      err = statusError("BCryptOpenAlgorithmProvider", st);
      return;
    }
    ULONG got = 0;
    st = BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                           sizeof objectSize, &got, 0);
    if (st < 0) err = statusError("BCryptGetProperty", st);
  }
};

const provider& sha256Provider() {
  // Initialised once even when threads race here; a failure to open is kept as well and reaches
  // every later digest.
  static const provider p;
  return p;
}

}  // namespace

struct sha256::state {
  // BCrypt works inside this memory, so it must outlive the hash; the destructor body destroys the
  // hash before the members go.
  std::vector<UCHAR> object;
  BCRYPT_HASH_HANDLE hash = nullptr;
  Error err;
  ~state() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

sha256::sha256() : s_(std::make_unique<state>()) {
  const provider& p = sha256Provider();
  if (p.err) {
    s_->err = p.err;
    return;
  }
  s_->object.resize(p.objectSize);
  const NTSTATUS st = BCryptCreateHash(p.alg, &s_->hash, s_->object.data(),
                                       static_cast<ULONG>(s_->object.size()), nullptr, 0, 0);
  if (st < 0) {
    // Keeps the destructor from destroying a hash that was never created.
    s_->hash = nullptr;
    s_->err = statusError("BCryptCreateHash", st);
  }
}

sha256::sha256(sha256&&) noexcept = default;
sha256& sha256::operator=(sha256&&) noexcept = default;
sha256::~sha256() = default;

void sha256::update(std::span<const char> data) {
  while (!s_->err && !data.empty()) {
    // BCryptHashData takes a 32-bit count, so a 1.5 GiB piece goes in as 1 and then 0.5 GiB.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
    const NTSTATUS st = BCryptHashData(
        s_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), chunk, 0);
    if (st < 0) s_->err = statusError("BCryptHashData", st);
    data = data.subspan(chunk);
  }
}

std::expected<std::string, Error> sha256::finishHex() {
  if (s_->err) return std::unexpected(s_->err);
  unsigned char out[32];
  const NTSTATUS st = BCryptFinishHash(s_->hash, out, sizeof out, 0);
  if (st < 0) return std::unexpected(statusError("BCryptFinishHash", st));
  return hexDigits(out);
}

}  // namespace drovlin
