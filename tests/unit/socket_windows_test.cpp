#include <gtest/gtest.h>

#include <cstring>

#include "conn.h"
#include "loopback.h"
#include "win32.h"

namespace drovlin {

namespace testing {

namespace {

// The test's own Winsock calls, bound by name like the program's (the test
// program does not link ws2_32).
struct testWinsock {
  HMODULE dll = LoadLibraryExW(L"ws2_32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);

  template <typename Fn>
  Fn proc(const char* name) const {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
  }

  decltype(&::WSAStartup) startup = proc<decltype(&::WSAStartup)>("WSAStartup");
  decltype(&::socket) socket = proc<decltype(&::socket)>("socket");
  decltype(&::bind) bind = proc<decltype(&::bind)>("bind");
  decltype(&::listen) listen = proc<decltype(&::listen)>("listen");
  decltype(&::getsockname) getsockname = proc<decltype(&::getsockname)>("getsockname");
  decltype(&::connect) connect = proc<decltype(&::connect)>("connect");
  decltype(&::accept) accept = proc<decltype(&::accept)>("accept");
  decltype(&::closesocket) closesocket = proc<decltype(&::closesocket)>("closesocket");
  decltype(&::WSAGetLastError) lastError = proc<decltype(&::WSAGetLastError)>("WSAGetLastError");
};

const testWinsock& ws() {
  static testWinsock w = [] {
    testWinsock t;
    WSADATA data;
    t.startup(MAKEWORD(2, 2), &data);
    return t;
  }();
  return w;
}

}  // namespace

std::expected<loopbackPair, std::string> makeLoopbackPair() {
  const testWinsock& w = ws();
  SOCKET l = w.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (l == INVALID_SOCKET) return std::unexpected("socket: " + std::to_string(w.lastError()));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  const unsigned char loopback[4] = {127, 0, 0, 1};  // network order
  std::memcpy(&addr.sin_addr, loopback, sizeof loopback);
  int len = sizeof addr;
  auto fail = [&](const char* what) {
    std::string msg = std::string(what) + ": " + std::to_string(w.lastError());
    w.closesocket(l);
    return std::unexpected(msg);
  };
  if (w.bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
  if (w.listen(l, 1) != 0) return fail("listen");
  if (w.getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail("getsockname");
  SOCKET a = w.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (a == INVALID_SOCKET) return fail("socket");
  if (w.connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    w.closesocket(a);
    return fail("connect");
  }
  SOCKET b = w.accept(l, nullptr, nullptr);
  if (b == INVALID_SOCKET) {
    w.closesocket(a);
    return fail("accept");
  }
  w.closesocket(l);
  return loopbackPair{static_cast<std::uintptr_t>(a), static_cast<std::uintptr_t>(b)};
}

void closeTestSocket(std::uintptr_t h) { ws().closesocket(static_cast<SOCKET>(h)); }

}  // namespace testing

namespace {

// A handle that names no socket (here a pipe) passes the opener, whose probe
// finds no socket to take over; the first read fails with the system's code
// (WSAENOTSOCK on Windows, WSAEOPNOTSUPP under Wine) instead of hanging.
TEST(ConnFromHandleWindows, HandleThatIsNoSocketFailsOnUse) {
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  auto conn = connFromHandle(reinterpret_cast<std::uintptr_t>(r));
  ASSERT_TRUE(conn.has_value()) << conn.error().text();
  char buf[8];
  ioResult res = (*conn)->Read(buf);
  EXPECT_EQ(res.Count, 0u);
  EXPECT_NE(res.Err.sysCode(), 0) << res.Err.text();
  CloseHandle(r);
  CloseHandle(w);
}

}  // namespace
}  // namespace drovlin
