/*
 * Puts a time limit on opening a file by running the open through timedCall, and keeps the atomic
 * count of workers still running.
 */
#include "fstime.h"

#include <atomic>

namespace drovlin {

namespace {

std::atomic<int> workers{0};

}  // namespace

namespace detail {

void workerStarted() { workers.fetch_add(1); }
void workerEnded() { workers.fetch_sub(1); }

}  // namespace detail

int runningWorkers() { return workers.load(); }

std::expected<File, Error> timedOpen(std::string_view path) {
  return timedOpen(
      path, [](const std::string& p) { return openSource(p); }, kOpenTimeLimit);
}

std::expected<File, Error> timedOpen(std::string_view path, openFunc open,
                                     std::chrono::nanoseconds limit) {
  if (path.empty()) return std::unexpected(Error::msg("empty path"));
  // The closure owns copies of the function and the path, because a late worker may use them after
  // this call has returned.
  std::function<std::expected<File, Error>()> call = [open = std::move(open),
                                                      p = std::string(path)] { return open(p); };
  auto got = timedCall(std::move(call), limit);
  if (!got) {
    if (got.error().isTimeout()) {
      return std::unexpected(Error::timeout("timeout opening " + std::string(path)));
    }
    return std::unexpected(got.error().wrap("open " + std::string(path)));
  }
  // The value is itself an expected, so an error from open passes through unchanged.
  return std::move(*got);
}

}  // namespace drovlin
