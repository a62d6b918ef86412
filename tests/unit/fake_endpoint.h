// Fake endpoints on loopback ports for the tests of the platform's store
// transport: each answers as a faulty store or a hostile host would.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "http.h"

namespace drovlin::store::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// An endpoint on a loopback port that hands each connection it accepts, in
// turn, to the test's handler (with the connection's number from 0) on a
// thread of its own.
class fakeEndpoint {
 public:
  using handler = std::function<void(tcp::socket&, int connection)>;

  explicit fakeEndpoint(handler h)
      : handler_(std::move(h)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }

  ~fakeEndpoint() {
    // A connection of its own wakes the accept.
    stop_ = true;
    boost::system::error_code ec;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }

  int port() const { return acceptor_.local_endpoint().port(); }
  int connections() const { return connections_; }

  Endpoint endpoint() const {
    Endpoint e;
    e.Host = "127.0.0.1";
    e.Port = port();
    e.TLS = false;
    return e;
  }

 private:
  void serve() {
    for (int n = 0;; ++n) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stop_) return;
      ++connections_;
      handler_(s, n);
    }
  }

  handler handler_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> connections_ = 0;
  std::thread thread_;
};

// Reads one request, its body included; "" when the connection ends first.
inline std::string readRequest(tcp::socket& s) {
  std::string in;
  boost::system::error_code ec;
  const std::size_t head = asio::read_until(s, asio::dynamic_buffer(in), "\r\n\r\n", ec);
  if (ec) return "";
  std::size_t length = 0;
  const std::size_t at = in.find("Content-Length: ");
  if (at != std::string::npos && at < head) length = std::stoul(in.substr(at + 16));
  if (in.size() < head + length)
    asio::read(s, asio::dynamic_buffer(in), asio::transfer_exactly(head + length - in.size()), ec);
  return ec ? "" : in;
}

inline void send(tcp::socket& s, std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(s, asio::buffer(bytes), ec);
}

// Waits until the client closes the connection (or sends more), for 5 s at
// most: a client that waits longer than that sees the connection closed.
inline void waitForClose(tcp::socket& s) {
  boost::system::error_code ec;
  s.non_blocking(true, ec);
  const auto stop = std::chrono::steady_clock::now() + 5s;
  while (!ec && std::chrono::steady_clock::now() < stop) {
    char c;
    (void)s.read_some(asio::buffer(&c, 1), ec);
    if (ec == asio::error::would_block) {
      ec = {};
      std::this_thread::sleep_for(10ms);
    }
  }
}

// An answer after which the endpoint closes the connection.
inline constexpr std::string_view okAnswer =
    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

/// A transport to the endpoint; none (and a failure reported) when it
/// cannot be opened.
std::unique_ptr<transport> open(const fakeEndpoint& e, Timeouts t = {});

inline HttpRequest get(std::string target = "/bucket/key") {
  return {"GET", std::move(target), {{"Host", "127.0.0.1"}}, {}};
}

// The answer to a GET from an endpoint that sends `first`, then a byte
// every 10 ms for 20 s (then closes), through a transport whose low-speed
// limit has a window of 200 ms and whose idle time-out, 60 s, is no bound
// before the endpoint's end.
std::expected<HttpResponse, Error> trickledAnswer(std::string_view first);

}  // namespace drovlin::store::testing
