// HTTP/1.1 to the store, over TCP or TLS: Boost.Beast with OpenSSL's libssl
// on Linux (http_posix.cpp), WinHTTP on Windows (http_windows.cpp).
#pragma once

#include <chrono>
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
