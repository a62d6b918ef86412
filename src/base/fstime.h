// The timed open: a source open that never holds the door up for more than a
// time limit. Opens run on a reused worker thread; a worker that is late is
// left behind to finish alone, and a fresh one serves the next call.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error.h"
#include "fs.h"

namespace drovlin {

/// How long timedOpen waits for one open.
inline constexpr std::chrono::nanoseconds kOpenTimeLimit = std::chrono::seconds(2);

/// Which open of the file system timedOpen makes.
enum class openAs {
  source,  // openSource: a file named by the transfer list
  read,    // openRead: any other file the pass reads
};

/// Opens path through fs on a worker and waits at most limit. Late:
/// "timeout opening <path>" (a time-out error); the worker is left to finish
/// alone and closes what it opens, so fs must outlive it (the system's file
/// system does). "" fails with "empty path", with no worker.
std::expected<std::unique_ptr<inputFile>, Error> timedOpen(
    std::string_view path, fileSystem& fs, openAs how = openAs::source,
    std::chrono::nanoseconds limit = kOpenTimeLimit);

/// The whole of a small file the pass reads (the control file, a template):
/// opened through timedOpen (openAs::read), a plain file of at most maxBytes.
/// Errors: "is a directory", "not a regular file", tooLarge, a time-out, or
/// the open's, stat's or read's error.
std::expected<std::string, Error> readSmallFile(std::string_view path, std::int64_t maxBytes,
                                                std::string_view tooLarge, fileSystem& fs);

/// The number of calls of timedCall (and so of timedOpen) whose function has
/// not returned yet, late ones included. A worker waiting for its next call
/// is not counted.
int runningWorkers();

/// The number of worker threads timedCall has started so far: one serves
/// every call in time, and each call that was late costs one more.
int startedWorkers();

namespace detail {

// One call handed to a worker. The caller and the worker both hold it, so
// whichever lets go last frees it. `Abandoned` and `Done` change under Mu.
struct callBase {
  std::mutex Mu;
  std::condition_variable Filled;
  bool Abandoned = false;
  bool Done = false;
  // Done, for a caller that watches it before it blocks.
  std::atomic<bool> Finished{false};

  callBase() = default;
  callBase(const callBase&) = delete;
  callBase& operator=(const callBase&) = delete;
  virtual ~callBase() = default;
  // Calls the function, keeps its value and lets the function go.
  virtual void run() = 0;
  // Destroys a value that nobody took.
  virtual void drop() = 0;
};

template <class T>
struct call final : callBase {
  explicit call(std::function<T()> f) : Fn(std::move(f)) {}
  void run() override {
    Value.emplace(Fn());
    Fn = nullptr;
  }
  void drop() override { Value.reset(); }

  std::function<T()> Fn;
  std::optional<T> Value;
};

// Hands c to a waiting worker, or to a new one when none waits; an error
// when no thread can be started.
Error dispatch(const std::shared_ptr<callBase>& c);

// Watches flag for a few tens of microseconds, yielding the processor, and
// tells whether it was set: in a run of quick calls, neither the caller nor
// the worker then has to sleep and be woken.
bool watchBriefly(const std::atomic<bool>& flag);

}  // namespace detail

/// Runs fn on a worker thread and waits at most limit for its value. Late:
/// Error::timeout(), and the worker, never waited for, destroys its value
/// itself when fn returns and then ends. An error too when no thread can be
/// started.
template <class T>
std::expected<T, Error> timedCall(std::function<T()> fn, std::chrono::nanoseconds limit) {
  auto c = std::make_shared<detail::call<T>>(std::move(fn));
  if (Error err = detail::dispatch(c)) return std::unexpected(err);
  detail::watchBriefly(c->Finished);
  std::unique_lock lock(c->Mu);
  if (!c->Filled.wait_for(lock, limit, [&] { return c->Done; })) {
    c->Abandoned = true;
    return std::unexpected(Error::timeout());
  }
  return std::move(*c->Value);
}

}  // namespace drovlin
