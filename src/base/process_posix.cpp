/*
 * Gives access to the process's arguments, environment, standard streams and open-file limit over
 * POSIX calls. A stream handle is a descriptor number widened to an integer, so 0 and 1 serve
 * directly and the calls narrow it back. Arguments and variables are copied into strings of their
 * own.
 */
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <limits>

#include "process.h"

namespace drovlin {

std::int64_t openFilesLimit() {
  rlimit limit{};
  // A failed query counts as no limit too, and the range check keeps the cast from turning a huge
  // rlim_t negative.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(limit.rlim_cur);
}

std::vector<std::string> processArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

// A write to a caller who has gone, or past the file size limit the door was
// started with, fails with EPIPE or EFBIG and is reported like any failed
// write, instead of ending the process.
void prepareStdio() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

streamHandle stdinHandle() { return 0; }
streamHandle stdoutHandle() { return 1; }

std::string_view stdinName() { return "/dev/stdin"; }
std::string_view stdoutName() { return "/dev/stdout"; }

std::optional<std::string> getEnv(std::string_view name) {
  const std::string n(name);
  // getenv stops at the first NUL, so without this check "A\0B" would look up "A".
  if (n.empty() || n.find('\0') != std::string::npos) return std::nullopt;
  const char* v = std::getenv(n.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

ioResult streamRead(streamHandle h, std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(h), buf.data(), buf.size());
    if (n > 0) return {static_cast<size_t>(n), Error()};
    if (n == 0) return {0, Error::eof()};
    // A signal that interrupts the wait before a byte arrived gives EINTR, and the read starts
    // again.
    if (errno != EINTR) return {0, sysError(errno)};
  }
}

ioResult streamWrite(streamHandle h, std::span<const char> data) {
  return writeAll(static_cast<osHandle>(h), data);
}

std::expected<streamPipe, Error> makePipe() {
  int fds[2];
  if (::pipe(fds) != 0) return std::unexpected(sysError(errno).wrap("pipe"));
  return streamPipe{static_cast<streamHandle>(fds[0]), static_cast<streamHandle>(fds[1])};
}

void closeStream(streamHandle h) { ::close(static_cast<int>(h)); }

}  // namespace drovlin
