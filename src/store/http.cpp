/*
 * Holds the parts of HTTP that need no socket: header lookup and parsing, deadline arithmetic, the
 * low-speed check and the Host value. A transfer calls start once, then tooSlow as its byte count
 * grows; a window that saw enough bytes opens the next from the current count.
 */
#include "http.h"

#include <algorithm>

#include "text.h"

namespace drovlin::store {

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : Headers)
    if (equalIgnoringASCIICase(n, name)) return v;
  return "";
}

fieldList headerFields(std::string_view block) {
  fieldList fields;
  std::size_t start = block.find("\r\n");  // after the status line
  while (start != std::string_view::npos && start + 2 < block.size()) {
    const std::size_t end = block.find("\r\n", start + 2);
    // On a last line with no CR LF, end is npos and substr clamps the count to what is left.
    const std::string_view line = block.substr(start + 2, end - start - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      fields.emplace_back(line.substr(0, colon), line.substr(v));
    }
    start = end;
  }
  return fields;
}

std::chrono::milliseconds Timeouts::capped(std::chrono::milliseconds wait) const {
  const auto now = std::chrono::steady_clock::now();
  if (Deadline == std::chrono::steady_clock::time_point::max()) return wait;
  if (Deadline <= now) return std::chrono::milliseconds(0);
  // Rounded up, so 0.4 ms left gives 1 ms and not the 0 that means the deadline has passed.
  return std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(Deadline - now));
}

lowSpeedWindow::lowSpeedWindow(const Timeouts& timeouts) : length_(timeouts.LowSpeedTime) {
  // The defaults give 1024 * 30000 / 1000 = 30720 bytes a window; a zero or negative setting
  // leaves bytes_ at 0, which means no limit.
  if (timeouts.LowSpeed > 0 && length_.count() > 0)
    bytes_ = static_cast<std::uint64_t>(timeouts.LowSpeed) *
             static_cast<std::uint64_t>(length_.count()) / 1000;
}

void lowSpeedWindow::start(clock::time_point now, std::uint64_t moved) {
  // With no limit end_ stays at max, so tooSlow never reports one.
  if (bytes_ == 0) return;
  end_ = now + length_;
  movedBefore_ = moved;
}

bool lowSpeedWindow::tooSlow(clock::time_point now, std::uint64_t moved) {
  if (now < end_) return false;
  if (moved - movedBefore_ < bytes_) return true;
  start(now, moved);
  return false;
}

Error lowSpeedWindow::error(const std::string& what) const {
  return Error::timeout(what + ": i/o timeout (fewer than " + std::to_string(bytes_) +
                        " bytes in " + std::to_string(length_.count()) + " ms)");
}

std::string hostHeader(const Endpoint& server) {
  if (server.Port == (server.TLS ? 443 : 80)) return server.Host;
  return server.Host + ":" + std::to_string(server.Port);
}

}  // namespace drovlin::store
