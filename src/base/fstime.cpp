#include "fstime.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace drovlin {

namespace {

std::atomic<int> running{0};
std::atomic<int> started{0};

// A worker thread's mailbox: the next call it is to run.
struct worker {
  std::mutex mu;
  std::condition_variable ready;
  std::shared_ptr<detail::callBase> next;
  // next is set, for a worker that watches it before it blocks.
  std::atomic<bool> pending{false};
};

// The workers waiting for a call. Never destroyed, since a waiting worker
// outlives main.
struct workerPool {
  std::mutex mu;
  std::vector<std::shared_ptr<worker>> idle;
};

// Tells the processor that this is a wait loop, so it saves power and lets a
// sibling hardware thread run.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield");
#endif
}

workerPool& pool() {
  static workerPool* p = new workerPool;
  return *p;
}

// A worker's life: run each call handed over; after a call in time, wait for
// the next one (back among the idle workers and no longer counted as running
// before the caller sees the value, so the caller's next call finds it); after
// a late one, destroy its value and end.
void serve(const std::shared_ptr<worker>& w) {
  for (;;) {
    std::shared_ptr<detail::callBase> c;
    detail::watchBriefly(w->pending);
    {
      std::unique_lock lock(w->mu);
      w->ready.wait(lock, [&] { return w->next != nullptr; });
      c = std::move(w->next);
      w->pending.store(false, std::memory_order_relaxed);
    }
    c->run();
    bool late;
    {
      std::lock_guard lock(c->Mu);
      late = c->Abandoned;
      if (!late) {
        {
          std::lock_guard poolLock(pool().mu);
          pool().idle.push_back(w);
        }
        running.fetch_sub(1);
        c->Done = true;
      }
    }
    if (!late) {
      // Set once the lock is free, so a caller that sees it takes the lock
      // at once.
      c->Finished.store(true, std::memory_order_release);
      c->Filled.notify_one();
      continue;
    }
    c->drop();
    c.reset();
    running.fetch_sub(1);
    return;
  }
}

}  // namespace

namespace detail {

Error dispatch(const std::shared_ptr<callBase>& c) {
  running.fetch_add(1);
  std::shared_ptr<worker> w;
  {
    std::lock_guard lock(pool().mu);
    if (!pool().idle.empty()) {
      w = std::move(pool().idle.back());
      pool().idle.pop_back();
    }
  }
  if (w) {
    {
      std::lock_guard lock(w->mu);
      w->next = c;
    }
    w->pending.store(true, std::memory_order_release);
    w->ready.notify_one();
    return {};
  }
  w = std::make_shared<worker>();
  w->next = c;
  try {
    std::thread([w] { serve(w); }).detach();
  } catch (const std::system_error& e) {
    running.fetch_sub(1);
    return Error::sys(e.code().value(), e.what()).wrap("start worker");
  }
  started.fetch_add(1);
  return {};
}

bool watchBriefly(const std::atomic<bool>& flag) {
  constexpr auto kWatch = std::chrono::microseconds(50);
  // With a second processor the other side runs while this one watches, so
  // watching costs no system call; alone, the watcher has to give way.
  static const bool alone = std::thread::hardware_concurrency() < 2;
  const auto until = std::chrono::steady_clock::now() + kWatch;
  do {
    for (int i = 0; i < 32; ++i) {
      if (flag.load(std::memory_order_acquire)) return true;
      if (alone) {
        std::this_thread::yield();
      } else {
        cpuRelax();
      }
    }
  } while (std::chrono::steady_clock::now() < until);
  return flag.load(std::memory_order_acquire);
}

}  // namespace detail

int runningWorkers() { return running.load(); }

int startedWorkers() { return started.load(); }

std::expected<std::unique_ptr<inputFile>, Error> timedOpen(std::string_view path, fileSystem& fs,
                                                           openAs how,
                                                           std::chrono::nanoseconds limit) {
  if (path.empty()) return std::unexpected(Error::msg("empty path"));
  std::function<std::expected<std::unique_ptr<inputFile>, Error>()> call = [&fs, how,
                                                                            p = std::string(path)] {
    return how == openAs::source ? fs.openSource(p) : fs.openRead(p);
  };
  auto got = timedCall(std::move(call), limit);
  if (!got) {
    if (got.error().isTimeout()) {
      return std::unexpected(Error::timeout("timeout opening " + std::string(path)));
    }
    return std::unexpected(got.error().wrap("open " + std::string(path)));
  }
  return std::move(*got);
}

std::expected<std::string, Error> readSmallFile(std::string_view path, std::int64_t maxBytes,
                                                std::string_view tooLarge, fileSystem& fs) {
  auto file = timedOpen(path, fs, openAs::read);
  if (!file) return std::unexpected(file.error());
  auto info = (*file)->stat();
  if (!info) return std::unexpected(info.error());
  if (info->IsDir) return std::unexpected(Error::msg("is a directory"));
  if (!info->IsRegular) return std::unexpected(Error::msg("not a regular file"));
  if (info->Size > maxBytes) return std::unexpected(Error::msg(std::string(tooLarge)));
  std::string text;
  std::string buf(65536, '\0');
  for (;;) {
    auto n = (*file)->read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    // A file that grew since its stat is held to the same limit.
    if (text.size() + *n > static_cast<std::size_t>(maxBytes))
      return std::unexpected(Error::msg(std::string(tooLarge)));
    text.append(buf, 0, *n);
  }
  return text;
}

}  // namespace drovlin
