/*
 * Turns the mode and the drop file into one owned session: the console when there is no socket to
 * use, else a connection over the drop file's handle, inside WebSocket framing when that is asked
 * for.
 */
#include "session_open.h"

#include <string>

#include "conn.h"
#include "ws.h"

namespace drovlin {

namespace {

std::unique_ptr<session> consoleSession() {
  auto s = std::make_unique<stdioSession>();
  consoleOutputMode(s->out);
  return s;
}

}  // namespace

std::expected<std::unique_ptr<session>, Error> openSession(sessionMode mode,
                                                           const std::optional<DropFile>& drop) {
  if (mode == sessionMode::console || !drop) return consoleSession();
  // Checked before the handle, so a serial door gets this error even when its handle is 0.
  if (drop->CommType == 1)
    return std::unexpected(Error::msg("serial (comm type 1) is not supported"));
  if (drop->Handle == 0) return consoleSession();
  auto conn = connFromHandle(drop->Handle);
  if (!conn)
    return std::unexpected(conn.error().wrap("door32 socket " + std::to_string(drop->Handle)));
  if (mode == sessionMode::webSocket) {
    auto ws = newWSSession(std::move(*conn));
    if (!ws) return std::unexpected(ws.error());
    return std::unique_ptr<session>(std::move(*ws));
  }
  return std::unique_ptr<session>(std::move(*conn));
}

}  // namespace drovlin
