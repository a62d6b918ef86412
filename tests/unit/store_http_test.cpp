// The platform's transport (Boost.Beast on Linux, WinHTTP on Windows)
// against fake endpoints on loopback ports that answer as a faulty store or
// a hostile host would.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fake_endpoint.h"
#include "http.h"

namespace drovlin::store {
namespace {

using namespace testing;
using namespace std::chrono_literals;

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

// A body trickled far under the low-speed limit ends long before the idle
// time-out or the endpoint's own end (a close, which would fail as a reset).
TEST(StoreTransport, ABodyTrickledUnderTheLowSpeedLimitFailsAsATimeOut) {
  auto answer = trickledAnswer("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().isTimeout()) << answer.error().text();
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
      } else {
        waitForClose(s);
      }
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

// The caller's time left ends a wait the idle time-out would let go on, and
// a request after it fails at once; both as time-outs.
TEST(StoreTransport, TheDeadlineEndsEveryWait) {
  fakeEndpoint store([](tcp::socket& s, int) {
    if (readRequest(s).empty()) return;
    waitForClose(s);
  });
  Timeouts t;
  t.Idle = 20s;
  t.Deadline = std::chrono::steady_clock::now() + 200ms;
  auto tr = open(store, t);
  ASSERT_TRUE(tr);
  for (const char* what : {"a wait for the answer", "a request after the deadline"}) {
    SCOPED_TRACE(what);
    auto answer = tr->roundTrip(get());
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().isTimeout()) << answer.error().text();
  }
  EXPECT_EQ(store.connections(), 1);
}

}  // namespace
}  // namespace drovlin::store
