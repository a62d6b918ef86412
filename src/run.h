// One pass of the door, from the command line to the exit code.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "dszlog.h"
#include "error.h"
#include "records.h"
#include "session.h"
#include "session_open.h"

namespace drovlin {

/// What a pass takes from the machine that a test may replace.
struct passSeams {
  /// Opens the caller's session; openSession unless a test says otherwise.
  std::function<std::expected<std::unique_ptr<session>, Error>(sessionMode,
                                                               const std::optional<DropFile>&)>
      openSession;
  /// The free space of a directory's drive; diskFree unless a test says otherwise.
  std::function<std::expected<std::int64_t, Error>(std::string_view)> freeSpace;
  /// What the transfer log reads and writes; nativeDSZLogSystem() unless a
  /// test says otherwise.
  dszLogSystem transferLog;
};

/// The real session opener, free-space source and transfer log system.
passSeams systemSeams();

/// Runs one pass with the arguments after the program's path and returns the
/// exit code: 0 finished, 1 a failure after the arguments were accepted, 2 a
/// command line that is not usable. Reports go to `err`; never ends the process.
int run(std::span<const std::string> args, std::ostream& err);
int run(std::span<const std::string> args, std::ostream& err, const passSeams& seams);

/// Records the process's first argument, which progName() reads.
void setProgramPath(std::string path);

/// The program's name for the usage lines: the last element of the process's
/// first argument ("\" and "/" separate, a leading drive is dropped, the
/// extension stays); "drovlin" when that is empty or ".".
std::string progName();
std::string progNameOf(std::string_view programPath);

}  // namespace drovlin
