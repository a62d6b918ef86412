/*
 * Sorts errno values into passing, gone and other; EWOULDBLOCK has its own case just where it
 * differs from EAGAIN, since duplicate case labels do not compile.
 */
#include <errno.h>

#include "session.h"

namespace drovlin {

sockErrClass classifySockErr(int code) {
  switch (code) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
      return sockErrClass::passing;
    case ENOTSOCK:
    case ECONNABORTED:
    case ECONNRESET:
    case ENOTCONN:
    case EBADF:
    case EPIPE:
      return sockErrClass::gone;
    default:
      return sockErrClass::other;
  }
}

}  // namespace drovlin
