// The byte stream between the door and the caller's terminal.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "door32.h"
#include "error.h"
#include "process.h"

namespace drovlin {

/// The session contract that every kind of session meets. One task uses a
/// session at a time; whoever holds it owns it and closes it once.
class session {
 public:
  virtual ~session() = default;

  /// Ends the session.
  virtual Error Close() = 0;
  /// Waits for input from the caller; a count above zero is input, the end of
  /// the input is an Error::eof().
  virtual ioResult Read(std::span<char> buf) = 0;
  /// Sends all the bytes to the caller, or reports why not.
  virtual ioResult Write(std::span<const char> data) = 0;
};

/// The console: standard input and output, bytes passed unchanged. No terminal
/// mode is set; Close does nothing and leaves both streams open.
class stdioSession final : public session {
 public:
  stdioSession() : in(stdinHandle()), out(stdoutHandle()) {}
  stdioSession(streamHandle inStream, streamHandle outStream) : in(inStream), out(outStream) {}

  Error Close() override { return Error(); }
  ioResult Read(std::span<char> buf) override;
  ioResult Write(std::span<const char> data) override;

  streamHandle in;
  streamHandle out;
};

/// Picks the session for a run from -local, -ws and the drop file (none with
/// -local). Writes nothing anywhere; the caller reports the error.
std::expected<std::unique_ptr<session>, Error> openSession(bool local, bool ws,
                                                           const std::optional<DropFile>& drop);

}  // namespace drovlin
