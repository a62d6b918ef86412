// The timed open: a source open that never holds the door up for more than a
// time limit, on a worker thread that is left behind when it is late.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "error.h"
#include "fs.h"

namespace drovlin {

/// How long timedOpen waits for one open.
inline constexpr std::chrono::nanoseconds kOpenTimeLimit = std::chrono::seconds(2);

/// An open function: openSource, or a stand-in in tests.
using openFunc = std::function<std::expected<File, Error>(const std::string& path)>;

/// Opens path with openSource on a worker and waits at most 2 seconds. Late:
/// "timeout opening <path>" (a time-out error); the worker is left to finish
/// alone and closes what it opens. "" fails with "empty path", with no worker.
std::expected<File, Error> timedOpen(std::string_view path);
/// The same with the open function and the time limit given.
std::expected<File, Error> timedOpen(std::string_view path, openFunc open,
                                     std::chrono::nanoseconds limit);

/// The number of workers of timedCall (and so of timedOpen) that have not
/// ended yet, late ones included.
int runningWorkers();

namespace detail {

// The one-slot channel between a caller and its worker. Both hold it, so
// whichever lets go last frees it, and with it a value nobody took.
template <class T>
struct oneSlot {
  std::mutex mu;
  std::condition_variable filled;
  std::optional<T> value;
};

void workerStarted();
void workerEnded();

}  // namespace detail

/// Runs fn on a new worker thread and waits at most limit for its value. Late:
/// Error::timeout(), and the worker, never waited for, destroys its value
/// itself when fn returns. An error too when no thread can be started.
template <class T>
std::expected<T, Error> timedCall(std::function<T()> fn, std::chrono::nanoseconds limit) {
  auto slot = std::make_shared<detail::oneSlot<T>>();
  detail::workerStarted();
  try {
    std::thread([slot, fn = std::move(fn)]() mutable {
      std::optional<T> v(fn());
      fn = nullptr;
      {
        std::lock_guard lock(slot->mu);
        slot->value = std::move(v);
      }
      slot->filled.notify_one();
      slot.reset();
      detail::workerEnded();
    }).detach();
  } catch (const std::system_error& e) {
    detail::workerEnded();
    return std::unexpected(Error::sys(e.code().value(), e.what()).wrap("start worker"));
  }
  std::unique_lock lock(slot->mu);
  if (!slot->filled.wait_for(lock, limit, [&] { return slot->value.has_value(); })) {
    return std::unexpected(Error::timeout());
  }
  return std::move(*slot->value);
}

}  // namespace drovlin
