// HTTP/1.1 over TCP or TLS with Boost.Beast and OpenSSL's libssl. Every step
// is an asynchronous operation run to its end on the transport's own
// io_context, under a deadline: the connect time-out for resolving,
// connecting and the TLS handshake, the idle time-out for each read and
// write of a piece; and a request with its answer under the low-speed
// limit, counted in the bytes the socket moves.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>
#include <stdexcept>

#include "http.h"

namespace drovlin::store {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Answers are small XML documents; an object is never read back.
constexpr std::uint64_t maxBody = 16u << 20;

Error netError(std::string_view what, const boost::system::error_code& ec) {
  if (ec == beast::error::timeout || ec == asio::error::timed_out)
    return Error::timeout(std::string(what) + ": i/o timeout");
  if (ec.category() == asio::error::get_ssl_category() ||
      ec.category() == asio::ssl::error::get_stream_category()) {
    // A certificate that is not trusted or a handshake that fails is no
    // passing fault.
    if (ec == asio::ssl::error::stream_truncated)
      return Error::sys(ECONNRESET, std::string(what) + ": the connection was cut");
    return Error::msg(std::string(what) + ": " + ec.message());
  }
  if (ec == http::error::end_of_stream || ec == asio::error::eof ||
      ec == http::error::partial_message)
    return Error::sys(ECONNRESET, std::string(what) + ": the connection was closed");
  if (ec.category() == asio::error::get_system_category())
    return Error::sys(ec.value(), std::string(what) + ": " + ec.message());
  if (ec.category() == http::make_error_code(http::error::bad_version).category())
    return Error::msg(std::string(what) + ": " + ec.message());
  return Error::sys(ec.value() != 0 ? ec.value() : EIO, std::string(what) + ": " + ec.message());
}

// The bytes a stream moves, both ways, counted as Beast's rate policy
// (never a limit).
class byteCounter {
 public:
  std::uint64_t moved() const { return moved_; }

 private:
  friend class beast::rate_policy_access;
  static std::size_t available_read_bytes() { return std::numeric_limits<std::size_t>::max(); }
  static std::size_t available_write_bytes() { return std::numeric_limits<std::size_t>::max(); }
  void transfer_read_bytes(std::size_t n) { moved_ += n; }
  void transfer_write_bytes(std::size_t n) { moved_ += n; }
  static void on_timer() {}

  std::uint64_t moved_ = 0;
};

using tcpStream = beast::basic_stream<tcp, asio::any_io_executor, byteCounter>;

bool isIPAddress(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

class beastTransport final : public transport {
 public:
  beastTransport(const Endpoint& server, Timeouts timeouts)
      : server_(server),
        host_(server.Host.starts_with('[') ? server.Host.substr(1, server.Host.size() - 2)
                                           : server.Host),
        timeouts_(timeouts),
        tls_(asio::ssl::context::tls_client),
        window_(timeouts) {}

  Error setUp(const std::string& caBundle) {
    if (!server_.TLS) return {};
    boost::system::error_code ec;
    tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1,
                     ec);
    if (!ec) tls_.set_verify_mode(asio::ssl::verify_peer, ec);
    if (ec) return netError("TLS", ec);
    if (!caBundle.empty()) {
      tls_.load_verify_file(caBundle, ec);
      if (ec) return Error::msg("the CA bundle " + caBundle + ": " + ec.message());
    } else {
      // The system's CA paths, or those SSL_CERT_FILE and SSL_CERT_DIR name.
      tls_.set_default_verify_paths(ec);
      if (ec) return netError("the system's CA certificates", ec);
    }
    return {};
  }

  // No exception of the libraries leaves: Beast throws, for one, on a
  // header field of 64 KiB or more.
  std::expected<HttpResponse, Error> roundTrip(const HttpRequest& request) override {
    try {
      return connectAndExchange(request);
    } catch (const std::exception& e) {
      // An operation may be left in the io_context with its handler's state
      // gone: the context goes with the connection.
      close();
      io_.emplace();
      const std::string where = request.Method + " " + server_.Host;
      if (dynamic_cast<const std::length_error*>(&e) != nullptr)
        return std::unexpected(Error::msg(where + ": a header field is too long to send"));
      return std::unexpected(Error::msg(where + ": " + e.what()));
    }
  }

 private:
  std::expected<HttpResponse, Error> connectAndExchange(const HttpRequest& request) {
    if (timeouts_.capped(timeouts_.Idle).count() == 0)
      return std::unexpected(
          Error::timeout(request.Method + " " + server_.Host + ": i/o timeout (no time is left)"));
    if (!connected()) {
      if (Error err = connect()) {
        close();
        return std::unexpected(err);
      }
    }
    auto response = exchange(request);
    if (!response || !keepAlive_) close();
    return response;
  }

  bool connected() const { return plain_.has_value() || secure_.has_value(); }

  tcpStream& lowest() { return secure_ ? beast::get_lowest_layer(*secure_) : *plain_; }

  // The bytes read ahead of an answer go with the connection they came on.
  void close() {
    secure_.reset();
    plain_.reset();
    buffer_.clear();
    io_->restart();
  }

  // Runs the io_context until the operation started before has ended.
  void run() {
    io_->restart();
    io_->run();
  }

  // run, but a window of the low-speed limit that ends with too few bytes
  // moved closes the connection, and slow_ says why the operation failed.
  void runUnderLimit() {
    if (window_.end() == lowSpeedWindow::clock::time_point::max()) return run();
    io_->restart();
    while (!io_->stopped()) {
      io_->run_one_until(window_.end());
      if (io_->stopped() || !window_.tooSlow(lowSpeedWindow::clock::now(), moved())) continue;
      slow_ = true;
      lowest().close();
      io_->run();
    }
  }

  std::uint64_t moved() { return lowest().rate_policy().moved(); }

  // A failed step's error: the low-speed limit's as a time-out.
  Error stepError(const std::string& what, const boost::system::error_code& ec) const {
    if (slow_) return window_.error(what);
    return netError(what, ec);
  }

  Error connect() {
    const std::string where = server_.Host + ":" + std::to_string(server_.Port);
    const auto deadline = std::chrono::steady_clock::now() + timeouts_.capped(timeouts_.Connect);
    tcp::resolver resolver(*io_);
    boost::system::error_code ec;
    tcp::resolver::results_type endpoints;
    // The resolver cannot take a deadline; the wait for it is bounded by a
    // timer that cancels it.
    asio::steady_timer timer(*io_, deadline);
    bool resolved = false;
    timer.async_wait([&](const boost::system::error_code& e) {
      if (!e && !resolved) resolver.cancel();
    });
    resolver.async_resolve(host_, std::to_string(server_.Port),
                           [&](const boost::system::error_code& e, tcp::resolver::results_type r) {
                             resolved = true;
                             ec = e;
                             endpoints = std::move(r);
                             timer.cancel();
                           });
    run();
    if (ec == asio::error::operation_aborted)
      return Error::timeout("resolve " + server_.Host + ": i/o timeout");
    if (ec) return netError("resolve " + server_.Host, ec);

    plain_.emplace(*io_);
    plain_->expires_at(deadline);
    plain_->async_connect(
        endpoints, [&](const boost::system::error_code& e, const tcp::endpoint&) { ec = e; });
    run();
    if (ec) return netError("connect " + where, ec);
    plain_->socket().set_option(tcp::no_delay(true), ec);
    if (!server_.TLS) return {};

    secure_.emplace(std::move(*plain_), tls_);
    plain_.reset();
    SSL* ssl = secure_->native_handle();
    if (isIPAddress(host_)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host_.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, host_.c_str());
      SSL_set1_host(ssl, host_.c_str());
    }
    lowest().expires_at(deadline);
    secure_->async_handshake(asio::ssl::stream_base::client,
                             [&](const boost::system::error_code& e) { ec = e; });
    run();
    if (ec) {
      const long verify = SSL_get_verify_result(ssl);
      if (verify != X509_V_OK)
        return Error::msg("TLS with " + where + ": the certificate is not trusted: " +
                          X509_verify_cert_error_string(verify));
      return netError("TLS with " + where, ec);
    }
    return {};
  }

  template <class Op>
  void step(Op&& op) {
    lowest().expires_after(timeouts_.capped(timeouts_.Idle));
    if (secure_) {
      op(*secure_);
    } else {
      op(*plain_);
    }
    runUnderLimit();
  }

  std::expected<HttpResponse, Error> exchange(const HttpRequest& r) {
    http::request<http::span_body<const char>> req;
    req.method_string(r.Method);
    req.target(r.Target);
    req.version(11);
    for (const auto& [name, value] : r.Headers) req.set(name, value);
    req.body() = r.Body;
    req.prepare_payload();
    if (r.Body.empty() && r.Method != "GET" && r.Method != "HEAD" && r.Method != "DELETE")
      req.content_length(0);

    slow_ = false;
    window_.start(lowSpeedWindow::clock::now(), moved());
    boost::system::error_code ec;
    http::request_serializer<http::span_body<const char>> out(req);
    while (!ec && !out.is_done())
      step([&](auto& s) {
        http::async_write_some(s, out,
                               [&](const boost::system::error_code& e, std::size_t) { ec = e; });
      });
    if (ec) return std::unexpected(stepError("send " + r.Method + " " + server_.Host, ec));

    http::response_parser<http::string_body> in;
    in.body_limit(maxBody);
    if (r.Method == "HEAD") in.skip(true);
    while (!ec && !in.is_done())
      step([&](auto& s) {
        http::async_read_some(s, buffer_, in,
                              [&](const boost::system::error_code& e, std::size_t) { ec = e; });
      });
    if (ec) return std::unexpected(stepError("receive " + r.Method + " " + server_.Host, ec));
    auto& msg = in.get();
    HttpResponse response;
    response.Status = static_cast<int>(msg.result_int());
    for (const auto& field : msg)
      response.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    response.Body = std::move(msg.body());
    keepAlive_ = msg.keep_alive();
    return response;
  }

  Endpoint server_;
  std::string host_;
  Timeouts timeouts_;
  std::optional<asio::io_context> io_{std::in_place};
  asio::ssl::context tls_;
  std::optional<tcpStream> plain_;
  std::optional<beast::ssl_stream<tcpStream>> secure_;
  beast::flat_buffer buffer_;
  bool keepAlive_ = false;
  // The low-speed limit of the request on its way; whether its last step
  // failed on the limit.
  lowSpeedWindow window_;
  bool slow_ = false;
};

}  // namespace

std::expected<std::unique_ptr<transport>, Error> openTransport(const Endpoint& server,
                                                               const std::string& caBundle,
                                                               Timeouts timeouts) {
  // The built-in implementation only, as for the digests: no configuration
  // file loads a module into a program that is linked statically.
  if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1)
    return std::unexpected(Error::msg("TLS: the library cannot be started"));
  try {
    auto t = std::make_unique<beastTransport>(server, timeouts);
    if (Error err = t->setUp(caBundle)) return std::unexpected(err);
    return t;
  } catch (const std::exception& e) {
    return std::unexpected(Error::msg(std::string("TLS: ") + e.what()));
  }
}

}  // namespace drovlin::store
