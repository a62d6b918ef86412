/*
 * Draws the upload progress line and decides when a new one is due; the pacer's state changes only
 * when update returns a line.
 */
#include "progress.h"

#include <algorithm>

#include "cp437.h"
#include "screen.h"

namespace drovlin {

std::string progressLine(std::size_t n, std::size_t count, std::string_view name, int percent,
                         screenCharset charset) {
  const std::string head =
      "  Uploading " + std::to_string(n) + " of " + std::to_string(count) + ": ";
  const std::string tail = "  " + std::to_string(std::clamp(percent, 0, 100)) + "%";
  // Head and tail are ASCII, so bytes equal columns; the escape codes take none and are left out.
  // File 2 of 5 at 50% leaves 79 - 20 - 5 = 54 columns for the name.
  const std::size_t fixed = head.size() + tail.size();
  const std::size_t room = fixed < kProgressColumns ? kProgressColumns - fixed : 0;
  std::string line = "\r\x1b[1;37m" + head + screenCut(name, room, charset) + tail;
  line.append("\x1b[K\x1b[0m");
  return inCharset(line, charset);
}

std::optional<std::string> progressPacer::update(clock::time_point now, std::size_t n,
                                                 std::size_t count, std::string_view name,
                                                 std::int64_t done, std::int64_t size,
                                                 screenCharset charset) {
  if (now - began_ < kProgressDelay) return std::nullopt;
  if (last_ && now - *last_ < kProgressInterval) return std::nullopt;
  // A done beyond size stays at 100%, and an empty file shows 100% without dividing by zero.
  const std::int64_t part = size > 0 ? std::clamp<std::int64_t>(done, 0, size) : 0;
  const int percent = size > 0 ? static_cast<int>(part * 100 / size) : 100;
  std::string line = progressLine(n, count, name, percent, charset);
  // last_ stays as it was, so a changed line need not wait another interval.
  if (line == lastLine_) return std::nullopt;
  last_ = now;
  lastLine_ = line;
  return line;
}

}  // namespace drovlin
