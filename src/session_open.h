// Which session a pass talks to the caller through: the console, the drop
// file's socket, or WebSocket framing over that socket.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "error.h"
#include "records.h"
#include "session.h"

namespace drovlin {

/// The kind of session the options ask for: -local, -ws, or neither.
enum class sessionMode { console, socket, webSocket };

/// Picks the session for a run from the mode and the drop file (none with
/// -local): the console, the drop file's socket, or a WebSocket session over
/// that socket. Writes nothing anywhere; the caller reports the error.
std::expected<std::unique_ptr<session>, Error> openSession(sessionMode mode,
                                                           const std::optional<DropFile>& drop);

}  // namespace drovlin
