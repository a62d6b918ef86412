/*
 * Fills a buffer of the wanted size from getrandom.
 */
#include <sys/random.h>

#include <cerrno>

#include "random.h"

namespace drovlin {

std::expected<std::vector<std::uint8_t>, Error> secureRandomBytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::getrandom(out.data() + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sysError(errno).wrap("getrandom"));
    }
    // One call may deliver fewer bytes than asked, so the loop resumes after those it has.
    got += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace drovlin
