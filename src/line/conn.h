// The connection contract: a stream connection to the caller that is also a
// session and takes deadlines, and the error of a receive that timed out.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "error.h"
#include "session.h"

namespace drovlin {

/// A stream connection. A deadline is a point in time after which a read (or a
/// write) fails; the zero deadlineTime{} means none.
class connection : public session {
 public:
  /// A door socket: the caller's keys come with telnet commands between them.
  bool carriesTelnet() const override { return true; }
  /// Sets the read and the write deadline to t; when the read deadline fails,
  /// the write deadline is left as it was.
  virtual Error SetDeadline(deadlineTime t) = 0;
  /// Limits each later read to the time from now until t.
  Error SetReadDeadline(deadlineTime t) override = 0;
  /// Limits each later write to the time from now until t.
  Error SetWriteDeadline(deadlineTime t) override = 0;
  /// The local and the peer address as text; empty when not known.
  virtual std::string LocalAddr() = 0;
  virtual std::string RemoteAddr() = 0;
};

/// The error of a receive that ran into its time-out: "i/o timeout", which
/// reports itself as a time-out (isTimeout()).
inline Error osTimeoutError() { return Error::timeout(); }

/// Wraps a connected stream socket that this process inherited (a SOCKET on
/// Windows, a file descriptor on POSIX). The handle stays the owner's: Close
/// never closes or shuts it down. "invalid socket handle" for 0 and the
/// all-bits-set values (4294967295 included); on POSIX a descriptor that is no
/// open socket gives the system's error (ENOTSOCK, EBADF).
std::expected<std::unique_ptr<connection>, Error> connFromHandle(std::uintptr_t handle);

}  // namespace drovlin
