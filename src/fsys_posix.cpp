/*
 * Classifies paths and reads whole files with plain POSIX calls, refusing names with a NUL, which
 * would be cut short as C strings.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fsys.h"

namespace drovlin {

fileKind statKind(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fileKind::missing;
  struct stat st;
  // stat follows links, so a dangling link counts as missing.
  if (::stat(std::string(path).c_str(), &st) != 0) return fileKind::missing;
  if (S_ISREG(st.st_mode)) return fileKind::file;
  if (S_ISDIR(st.st_mode)) return fileKind::directory;
  return fileKind::other;
}

std::expected<std::string, Error> readFile(std::string_view path) {
  const std::string p(path);
  if (p.find('\0') != std::string::npos) return std::unexpected(sysError(EINVAL).wrap("open " + p));
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError(errno).wrap("open " + p));
  std::string data;
  char buf[65536];
  for (;;) {
    // Reading until 0 does not depend on a reported size, which is 0 for many /proc files.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // The error is built before close, which could overwrite errno.
      Error err = sysError(errno).wrap("read " + p);
      ::close(fd);
      return std::unexpected(err);
    }
  }
  ::close(fd);
  return data;
}

}  // namespace drovlin
