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

#include "context.h"
#include "dszlog.h"
#include "error.h"
#include "records.h"
#include "session.h"
#include "session_open.h"

namespace drovlin {

/// Runs one pass with the arguments after the program's path and returns the
/// exit code: 0 finished, 1 a failure after the arguments were accepted, 2 a
/// command line that is not usable. -version writes "drovlin <version>" to
/// `out` and returns 0; reports go to `err`; never ends the process. What it
/// takes from the machine comes from ctx (systemContext()).
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const passContext& ctx);

/// Records the process's first argument, which progName() reads.
void setProgramPath(std::string path);

/// The program's name for the usage lines: the last element of the process's
/// first argument ("\" and "/" separate, a leading drive is dropped, the
/// extension stays); "drovlin" when that is empty or ".".
std::string progName();
std::string progNameOf(std::string_view programPath);

}  // namespace drovlin
