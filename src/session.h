// The byte stream between the door and the caller's terminal, and the wait for
// the key that ends the door.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <span>

#include "error.h"
#include "process.h"
#include "records.h"

namespace drovlin {

/// Something bytes can be read from.
class reader {
 public:
  virtual ~reader() = default;
  /// Waits for input and puts it into buf; a count above zero is input, the end
  /// of the input is an Error::eof().
  virtual ioResult Read(std::span<char> buf) = 0;
};

/// The session contract that every kind of session meets. One task uses a
/// session at a time; whoever holds it owns it and closes it once.
class session : public reader {
 public:
  /// Ends the session.
  virtual Error Close() = 0;
  /// Sends all the bytes to the caller, or reports why not.
  virtual ioResult Write(std::span<const char> data) = 0;
  /// Marks what the caller has sent so far and the door has not read yet as
  /// typed ahead. Where that cannot be told (the console) it does nothing.
  virtual void markTypedAhead() {}
  /// True when every byte that the latest Read gave had arrived before the
  /// mark; such a Read never also gives bytes that came later.
  virtual bool typedAhead() const { return false; }
};

/// A point in time for read and write deadlines; the zero value (the clock's
/// epoch) means no deadline.
using deadlineTime = std::chrono::steady_clock::time_point;

/// A reader that can take a read deadline: each later read ends with a
/// time-out error once the deadline has passed.
class deadliner {
 public:
  virtual ~deadliner() = default;
  virtual Error SetReadDeadline(deadlineTime t) = 0;
};

/// A session whose writes can take a deadline: each later write fails with a
/// time-out once the deadline has passed (a caller who stops reading).
class writeDeadliner {
 public:
  virtual ~writeDeadliner() = default;
  virtual Error SetWriteDeadline(deadlineTime t) = 0;
};

/// now + left, or the clock's last point when that lies beyond it.
deadlineTime deadlineAfter(deadlineTime now, std::chrono::nanoseconds left);

/// The console: standard input and output, bytes passed unchanged. When
/// standard input is a terminal (a console on Windows), the first Read
/// switches it to byte-at-a-time input (keyInputMode); Close puts back every
/// mode the session changed and leaves both streams open.
class stdioSession final : public session {
 public:
  stdioSession() : in(stdinHandle()), out(stdoutHandle()) {}
  stdioSession(streamHandle inStream, streamHandle outStream) : in(inStream), out(outStream) {}

  Error Close() override;
  ioResult Read(std::span<char> buf) override;
  ioResult Write(std::span<const char> data) override;

  streamHandle in;
  streamHandle out;

 private:
  bool keyMode_ = false;  // keyInputMode was asked for
};

/// When `in` is a terminal (POSIX: isatty; Windows: a console), switches it
/// to byte-at-a-time input without echo and without signal keys, so that
/// ESC, Ctrl-X and Ctrl-C arrive as bytes at once. The saved mode comes back
/// at restoreConsole, at exit and when a signal (or a console close) ends the
/// program. Pipes, files and sockets are left alone.
void keyInputMode(streamHandle in);

/// Reads what the caller typed from `in`: streamRead, except on a Windows
/// console in key mode, where it reads key presses and gives their characters
/// as UTF-8, ESC as 0x1B even when the console gives no character for it.
ioResult readKeys(streamHandle in, std::span<char> buf);

/// On Windows, when `out` is a console: escape sequences are carried out and
/// text is taken as UTF-8, until restoreConsole. Nothing on POSIX, nor for
/// pipes and files.
void consoleOutputMode(streamHandle out);

/// Puts back every console mode changed above; does nothing when none was.
void restoreConsole();

/// The kind of session the options ask for: -local, -ws, or neither.
enum class sessionMode { console, socket, webSocket };

/// Picks the session for a run from the mode and the drop file (none with
/// -local): the console, the drop file's socket, or a WebSocket session over
/// that socket. Writes nothing anywhere; the caller reports the error.
std::expected<std::unique_ptr<session>, Error> openSession(sessionMode mode,
                                                           const std::optional<DropFile>& drop);

/// The clock and the pauses of the escape wait; tests supply a fake.
class waitClock {
 public:
  virtual ~waitClock() = default;
  virtual deadlineTime now() = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;
};

/// The steady clock and real sleeps.
waitClock& systemWaitClock();

/// How a system error code of a socket (or any stream) read is taken: passing
/// (read again: EINTR, EAGAIN and the like; WSAEWOULDBLOCK and the like on
/// Windows), the connection is gone (reset, aborted, not connected, not a socket), or other.
enum class sockErrClass { other, passing, gone };
sockErrClass classifySockErr(int code);

/// Failed attempts in a row, with no input read, after which the escape wait
/// gives up; with a 50 ms pause between them an error that never clears ends
/// the wait after about 5 seconds.
inline constexpr int kMaxFailedWaits = 100;

/// Holds the run until the caller presses ESCAPE, Ctrl-X or Ctrl-C (keys
/// typed ahead of the session's mark do not count; they are read and
/// dropped), the input ends, the connection is gone, the drop file's TimeLeft (none without a drop
/// file) runs out with no input, or kMaxFailedWaits attempts in a row fail.
/// On a door socket the keys are looked for only outside telnet commands;
/// a WebSocket session is read as message payloads. Reports on `err`; never fails.
void awaitEscape(const std::optional<DropFile>& drop, session& s, std::ostream& err,
                 waitClock& clock = systemWaitClock());

/// One attempt: gives the session a read deadline of now + timeLeft when
/// timeLeft is above 0 and it takes one, then reads until an end key (no
/// error) or an error that does not pass; on a door socket telnet commands
/// are skipped.
Error waitEscape(session& s, std::chrono::nanoseconds timeLeft,
                 waitClock& clock = systemWaitClock());

/// Reads r until an end key arrives (no error, even if the read also failed)
/// or a read fails with an error that does not pass; pauses 20 ms after an
/// empty read or a passing error.
Error waitEscapeRaw(reader& r, waitClock& clock = systemWaitClock());

/// True when the bytes hold ESCAPE (0x1B), Ctrl-X (0x18) or Ctrl-C (0x03).
bool doneKey(std::span<const char> bytes);

/// True when a read error passes and the read is simply tried again: a system
/// error whose code classifySockErr calls passing; never end of stream or a time-out.
bool isRetryableWait(const Error& err);

}  // namespace drovlin
