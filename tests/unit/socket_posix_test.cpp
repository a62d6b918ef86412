#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "conn.h"
#include "loopback.h"
#include "process.h"

namespace drovlin {

namespace testing {

std::expected<loopbackPair, std::string> makeLoopbackPair() {
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  auto fail = [&](const char* what) {
    std::string msg = std::string(what) + ": " + std::strerror(errno);
    ::close(l);
    return std::unexpected(msg);
  };
  if (::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
  if (::listen(l, 1) != 0) return fail("listen");
  if (::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail("getsockname");
  int a = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (a < 0) return fail("socket");
  if (::connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(a);
    return fail("connect");
  }
  int b = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  if (b < 0) {
    ::close(a);
    return fail("accept");
  }
  ::close(l);
  return loopbackPair{static_cast<std::uintptr_t>(a), static_cast<std::uintptr_t>(b)};
}

void closeTestSocket(std::uintptr_t h) { ::close(static_cast<int>(h)); }

}  // namespace testing

namespace {

// A descriptor that is open but no socket, one that is not open, and one out
// of range for a descriptor are refused before any use.
TEST(ConnFromHandlePosix, RefusesWhatIsNoSocket) {
  auto pipe = makePipe();
  ASSERT_TRUE(pipe.has_value()) << pipe.error().text();
  auto notSock = connFromHandle(pipe->ReadEnd);
  ASSERT_FALSE(notSock.has_value());
  EXPECT_EQ(notSock.error().sysCode(), ENOTSOCK) << notSock.error().text();

  const std::uintptr_t closedFd = pipe->WriteEnd;
  closeStream(pipe->WriteEnd);
  closeStream(pipe->ReadEnd);
  auto notOpen = connFromHandle(closedFd);
  ASSERT_FALSE(notOpen.has_value());
  EXPECT_EQ(notOpen.error().sysCode(), EBADF) << notOpen.error().text();

  auto outOfRange = connFromHandle(std::uintptr_t{1} << 40);
  ASSERT_FALSE(outOfRange.has_value());
  EXPECT_EQ(outOfRange.error().text(), "invalid socket handle");
}

// A write to a connection whose peer has gone fails with an error instead of
// raising SIGPIPE (which would end the test program).
TEST(ConnFromHandlePosix, WriteToClosedPeerFailsWithoutSignal) {
  auto pair = testing::makeLoopbackPair();
  ASSERT_TRUE(pair.has_value()) << pair.error();
  auto conn = connFromHandle(pair->A);
  ASSERT_TRUE(conn.has_value()) << conn.error().text();
  testing::closeTestSocket(pair->B);
  const std::string chunk(64 * 1024, 'x');
  Error err;
  for (int i = 0; i < 100 && !err; ++i) err = (*conn)->Write(chunk).Err;
  EXPECT_TRUE(err.sysCode() == EPIPE || err.sysCode() == ECONNRESET) << err.text();
  testing::closeTestSocket(pair->A);
}

}  // namespace
}  // namespace drovlin
