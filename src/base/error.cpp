/*
 * Builds Error values and derives longer ones from them; the derived copy keeps cause and code, so
 * only the text grows.
 */
#include "error.h"

#include <utility>

namespace drovlin {

Error Error::msg(std::string text) { return Error(Cause::plain, 0, std::move(text)); }

Error Error::eof() { return Error(Cause::eof, 0, "EOF"); }

Error Error::timeout(std::string text) { return Error(Cause::timeout, 0, std::move(text)); }

Error Error::sys(int code, std::string text) { return Error(Cause::system, code, std::move(text)); }

Error Error::wrap(std::string_view context) const {
  if (!*this) return Error();
  std::string text;
  // The 2 is for ": ", so the appends need no further allocation: wrap("open a") on "EOF" gives
  // "open a: EOF".
  text.reserve(context.size() + 2 + text_.size());
  text.append(context).append(": ").append(text_);
  return Error(cause_, code_, std::move(text));
}

Error Error::note(std::string_view more) const {
  if (!*this) return Error();
  return Error(cause_, code_, text_ + "; " + std::string(more));
}

}  // namespace drovlin
