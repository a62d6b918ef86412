// HTTP/1.1 to the store, over TCP or TLS: Boost.Beast with OpenSSL's libssl
// on Linux (http_posix.cpp), WinHTTP on Windows (http_windows.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "config.h"
#include "error.h"
#include "sigv4.h"

namespace drovlin::store {

struct HttpRequest {
  std::string Method;
  /// The path and query as sent ("/bucket/key?uploads=").
  std::string Target;
  /// Every header but Content-Length, which the transport adds from Body.
  fieldList Headers;
  std::span<const char> Body;
};

struct HttpResponse {
  int Status = 0;
  fieldList Headers;
  std::string Body;
  /// The header's value (names compared without case); "" when absent.
  std::string header(std::string_view name) const;
};

struct Timeouts {
  /// Name resolution, the connection and the TLS handshake together.
  std::chrono::milliseconds Connect{10'000};
  /// Longest wait for the next bytes to go out or come in.
  std::chrono::milliseconds Idle{30'000};
  /// The low-speed limit: a request and its answer that move fewer than
  /// LowSpeed bytes a second, on average over a window of LowSpeedTime, fail
  /// as a time-out, so that an answer trickled a byte at a time cannot hold
  /// the door for longer than the window and the idle time-out together.
  std::int64_t LowSpeed = 1024;
  std::chrono::milliseconds LowSpeedTime{30'000};
  /// When the store's work must end (the caller's time left): no wait goes
  /// past it, and a request after it fails as a time-out.
  std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
  /// The longest of `wait` that ends by the deadline, from now; 0 when it
  /// has passed.
  std::chrono::milliseconds capped(std::chrono::milliseconds wait) const;
};

/// The low-speed limit over one request and its answer, in windows of
/// LowSpeedTime, each of which must see LowSpeed bytes a second moved; the
/// bytes are counted by the transport as they move.
class lowSpeedWindow {
 public:
  using clock = std::chrono::steady_clock;
  explicit lowSpeedWindow(const Timeouts& timeouts);
  /// Starts the first window at now, with `moved` bytes counted before it.
  void start(clock::time_point now, std::uint64_t moved);
  /// Whether a window that has ended by now saw fewer bytes than the limit;
  /// when it saw enough, the next window starts at now.
  bool tooSlow(clock::time_point now, std::uint64_t moved);
  /// When the current window ends; clock::time_point::max() with no limit.
  clock::time_point end() const { return end_; }
  /// The time-out a transfer under the limit fails with.
  Error error(const std::string& what) const;

 private:
  std::uint64_t bytes_ = 0;
  std::chrono::milliseconds length_;
  clock::time_point end_ = clock::time_point::max();
  std::uint64_t movedBefore_ = 0;
};

/// One connection to the store, opened on the first request, kept while the
/// store keeps it alive and opened again when it is gone.
class transport {
 public:
  virtual ~transport() = default;
  /// Sends the request and reads the whole answer. A failure of the
  /// connection or a time-out is an error whose cause is a system code or a
  /// time-out (worth another attempt); a certificate the client does not
  /// trust is a plain error (not worth one).
  virtual std::expected<HttpResponse, Error> roundTrip(const HttpRequest& request) = 0;
};

/// A transport to the endpoint. caBundle, when not empty, is a PEM file of
/// the CA certificates to trust instead of the system's.
std::expected<std::unique_ptr<transport>, Error> openTransport(const Endpoint& server,
                                                               const std::string& caBundle,
                                                               Timeouts timeouts);

/// The fields of an answer's header block as WinHTTP gives it whole: the
/// status line, then "Name: value" lines, each ending in CR LF. A line
/// without a colon is passed over; blanks after the colon are no part of the
/// value.
fieldList headerFields(std::string_view block);

/// The Host header for the endpoint: the host, and the port when it is not
/// the scheme's default.
std::string hostHeader(const Endpoint& server);

}  // namespace drovlin::store
