/*
 * Picks the POSIX rules and reads the working directory with getcwd into a buffer that doubles
 * from 256 bytes until the path fits.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "paths.h"

namespace drovlin::paths {

Rules nativeRules() { return Rules::posix; }

std::expected<std::string, Error> workingDir() {
  std::string buf(256, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return std::unexpected(sysError(errno).wrap("getwd"));
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

}  // namespace drovlin::paths
