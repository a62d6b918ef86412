#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <climits>

#include "socket.h"

namespace drovlin {

namespace {

std::uint32_t lastErrno() {
  int e = errno;
  if (e == EWOULDBLOCK) e = EAGAIN;
  return static_cast<std::uint32_t>(e);
}

sockCall callResult(long r) { return {r, r < 0 ? lastErrno() : 0}; }

// The socket calls over an inherited file descriptor. The time-outs are kept
// here, applied to each later call as Winsock applies SO_RCVTIMEO and
// SO_SNDTIMEO, and enforced with poll: Linux reports an SO_RCVTIMEO expiry as
// EAGAIN, which would read as a passing code.
class posixSockSys final : public sockSys {
 public:
  std::expected<std::uintptr_t, Error> adopt(std::uintptr_t handle) override {
    if (handle > static_cast<std::uintptr_t>(INT_MAX))
      return std::unexpected(Error::msg("invalid socket handle"));
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(static_cast<int>(handle), SOL_SOCKET, SO_TYPE, &type, &len) != 0)
      return std::unexpected(sysError(errno));
    return handle;
  }

  sockCall recv(std::uintptr_t h, std::span<char> buf) override {
    return timedCall(h, POLLIN, recvTimeout_.load(), [&](int flags) {
      return ::recv(static_cast<int>(h), buf.data(), buf.size(), flags);
    });
  }

  sockCall send(std::uintptr_t h, std::span<const char> data) override {
    return timedCall(h, POLLOUT, sendTimeout_.load(), [&](int flags) {
      return ::send(static_cast<int>(h), data.data(), data.size(), flags | MSG_NOSIGNAL);
    });
  }

  sockCall bytesReady(std::uintptr_t h) override {
    int n = 0;
    const int r = ::ioctl(static_cast<int>(h), FIONREAD, &n);
    return r < 0 ? callResult(r) : sockCall{n, 0};
  }

  sockCall ioctlNonBlocking(std::uintptr_t h, std::uint32_t mode) override {
    int fd = static_cast<int>(h);
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0) return callResult(-1);
    fl = mode != 0 ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    return callResult(::fcntl(fd, F_SETFL, fl));
  }

  sockCall setsockopt(std::uintptr_t h, sockOpt opt, std::int32_t value) override {
    switch (opt) {
      case sockOpt::recvTimeout:
        recvTimeout_ = value;
        return {};
      case sockOpt::sendTimeout:
        sendTimeout_ = value;
        return {};
      case sockOpt::noDelay:
        break;
    }
    int v = value;
    return callResult(::setsockopt(static_cast<int>(h), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v));
  }

  std::uint32_t wsaGetLastError() override { return lastErrno(); }

  const sockCodes& codes() override { return nativeSockCodes(); }

 private:
  // One call limited to timeoutMs (0: none). An expiry is ETIMEDOUT; an
  // interrupted wait is EINTR, after which the caller calls again in full.
  template <typename Fn>
  sockCall timedCall(std::uintptr_t h, short events, std::int32_t timeoutMs, Fn call) {
    if (timeoutMs == 0) return callResult(call(0));
    pollfd p{static_cast<int>(h), events, 0};
    int n = ::poll(&p, 1, timeoutMs);
    if (n < 0) return callResult(-1);
    if (n == 0) return {-1, static_cast<std::uint32_t>(ETIMEDOUT)};
    return callResult(call(MSG_DONTWAIT));
  }

  std::atomic<std::int32_t> recvTimeout_{0};
  std::atomic<std::int32_t> sendTimeout_{0};
};

}  // namespace

const sockCodes& nativeSockCodes() {
  // EWOULDBLOCK is EAGAIN on the systems the door runs on.
  static_assert(EWOULDBLOCK == EAGAIN);
  auto u = [](int code) { return static_cast<std::uint32_t>(code); };
  static const sockCodes codes{
      {u(EINTR), u(EAGAIN), u(EINPROGRESS)},
      u(ETIMEDOUT),
      {u(ENOTSOCK), u(ECONNABORTED), u(ECONNRESET), u(ENOTCONN), u(EBADF), u(EPIPE)}};
  return codes;
}

std::unique_ptr<sockSys> nativeSockSys() { return std::make_unique<posixSockSys>(); }

}  // namespace drovlin
