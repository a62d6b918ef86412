#include "session_open.h"

#include <string>

#include "conn.h"
#include "ws.h"

namespace drovlin {

namespace {

std::unique_ptr<session> consoleSession() {
  auto s = std::make_unique<stdioSession>();
  // Key mode from the start: a key typed during the copy is neither a
  // signal nor a flow-control stop, nor echoed on the caller's screen.
  keyInputMode(s->In);
  consoleOutputMode(s->Out);
  return s;
}

}  // namespace

std::expected<std::unique_ptr<session>, Error> openSession(sessionMode mode, std::int32_t commType,
                                                           std::uintptr_t handle) {
  guardSignals();
  if (mode == sessionMode::console) return consoleSession();
  if (commType == 1) return std::unexpected(Error::msg("serial (comm type 1) is not supported"));
  if (handle == 0) return consoleSession();
  auto conn = connFromHandle(handle);
  if (!conn) return std::unexpected(conn.error().wrap("door32 socket " + std::to_string(handle)));
  if (mode == sessionMode::webSocket) {
    auto ws = newWSSession(std::move(*conn));
    if (!ws) return std::unexpected(ws.error());
    return std::unique_ptr<session>(std::move(*ws));
  }
  return std::unique_ptr<session>(std::move(*conn));
}

}  // namespace drovlin
