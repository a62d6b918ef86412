/*
 * Moves bytes over an inherited socket by way of a sockSys, so that the retry, time-out and
 * end-of-stream rules stand once for each platform's calls. connFromHandle checks and adopts the
 * handle, then hands the sockSys to a winSocket, which owns it from then on. Read returns after
 * one successful recv, while Write loops until all is sent; both pause and call again on a Passing
 * code. markTypedAhead sets a byte budget that later Reads use up, so it has to run before the
 * reads it is to divide.
 */
#include "socket.h"

#include <algorithm>
#include <climits>
#include <thread>

namespace drovlin {

namespace {

constexpr std::chrono::milliseconds kRetryPause{20};

// Winsock takes an int length; larger buffers go in pieces.
constexpr std::size_t kMaxCallBytes = INT_MAX;

Error sockError(std::uint32_t code) { return sysError(static_cast<int>(code)); }

}  // namespace

sockCodes winsockCodes() {
  return {{10004, 10035, 10036}, 10060, {10038, 10053, 10054, 10057, 0, 0}};
}

sockErrClass classifySockErr(const sockCodes& codes, int code) {
  // Zero must be turned away before the searches: winsockCodes() fills the unused places of Gone
  // with 0, so code 0 would otherwise be found there and taken for a lost connection.
  if (code <= 0) return sockErrClass::other;
  const auto c = static_cast<std::uint32_t>(code);
  if (std::find(codes.Passing.begin(), codes.Passing.end(), c) != codes.Passing.end())
    return sockErrClass::passing;
  if (std::find(codes.Gone.begin(), codes.Gone.end(), c) != codes.Gone.end())
    return sockErrClass::gone;
  return sockErrClass::other;
}

sockErrClass classifySockErr(int code) { return classifySockErr(nativeSockCodes(), code); }

deadlineTime sockSys::now() { return std::chrono::steady_clock::now(); }

void sockSys::sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

sockCall sockSys::bytesReady(std::uintptr_t) { return {}; }

bool invalidSocketHandle(std::uintptr_t handle) {
  return handle == 0 || handle == UINTPTR_MAX || handle == 0xFFFFFFFFu;
}

std::uint32_t lastSockErr(sockSys& sys, const sockCall& call) {
  return call.LastErr != 0 ? call.LastErr : sys.wsaGetLastError();
}

Error setNonBlocking(sockSys& sys, std::uintptr_t h, bool enabled) {
  sockCall c = sys.ioctlNonBlocking(h, enabled ? 1 : 0);
  if (c.Result == 0) return Error();
  return sockError(lastSockErr(sys, c));
}

Error setSockTimeo(sockSys& sys, std::uintptr_t h, sockOpt opt, deadlineTime t) {
  std::int32_t ms = 0;
  if (t != deadlineTime{}) {
    auto span = t - sys.now();
    if (span > span.zero()) {
      auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
      // Clamping happens in the wide type, before the cast to 32 bits. A deadline 0.4 ms away
      // truncates to 0, which would switch the time-out off, so it becomes 1.
      ms = static_cast<std::int32_t>(std::clamp<decltype(whole)>(whole, 1, INT32_MAX));
    }
  }
  sockCall c = sys.setsockopt(h, opt, ms);
  if (c.Result == 0) return Error();
  return sockError(lastSockErr(sys, c));
}

bool winSocket::passing(std::uint32_t code) {
  const auto& p = sys_->codes().Passing;
  return std::find(p.begin(), p.end(), code) != p.end();
}

void winSocket::pause() {
  (void)setNonBlocking(*sys_, h_, false);
  sys_->sleep(kRetryPause);
}

void winSocket::markTypedAhead() {
  // A failed query gives -1 and counts as nothing typed ahead.
  const sockCall c = sys_->bytesReady(h_);
  typedAheadLeft_ = c.Result > 0 ? static_cast<std::size_t>(c.Result) : 0;
}

ioResult winSocket::Read(std::span<char> buf) {
  if (buf.empty()) return {};
  buf = buf.first(std::min(buf.size(), kMaxCallBytes));
  // Typed-ahead bytes come on their own, never together with later ones.
  lastTypedAhead_ = typedAheadLeft_ > 0;
  // With 5 bytes typed ahead and room for 100, this read asks for at most 5. Once those are used
  // up, the next read gets the full buffer and typedAhead() turns false.
  if (lastTypedAhead_) buf = buf.first(std::min(buf.size(), typedAheadLeft_));
  for (;;) {
    sockCall c = sys_->recv(h_, buf);
    if (c.Result < 0) {
      std::uint32_t code = lastSockErr(*sys_, c);
      if (passing(code)) {
        pause();
        continue;
      }
      if (code == sys_->codes().TimedOut) return {0, osTimeoutError()};
      return {0, sockError(code)};
    }
    // Zero can stand for the end of the stream because an empty buffer has already returned above;
    // a recv of length 0 could give 0 too.
    if (c.Result == 0) return {0, Error::eof()};
    const auto n = static_cast<std::size_t>(c.Result);
    if (lastTypedAhead_) typedAheadLeft_ -= std::min(n, typedAheadLeft_);
    return {n, Error()};
  }
}

ioResult winSocket::Write(std::span<const char> data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    std::span<const char> rest = data.subspan(sent);
    sockCall c = sys_->send(h_, rest.first(std::min(rest.size(), kMaxCallBytes)));
    if (c.Result < 0) {
      std::uint32_t code = lastSockErr(*sys_, c);
      if (passing(code)) {
        pause();
        continue;
      }
      // The count tells how much went out before the failure, so a caller can see that data was
      // partly sent.
      return {sent, sockError(code)};
    }
    // Without this exit a send that takes nothing would leave sent unchanged and the loop would
    // never end.
    if (c.Result == 0) return {sent, Error::msg("short write")};
    sent += static_cast<std::size_t>(c.Result);
  }
  return {sent, Error()};
}

Error winSocket::Close() { return Error(); }

Error winSocket::SetReadDeadline(deadlineTime t) {
  return setSockTimeo(*sys_, h_, sockOpt::recvTimeout, t);
}

Error winSocket::SetWriteDeadline(deadlineTime t) {
  return setSockTimeo(*sys_, h_, sockOpt::sendTimeout, t);
}

Error winSocket::SetDeadline(deadlineTime t) {
  // When the read side fails, the write time-out is left as it was.
  if (Error err = SetReadDeadline(t)) return err;
  return SetWriteDeadline(t);
}

std::expected<std::unique_ptr<connection>, Error> connFromHandle(std::uintptr_t handle,
                                                                 std::unique_ptr<sockSys> sys) {
  if (invalidSocketHandle(handle)) return std::unexpected(Error::msg("invalid socket handle"));
  // The options below go to the adopted handle, which may differ from the inherited one.
  auto h = sys->adopt(handle);
  if (!h) return std::unexpected(h.error());
  (void)setNonBlocking(*sys, *h, false);
  (void)sys->setsockopt(*h, sockOpt::noDelay, 1);
  return std::make_unique<winSocket>(*h, std::move(sys));
}

std::expected<std::unique_ptr<connection>, Error> connFromHandle(std::uintptr_t handle) {
  return connFromHandle(handle, nativeSockSys());
}

}  // namespace drovlin
