// The byte stream between the door and the caller's terminal: the session
// contract and the console session.
#pragma once

#include <chrono>
#include <span>

#include "error.h"
#include "process.h"

namespace drovlin {

/// Something bytes can be read from.
class reader {
 public:
  virtual ~reader() = default;
  /// Waits for input and puts it into buf; a count above zero is input, the end
  /// of the input is an Error::eof().
  virtual ioResult Read(std::span<char> buf) = 0;
};

/// A point in time for read and write deadlines; the zero value (the clock's
/// epoch) means no deadline.
using deadlineTime = std::chrono::steady_clock::time_point;

/// The session contract that every kind of session meets. One task uses a
/// session at a time; whoever holds it owns it and closes it once. The
/// abilities that not every session has come with defaults that do nothing.
class session : public reader {
 public:
  /// Ends the session.
  virtual Error Close() = 0;
  /// Sends all the bytes to the caller, or reports why not.
  virtual ioResult Write(std::span<const char> data) = 0;
  /// Gives each later read a deadline, after which it ends with a time-out
  /// error (the session is then a deadliner); nothing where reads cannot
  /// time out.
  virtual Error SetReadDeadline(deadlineTime) { return {}; }
  /// Gives each later write a deadline, after which it fails with a time-out
  /// (a caller who stops reading); nothing where writes cannot time out.
  virtual Error SetWriteDeadline(deadlineTime) { return {}; }
  /// True when what the caller sends carries telnet commands between the
  /// keys (a door socket).
  virtual bool carriesTelnet() const { return false; }
  /// Marks what the caller has sent so far and the door has not read yet as
  /// typed ahead. Where that cannot be told (the console) it does nothing.
  virtual void markTypedAhead() {}
  /// True when every byte that the latest Read gave had arrived before the
  /// mark; such a Read never also gives bytes that came later.
  virtual bool typedAhead() const { return false; }
};

/// now + left, or the clock's last point when that lies beyond it.
deadlineTime deadlineAfter(deadlineTime now, std::chrono::nanoseconds left);

/// The console: standard input and output, bytes passed unchanged. When
/// standard input is a terminal (a console on Windows), it is in key mode
/// (keyInputMode) from the session's opening (openSession) or, at the latest,
/// its first Read; Close puts back every mode the session changed and leaves
/// both streams open. A BBS that runs the door on a pseudo-terminal passes
/// the caller's telnet commands through it, so the escape wait skips them
/// here too.
class stdioSession final : public session {
 public:
  stdioSession() : In(stdinHandle()), Out(stdoutHandle()) {}
  stdioSession(streamHandle inStream, streamHandle outStream) : In(inStream), Out(outStream) {}

  Error Close() override;
  /// With a read deadline set, waits for input until it and then ends with a
  /// time-out error, as a connection's read does.
  ioResult Read(std::span<char> buf) override;
  /// With a write deadline set, a write that cannot go on (a terminal whose
  /// reader stopped) fails with a time-out error at it.
  ioResult Write(std::span<const char> data) override;
  Error SetReadDeadline(deadlineTime t) override;
  Error SetWriteDeadline(deadlineTime t) override;
  bool carriesTelnet() const override { return true; }
  /// Drops what was typed on a terminal (a console) and not read yet; input
  /// from a pipe or a file is kept.
  void markTypedAhead() override;

  streamHandle In;
  streamHandle Out;

 private:
  bool keyMode_ = false;          // keyInputMode was asked for
  deadlineTime readDeadline_{};   // none at the clock's epoch
  deadlineTime writeDeadline_{};  // none at the clock's epoch
};

/// When `in` is a terminal (POSIX: isatty; Windows: a console), switches it
/// to byte-at-a-time input without echo, without signal keys and without
/// flow control (POSIX: no ICANON, ECHO, ISIG, IXON, IXOFF, IXANY; Windows:
/// no line, echo or processed input), so that ESC, Ctrl-X, Ctrl-C and
/// Ctrl-S arrive as bytes at once and output stopped by a flow-control key
/// goes on. The saved mode comes back at restoreConsole, at exit and when a
/// signal (or a console close) ends the program. Pipes, files and sockets
/// are left alone.
void keyInputMode(streamHandle in);

/// Makes every signal that ends the program (POSIX: each one whose default
/// action ends the process, unless it is ignored) put the terminal's mode
/// back first, and lets a pass that writes its download answer a request to
/// end itself (stopDeferral). Windows: nothing (the console's handler comes
/// with keyInputMode and consoleOutputMode).
void guardSignals();

/// Drops what was typed on `in` and not read yet, when it is a terminal (a
/// console on Windows); nothing for pipes and files.
void dropTypedKeys(streamHandle in);

/// Writes all of data to `out`, or fails with a time-out error at `deadline`
/// (none at the clock's epoch) when the stream takes no more by then: POSIX
/// waits with poll on a descriptor made non-blocking for the write. Windows
/// writes as streamWrite does (a console never holds a write).
ioResult writeWithin(streamHandle out, std::span<const char> data, deadlineTime deadline);

/// Reads what the caller typed from `in`: streamRead, except on a Windows
/// console in key mode, where it reads key presses and gives their characters
/// as UTF-8, ESC as 0x1B even when the console gives no character for it.
ioResult readKeys(streamHandle in, std::span<char> buf);

/// readKeys with a bound: waits at most `wait` for input and ends with a
/// time-out error when none came. POSIX waits with poll. Windows waits on a
/// console's input events, and reads a pipe or file in a thread of its own
/// (Wine's pipes can be neither waited on nor peeked at): a read that the
/// time-out leaves waiting gives its bytes to the next call.
ioResult readKeysWithin(streamHandle in, std::span<char> buf, std::chrono::milliseconds wait);

/// On Windows, when `out` is a console: escape sequences are carried out and
/// text is taken as UTF-8, until restoreConsole. Nothing on POSIX, nor for
/// pipes and files.
void consoleOutputMode(streamHandle out);

/// Puts back every console mode changed above; does nothing when none was.
void restoreConsole();

}  // namespace drovlin
