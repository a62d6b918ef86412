// The line under the prologue that tells the caller how an upload goes, for
// passes that take a while: which file of how many, and how much of it.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "published.h"

namespace drovlin {

/// The widest the progress line gets, in terminal columns.
inline constexpr std::size_t kProgressColumns = 79;

/// One update of the progress line: back to the start of the line, "  Uploading
/// <n> of <count>: <name>  <percent>%" in the prologue's white, the rest of
/// the line erased, the colour reset. The name is screen text (screenCut),
/// cut so that the line takes at most kProgressColumns columns; the line is
/// in `charset`.
std::string progressLine(std::size_t n, std::size_t count, std::string_view name, int percent,
                         screenCharset charset = screenCharset::utf8);

/// When the progress line is shown: not before the pass has lasted
/// kProgressDelay, then at most once every kProgressInterval, and never the
/// same line twice.
class progressPacer {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kProgressDelay{1000};
  static constexpr std::chrono::milliseconds kProgressInterval{250};

  /// The pass began at `began`.
  explicit progressPacer(clock::time_point began) : began_(began) {}

  /// The line to send now for file n of count at done of size bytes, or
  /// nothing.
  std::optional<std::string> update(clock::time_point now, std::size_t n, std::size_t count,
                                    std::string_view name, std::int64_t done, std::int64_t size,
                                    screenCharset charset = screenCharset::utf8);

 private:
  clock::time_point began_;
  std::optional<clock::time_point> last_;
  std::string lastLine_;
};

}  // namespace drovlin
