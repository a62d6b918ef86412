// The platform's transport (Boost.Beast on Linux, WinHTTP on Windows)
// against fake endpoints on loopback ports that answer as a faulty store or
// a hostile host would.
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
#include <string>
#include <thread>

#include "http.h"

namespace drovlin::store {
namespace {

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
std::string readRequest(tcp::socket& s) {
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

void send(tcp::socket& s, std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(s, asio::buffer(bytes), ec);
}

// Waits until the client closes the connection (or sends more), for 5 s at
// most: a client that waits longer than that sees the connection closed.
void waitForClose(tcp::socket& s) {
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

constexpr std::string_view okAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::unique_ptr<transport> open(const fakeEndpoint& e, Timeouts t = {}) {
  auto opened = openTransport(e.endpoint(), "", t);
  EXPECT_TRUE(opened) << opened.error().text();
  return opened ? std::move(*opened) : nullptr;
}

HttpRequest get(std::string target = "/bucket/key") {
  return {"GET", std::move(target), {{"Host", "127.0.0.1"}}, {}};
}

TEST(StoreTransport, AnAnswerCutShortIsAResetAndLeavesNothingForTheNext) {
  const struct {
    const char* what;
    std::string_view cut;
  } cases[] = {
      {"in the status line", "HTTP/"},
      {"in a header field", "HTTP/1.1 200 OK\r\nContent-Le"},
      {"in the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakeEndpoint store([&](tcp::socket& s, int n) {
      if (readRequest(s).empty()) return;
      send(s, n == 0 ? c.cut : okAnswer);
      if (n > 0) waitForClose(s);
    });
    auto t = open(store);
    ASSERT_TRUE(t);
    auto cut = t->roundTrip(get());
    ASSERT_FALSE(cut) << "status " << cut->Status << ", body \"" << cut->Body << "\"";
    EXPECT_EQ(cut.error().cause(), Error::Cause::system) << cut.error().text();
    auto next = t->roundTrip(get());
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(next->Status, 200);
    EXPECT_EQ(next->Body, "ok");
  }
}

// Beast keeps a field's size in 16 bits and throws on a longer one.
TEST(StoreTransport, AHeaderFieldOver64KiBIsAnAnswerOrAPlainError) {
  fakeEndpoint store([](tcp::socket& s, int) {
    if (readRequest(s).empty()) return;
    send(s, okAnswer);
    waitForClose(s);
  });
  auto t = open(store);
  ASSERT_TRUE(t);
  HttpRequest r = get();
  r.Headers.emplace_back("X-Amz-Security-Token", std::string(70'000, 't'));
  std::expected<HttpResponse, Error> answer;
  EXPECT_NO_THROW(answer = t->roundTrip(r));
  if (!answer) {
    EXPECT_EQ(answer.error().cause(), Error::Cause::plain) << answer.error().text();
  } else {
    EXPECT_EQ(answer->Status, 200);
  }
}

TEST(StoreTransport, ARedirectIsAnAnswerAndNotFollowed) {
  fakeEndpoint other([](tcp::socket& s, int) {
    if (readRequest(s).empty()) return;
    send(s, okAnswer);
    waitForClose(s);
  });
  const std::string redirect = "HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:" +
                               std::to_string(other.port()) +
                               "/bucket/key\r\nContent-Length: 0\r\n\r\n";
  fakeEndpoint store([&](tcp::socket& s, int) {
    while (!readRequest(s).empty()) send(s, redirect);
  });
  auto t = open(store);
  ASSERT_TRUE(t);
  const std::string body = "the caller's file";
  for (const char* method : {"GET", "PUT"}) {
    SCOPED_TRACE(method);
    HttpRequest r = get();
    r.Method = method;
    if (r.Method == "PUT") r.Body = body;
    auto answer = t->roundTrip(r);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->Status, 307);
  }
  EXPECT_EQ(other.connections(), 0);
}

// A window of 200 ms against a byte every 10 ms: the low-speed limit ends
// the answer long before the idle time-out (10 s) or the endpoint's own end
// (20 s, a close, which would fail as a reset).
TEST(StoreTransport, AnAnswerTrickledUnderTheLowSpeedLimitFailsAsATimeOut) {
  const struct {
    const char* what;
    std::string_view first;
  } cases[] = {
      {"the header", "HTTP/1.1 200 OK\r\n"},
      {"the body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"},
  };
  Timeouts t;
  t.Idle = 10s;
  t.LowSpeed = 1024;
  t.LowSpeedTime = 200ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakeEndpoint store([&](tcp::socket& s, int) {
      if (readRequest(s).empty()) return;
      send(s, c.first);
      const auto stop = std::chrono::steady_clock::now() + 20s;
      boost::system::error_code ec;
      while (!ec && std::chrono::steady_clock::now() < stop) {
        asio::write(s, asio::buffer("X-", 1), ec);
        std::this_thread::sleep_for(10ms);
      }
    });
    auto tr = open(store, t);
    ASSERT_TRUE(tr);
    auto answer = tr->roundTrip(get());
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().isTimeout()) << answer.error().text();
  }
}

// The connect time-out bounds the connection only, the idle time-out each
// wait for bytes: a store that answers after 500 ms is heard with a connect
// time-out of 100 ms, and one that never answers is left after the idle
// time-out, before the endpoint gives up (5 s; a close, which would fail as
// a reset), although the connect time-out is longer.
TEST(StoreTransport, TheIdleTimeOutAndNotTheConnectTimeOutBoundsTheAnswer) {
  const struct {
    const char* what;
    std::chrono::milliseconds connect, idle;
    bool answers;  // after 500 ms, or never
  } cases[] = {
      {"a slow answer, a short connect time-out", 100ms, 20s, true},
      {"no answer, a long connect time-out", 20s, 200ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakeEndpoint store([&](tcp::socket& s, int) {
      if (readRequest(s).empty()) return;
      if (c.answers) {
        std::this_thread::sleep_for(500ms);
        send(s, okAnswer);
      }
      waitForClose(s);
    });
    Timeouts t;
    t.Connect = c.connect;
    t.Idle = c.idle;
    auto tr = open(store, t);
    ASSERT_TRUE(tr);
    auto answer = tr->roundTrip(get());
    if (c.answers) {
      ASSERT_TRUE(answer) << answer.error().text();
      EXPECT_EQ(answer->Status, 200);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().isTimeout()) << answer.error().text();
    }
  }
}

}  // namespace
}  // namespace drovlin::store
