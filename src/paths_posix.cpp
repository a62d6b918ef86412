/*
 * Supplies the POSIX side of path handling: which rules apply, the working directory, and absolute
 * paths, where makeAbs asks for the working directory only if the path is not absolute already.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "paths.h"

namespace drovlin::paths {

Rules nativeRules() { return Rules::posix; }

std::expected<std::string, Error> workingDir() {
  std::string buf(256, '\0');
  // getcwd reports ERANGE while the buffer is too small, so it grows from 256 to 512 and so on.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return std::unexpected(sysError(errno).wrap("getwd"));
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

std::expected<std::string, Error> makeAbs(std::string_view path) {
  if (isAbs(Rules::posix, path)) return clean(Rules::posix, path);
  auto cwd = workingDir();
  if (!cwd) return std::unexpected(cwd.error().wrap("abs " + std::string(path)));
  return absFrom(Rules::posix, path, *cwd);
}

}  // namespace drovlin::paths
