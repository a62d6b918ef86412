/*
 * Creates a file or empties an existing one, writes the given bytes through POSIX calls and
 * returns the first failure with its step and path.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "web.h"

namespace drovlin {

Error writeNewFile(std::string_view path, std::string_view data) {
  const std::string p(path);
  // c_str() would end at an embedded NUL and open a different, shorter path.
  if (p.find('\0') != std::string::npos) return sysError(EINVAL).wrap("open " + p);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return sysError(errno).wrap("open " + p);
  Error err;
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = sysError(errno).wrap("write " + p);
      break;
    }
    // write may take fewer bytes than asked, so the loop resumes after them.
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && !err) err = sysError(errno).wrap("close " + p);
  return err;
}

}  // namespace drovlin
