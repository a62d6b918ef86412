// The process's own resources: its arguments and environment in UTF-8 and its
// standard streams as raw byte streams (no text-mode translation, no buffering).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "fs.h"

namespace drovlin {

/// A standard stream: a file descriptor on POSIX, a HANDLE on Windows.
using streamHandle = std::uintptr_t;

/// The process's arguments in UTF-8, the program's own path first. On Windows
/// they come from the wide command line and argc/argv are not used.
std::vector<std::string> processArgs(int argc, char** argv);

/// Makes the standard streams carry bytes unchanged: binary mode on Windows
/// ("\r\n" is never doubled, 0x1A is no end of input); on POSIX, a write to a
/// closed pipe or socket fails with EPIPE instead of raising SIGPIPE.
void prepareStdio();

streamHandle stdinHandle();
streamHandle stdoutHandle();

/// The names of standard input and output in error texts: "/dev/stdin" and
/// "/dev/stdout" on POSIX, "standard input" and "standard output" on Windows.
std::string_view stdinName();
std::string_view stdoutName();

/// The environment variable's value in UTF-8 (on Windows from the wide
/// environment); nullopt when it is not set.
std::optional<std::string> getEnv(std::string_view name);

/// How many files the process may hold open at once: the soft limit on
/// POSIX (the largest int64 when there is none), 16,777,216 on Windows.
std::int64_t openFilesLimit();

/// What the process gives a pass besides its arguments, as one object: the
/// environment and the working directory; a test gives its own.
class environment {
 public:
  virtual ~environment() = default;
  /// An environment variable as UTF-8; none when it is not set.
  virtual std::optional<std::string> getEnv(std::string_view name) const = 0;
  /// The working directory.
  virtual std::expected<std::string, Error> workingDir() const = 0;
};

/// The process's own environment and working directory.
const environment& systemEnvironment();

/// Waits for input and reads what is there, at most buf.size() bytes. The end
/// of the input is Error::eof() with a count of 0.
ioResult streamRead(streamHandle h, std::span<char> buf);

/// Writes all of `data`, or reports why not with the count written so far.
ioResult streamWrite(streamHandle h, std::span<const char> data);

/// A pipe (read end, write end) for tests; both ends are closed by closeStream.
struct streamPipe {
  streamHandle ReadEnd;
  streamHandle WriteEnd;
};
std::expected<streamPipe, Error> makePipe();
void closeStream(streamHandle h);

}  // namespace drovlin
