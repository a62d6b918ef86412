#include <errno.h>
#include <gtest/gtest.h>

#include "socket.h"

namespace drovlin {
namespace {

TEST(ClassifySockErr, PosixCodes) {
  const struct {
    int code;
    sockErrClass want;
  } cases[] = {
      {EINTR, sockErrClass::passing},       {EAGAIN, sockErrClass::passing},
      {EWOULDBLOCK, sockErrClass::passing}, {EINPROGRESS, sockErrClass::passing},
      {ENOTSOCK, sockErrClass::gone},       {ECONNABORTED, sockErrClass::gone},
      {ECONNRESET, sockErrClass::gone},     {ENOTCONN, sockErrClass::gone},
      {EBADF, sockErrClass::gone},          {EPIPE, sockErrClass::gone},
      {ETIMEDOUT, sockErrClass::other},     {EIO, sockErrClass::other},
      {ENETDOWN, sockErrClass::other},      {0, sockErrClass::other},
  };
  for (const auto& c : cases) EXPECT_EQ(classifySockErr(c.code), c.want) << c.code;
}

}  // namespace
}  // namespace drovlin
