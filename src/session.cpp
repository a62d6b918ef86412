#include "session.h"

#include <string>

namespace drovlin {

ioResult stdioSession::Read(std::span<char> buf) {
  ioResult r = streamRead(in, buf);
  if (r.err && !r.err.isEOF()) r.err = r.err.wrap("read /dev/stdin");
  return r;
}

ioResult stdioSession::Write(std::span<const char> data) {
  ioResult r = streamWrite(out, data);
  if (r.err) r.err = r.err.wrap("write /dev/stdout");
  return r;
}

std::expected<std::unique_ptr<session>, Error> openSession(bool local, bool ws,
                                                           const std::optional<DropFile>& drop) {
  (void)ws;
  if (local || !drop) return std::make_unique<stdioSession>();
  if (drop->CommType == 1) return std::unexpected(Error::msg("serial (comm type 1) is not supported"));
  if (drop->Handle == 0) return std::make_unique<stdioSession>();
  return std::unexpected(Error::msg("socket sessions are not available in this build")
                             .wrap("door32 socket " + std::to_string(drop->Handle)));
}

}  // namespace drovlin
