// Everything a run takes from the machine besides its arguments: the file
// system, the environment, the clock and the session opener. run builds the
// system's own once and passes it down; tests build their own.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "door32.h"
#include "error.h"
#include "files.h"
#include "fs.h"
#include "process.h"
#include "session.h"
#include "session_open.h"

namespace drovlin {

/// A point on the wall clock.
using timePoint = std::chrono::system_clock::time_point;

struct passContext {
  fileSystem& FS;
  const environment& Env;
  /// The wall clock; a cleanup reads it once.
  std::function<timePoint()> Now;
  /// Draws the name of a new download directory (randomHexDir).
  hexNameSource HexName;
  /// Opens the caller's session (openSession).
  std::function<std::expected<std::unique_ptr<session>, Error>(sessionMode,
                                                               const std::optional<DropFile>&)>
      OpenSession;
};

/// The system's file system, environment, clock and session opener.
passContext systemContext();

}  // namespace drovlin
