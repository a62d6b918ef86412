/*
 * Gives the program its arguments, standard streams and pipes on POSIX, with file descriptors as
 * stream handles. Reads return what one call delivers, while writes go on until all is written or
 * an error stops them.
 */
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "process.h"

namespace drovlin {

std::vector<std::string> processArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

// Writing to a pipe whose reader has gone now fails with EPIPE instead of killing the process.
void prepareStdio() { std::signal(SIGPIPE, SIG_IGN); }

streamHandle stdinHandle() { return 0; }
streamHandle stdoutHandle() { return 1; }

ioResult streamRead(streamHandle h, std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(h), buf.data(), buf.size());
    if (n > 0) return {static_cast<size_t>(n), Error()};
    if (n == 0) return {0, Error::eof()};
    if (errno != EINTR) return {0, sysError(errno)};
  }
}

ioResult streamWrite(streamHandle h, std::span<const char> data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(static_cast<int>(h), data.data() + done, data.size() - done);
    if (n < 0) {
      // An interrupted write moved no bytes, so done still holds.
      if (errno == EINTR) continue;
      return {done, sysError(errno)};
    }
    // A write may be partial: after 3 of 10 bytes, the next starts at offset 3 with 7 left.
    done += static_cast<size_t>(n);
  }
  return {done, Error()};
}

std::expected<streamPipe, Error> makePipe() {
  int fds[2];
  if (::pipe(fds) != 0) return std::unexpected(sysError(errno).wrap("pipe"));
  return streamPipe{static_cast<streamHandle>(fds[0]), static_cast<streamHandle>(fds[1])};
}

void closeStream(streamHandle h) { ::close(static_cast<int>(h)); }

}  // namespace drovlin
