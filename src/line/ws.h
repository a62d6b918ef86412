// The WebSocket framing session: the door's socket after a web gateway has
// completed the HTTP upgrade with the caller's web terminal. The door takes
// the server's role on it: every Write leaves as one binary message, Read
// hands out the payloads of the caller's text and binary messages.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "conn.h"
#include "error.h"
#include "session.h"

namespace drovlin {

/// Wraps a connection and swallows everything written to it up to and
/// including the first blank line ("\r\n\r\n"), found across any number of
/// writes; bytes after it are passed on, and so is every later write. All
/// other operations go to the wrapped connection unchanged.
class discardHandshakeConn final : public connection {
 public:
  explicit discardHandshakeConn(connection& wrapped) : c_(&wrapped) {}

  /// Always reports the whole count while swallowing; an error of passing on
  /// the bytes after the blank line comes with the whole count as well.
  ioResult Write(std::span<const char> data) override;
  ioResult Read(std::span<char> buf) override { return c_->Read(buf); }
  Error Close() override { return c_->Close(); }
  Error SetDeadline(deadlineTime t) override { return c_->SetDeadline(t); }
  Error SetReadDeadline(deadlineTime t) override { return c_->SetReadDeadline(t); }
  Error SetWriteDeadline(deadlineTime t) override { return c_->SetWriteDeadline(t); }
  std::string LocalAddr() override { return c_->LocalAddr(); }
  std::string RemoteAddr() override { return c_->RemoteAddr(); }

  /// True once the blank line has passed.
  bool discarded() const { return discarded_; }

 private:
  connection* c_;
  std::string buf_;  // written while swallowing; empty once discarded_
  bool discarded_ = false;
};

/// Hands the socket to the WebSocket library for the upgrade: the library
/// takes the connection Hijack gives as its transport for good.
class wsHijacker {
 public:
  explicit wsHijacker(connection& c) : Conn(c) {}
  /// A new discardHandshakeConn over Conn; nothing is read from Conn.
  std::unique_ptr<discardHandshakeConn> Hijack() {
    return std::make_unique<discardHandshakeConn>(Conn);
  }

  connection& Conn;
};

/// The library's WebSocket connection in the server role (opaque here).
class wsConn;
struct wsConnDeleter {
  void operator()(wsConn* c) const;
};
using wsConnPtr = std::unique_ptr<wsConn, wsConnDeleter>;

/// Largest message the caller may send; a longer one fails the connection.
inline constexpr std::size_t kMaxWSMessage = 1 << 20;

/// Runs the server side of the upgrade in memory over conn: a GET request for
/// "/bbs" with Upgrade, Connection, Sec-WebSocket-Version and -Key (and Host)
/// is accepted, the library's 101 reply goes into a discardHandshakeConn and
/// never reaches the caller. Clears conn's deadlines once and does no other
/// I/O on it. Errors: "websocket wrap: <cause>"; conn is not closed.
std::expected<wsConnPtr, Error> wrapWebSocket(connection& conn);

/// The session over WebSocket framing. Reads take the read deadline on the
/// socket; the escape wait reads the unmasked payloads through Read.
class wsSession final : public session {
 public:
  wsSession(std::unique_ptr<connection> raw, wsConnPtr ws);
  ~wsSession() override;

  /// Closes raw (which leaves the BBS's connection open); no close frame.
  Error Close() override;
  /// The next bytes of the caller's text and binary messages; a Read never
  /// mixes two messages, empty messages are skipped, pings are answered.
  /// A close frame or a failed WebSocket connection is the end of the input
  /// (isEOF), a socket error comes back as the socket gave it.
  ioResult Read(std::span<char> buf) override;
  /// Sends data as exactly one binary message; no bytes send nothing.
  ioResult Write(std::span<const char> data) override;
  /// Sets the socket's read deadline.
  Error SetReadDeadline(deadlineTime t) override;
  /// Sets the socket's write deadline; never fails.
  Error SetWriteDeadline(deadlineTime t) override;
  /// Marks the bytes the socket has ready as typed ahead: a message that
  /// arrived whole among them is read as typed ahead.
  void markTypedAhead() override { raw_->markTypedAhead(); }
  bool typedAhead() const override { return bufTypedAhead_; }

 private:
  std::unique_ptr<connection> raw_;
  wsConnPtr ws_;
  std::mutex mu_;                 // serialises Write
  deadlineTime writeDeadline_{};  // applied before each message written; guarded by mu_
  std::string buf_;               // what Read has not yet handed out of the last message
  bool bufTypedAhead_ = false;    // buf_'s message arrived whole before the mark
};

/// wrapWebSocket over conn, then a wsSession that owns conn; the wrap's error
/// unchanged.
std::expected<std::unique_ptr<wsSession>, Error> newWSSession(std::unique_ptr<connection> conn);

}  // namespace drovlin
