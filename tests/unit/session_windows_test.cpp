#include <gtest/gtest.h>

#include "socket.h"

namespace drovlin {
namespace {

TEST(ClassifySockErr, WinsockCodes) {
  const struct {
    int code;
    sockErrClass want;
  } cases[] = {
      {10004, sockErrClass::passing},  // WSAEINTR
      {10035, sockErrClass::passing},  // WSAEWOULDBLOCK
      {10036, sockErrClass::passing},  // WSAEINPROGRESS
      {10038, sockErrClass::gone},     // WSAENOTSOCK
      {10053, sockErrClass::gone},     // WSAECONNABORTED
      {10054, sockErrClass::gone},     // WSAECONNRESET
      {10057, sockErrClass::gone},     // WSAENOTCONN
      {10060, sockErrClass::other},    // WSAETIMEDOUT
      {10058, sockErrClass::other},    // WSAESHUTDOWN
      {4, sockErrClass::other},        // EINTR's number is no Winsock code
      {6, sockErrClass::other},        // ERROR_INVALID_HANDLE
      {109, sockErrClass::other},      // ERROR_BROKEN_PIPE
      {0, sockErrClass::other},
  };
  for (const auto& c : cases) EXPECT_EQ(classifySockErr(c.code), c.want) << c.code;
}

}  // namespace
}  // namespace drovlin
