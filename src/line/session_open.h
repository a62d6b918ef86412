// Which session a pass talks to the caller through: the console, the drop
// file's socket, or WebSocket framing over that socket.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "error.h"
#include "session.h"

namespace drovlin {

/// The kind of session the options ask for: -local, -ws, or neither.
enum class sessionMode { console, socket, webSocket };

/// Picks the session for a run from the mode and the line the BBS hands over
/// (the drop file's CommType and Handle; 0 and 0 without a drop file): the
/// console (the console mode, or handle 0), the socket, or a WebSocket
/// session over that socket; a serial line (comm type 1) is refused. Writes
/// nothing anywhere; the caller reports the error.
std::expected<std::unique_ptr<session>, Error> openSession(sessionMode mode, std::int32_t commType,
                                                           std::uintptr_t handle);

}  // namespace drovlin
