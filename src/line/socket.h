// winSocket: the connection over a socket handle inherited from the BBS, written
// once over a narrow seam (the socket calls, their codes, a clock and pauses) so
// that the same algorithm runs on Winsock, on POSIX and on a script in tests.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "conn.h"
#include "error.h"

namespace drovlin {

/// What one socket call gave: its result and the thread's last system error,
/// read right after the call (0 when there was none).
struct sockCall {
  std::int64_t Result = 0;
  std::uint32_t LastErr = 0;
};

/// The result of a failed recv or send (SOCKET_ERROR).
inline constexpr std::int64_t kSocketError = -1;

/// The socket options that winSocket sets.
enum class sockOpt { recvTimeout, sendTimeout, noDelay };

/// The codes of a platform's socket calls that the door tells apart: the one
/// list of them for each platform.
struct sockCodes {
  /// Interrupted, would block, in progress: pause and call again.
  std::array<std::uint32_t, 3> Passing;
  /// A receive that ran into its time-out.
  std::uint32_t TimedOut;
  /// The connection is gone: reset, aborted, not connected, not a socket;
  /// unused places are 0.
  std::array<std::uint32_t, 6> Gone;
};

/// WSAEINTR, WSAEWOULDBLOCK, WSAEINPROGRESS; WSAETIMEDOUT; WSAENOTSOCK,
/// WSAECONNABORTED, WSAECONNRESET, WSAENOTCONN.
sockCodes winsockCodes();
/// The running platform's codes: winsockCodes() on Windows; EINTR,
/// EAGAIN/EWOULDBLOCK, EINPROGRESS; ETIMEDOUT; ENOTSOCK, ECONNABORTED,
/// ECONNRESET, ENOTCONN, EBADF and EPIPE on POSIX.
const sockCodes& nativeSockCodes();

/// How a system error code of a socket (or any stream) read is taken: passing
/// (read again), the connection is gone, or other.
enum class sockErrClass { other, passing, gone };
sockErrClass classifySockErr(const sockCodes& codes, int code);
/// The same with the running platform's codes.
sockErrClass classifySockErr(int code);

/// The seam under winSocket: the socket calls of a platform (or a script).
class sockSys {
 public:
  virtual ~sockSys() = default;
  /// Takes an inherited handle for use by this process and returns the handle
  /// the calls run on (the same one, or a process-local descriptor of the
  /// same connection); an error when it names no usable socket.
  virtual std::expected<std::uintptr_t, Error> adopt(std::uintptr_t handle) = 0;
  /// recv(h, buf, len, 0): a count, 0 at the end of the stream, or kSocketError.
  virtual sockCall recv(std::uintptr_t h, std::span<char> buf) = 0;
  /// send(h, data, len, 0): a count, or kSocketError.
  virtual sockCall send(std::uintptr_t h, std::span<const char> data) = 0;
  /// ioctlsocket(h, FIONBIO, mode): 0 on success.
  virtual sockCall ioctlNonBlocking(std::uintptr_t h, std::uint32_t mode) = 0;
  /// setsockopt with a 4-byte integer value: 0 on success. The time-outs are
  /// milliseconds per later call, 0 meaning none.
  virtual sockCall setsockopt(std::uintptr_t h, sockOpt opt, std::int32_t value) = 0;
  /// ioctlsocket(h, FIONREAD): the bytes ready to be received, or
  /// kSocketError; 0 unless a platform says more.
  virtual sockCall bytesReady(std::uintptr_t h);
  /// WSAGetLastError(), or errno.
  virtual std::uint32_t wsaGetLastError() = 0;
  virtual const sockCodes& codes() = 0;
  /// The steady clock and a real pause, unless a test supplies its own.
  virtual deadlineTime now();
  virtual void sleep(std::chrono::milliseconds d);
};

/// The platform's real socket calls.
std::unique_ptr<sockSys> nativeSockSys();

/// True for the handles that name no socket: 0, all bits set, and 4294967295
/// (INVALID_SOCKET as a 32-bit BBS writes it).
bool invalidSocketHandle(std::uintptr_t handle);

/// The code of a failed call: its own last error when not 0, else
/// wsaGetLastError().
std::uint32_t lastSockErr(sockSys& sys, const sockCall& call);

/// ioctlsocket FIONBIO with 1 when enabled, else 0; an error carrying the
/// system code when the call fails.
Error setNonBlocking(sockSys& sys, std::uintptr_t h, bool enabled);

/// Sets a time-out from a deadline: 0 for the zero time or a time already
/// passed, else the whole milliseconds until t (at least 1, at most INT32_MAX).
Error setSockTimeo(sockSys& sys, std::uintptr_t h, sockOpt opt, deadlineTime t);

/// The connection over an inherited socket handle. Reads and writes retry the
/// passing codes with 20 ms pauses for as long as they come; a receive
/// time-out is osTimeoutError(), a send time-out a plain system error.
class winSocket final : public connection {
 public:
  winSocket(std::uintptr_t h, std::unique_ptr<sockSys> sys) : h_(h), sys_(std::move(sys)) {}

  /// Does nothing: the handle stays open and usable, it belongs to the BBS.
  Error Close() override;
  std::string LocalAddr() override { return {}; }
  ioResult Read(std::span<char> buf) override;
  std::string RemoteAddr() override { return {}; }
  Error SetDeadline(deadlineTime t) override;
  Error SetReadDeadline(deadlineTime t) override;
  Error SetWriteDeadline(deadlineTime t) override;
  /// Sends all of data; a send that takes nothing ends with "short write".
  ioResult Write(std::span<const char> data) override;
  /// Takes the bytes the socket has ready as typed ahead; later reads give
  /// them apart from what follows them.
  void markTypedAhead() override;
  bool typedAhead() const override { return lastTypedAhead_; }

 private:
  bool passing(std::uint32_t code);
  void pause();

  std::uintptr_t h_;
  std::unique_ptr<sockSys> sys_;
  std::size_t typedAheadLeft_ = 0;  // typed-ahead bytes not read yet
  bool lastTypedAhead_ = false;
};

/// connFromHandle over the given calls: refuses invalid handles, adopts the
/// handle, makes it blocking and turns on TCP_NODELAY (both outcomes ignored).
std::expected<std::unique_ptr<connection>, Error> connFromHandle(std::uintptr_t handle,
                                                                 std::unique_ptr<sockSys> sys);

}  // namespace drovlin
