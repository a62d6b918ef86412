/*
 * Sorts Winsock error codes into passing ones, those that mean the connection is gone, and other
 * for the rest.
 */
#include "session.h"
#include "win32.h"

namespace drovlin {

sockErrClass classifySockErr(int code) {
  switch (code) {
    case WSAEINTR:
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS:
      return sockErrClass::passing;
    case WSAENOTSOCK:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAENOTCONN:
      return sockErrClass::gone;
    default:
      return sockErrClass::other;
  }
}

}  // namespace drovlin
