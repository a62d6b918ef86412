// The error value every operation returns: a text built by wrapping, and an
// inspectable cause (end of stream, time-out, system code) that survives any
// number of wraps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drovlin {

class [[nodiscard]] Error {
 public:
  enum class Cause { none, plain, eof, timeout, system };

  /// No error.
  Error() = default;

  /// A plain error with the given text.
  static Error msg(std::string text);
  /// End of stream; its text is "EOF".
  static Error eof();
  /// A time-out; its text defaults to "i/o timeout".
  static Error timeout(std::string text = "i/o timeout");
  /// A system error code (errno, Windows or Winsock code) with its text.
  static Error sys(int code, std::string text);

  /// True when this holds an error.
  explicit operator bool() const { return cause_ != Cause::none; }
  bool ok() const { return cause_ == Cause::none; }

  /// The whole text, e.g. "create C:\x: Access is denied."; empty for no error.
  const std::string& text() const { return text_; }

  /// "context: text", keeping the cause; wrapping no error gives no error.
  Error wrap(std::string_view context) const;
  /// "text; more", keeping the cause: what else happened because of it.
  Error note(std::string_view more) const;

  Cause cause() const { return cause_; }
  bool isEOF() const { return cause_ == Cause::eof; }
  bool isTimeout() const { return cause_ == Cause::timeout; }
  /// The system code behind the wraps; 0 when the cause is not a system error.
  int sysCode() const { return cause_ == Cause::system ? code_ : 0; }

 private:
  Error(Cause cause, int code, std::string text)
      : cause_(cause), code_(code), text_(std::move(text)) {}

  Cause cause_ = Cause::none;
  int code_ = 0;
  std::string text_;
};

/// A count of bytes moved and the error that stopped the transfer, if any.
struct [[nodiscard]] ioResult {
  std::size_t Count = 0;
  Error Err;
};

/// The error for a system code of this platform (errno on POSIX, a Windows or
/// Winsock code on Windows), with the system's own message as its text.
Error sysError(int code);

}  // namespace drovlin
