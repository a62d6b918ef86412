/*
 * Pairs an errno value with the C library's text for it.
 */
#include <cstring>

#include "error.h"

namespace drovlin {

Error sysError(int code) { return Error::sys(code, std::strerror(code)); }

}  // namespace drovlin
