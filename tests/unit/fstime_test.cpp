#include "fstime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakefs.h"
#include "paths.h"
#include "testdir.h"

namespace drovlin {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

long long millis(steady::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Waits until the workers running at `before` are gone again; the bound only
// keeps a broken build from hanging.
void awaitWorkers(int before) {
  const auto until = steady::now() + 30s;
  while (runningWorkers() > before && steady::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runningWorkers(), before) << "workers did not end";
}

// The workers still running once those that already delivered their result
// (an earlier test's, say) have ended; normally none.
int settledWorkers() {
  const auto until = steady::now() + 5s;
  while (runningWorkers() > 0 && steady::now() < until) std::this_thread::sleep_for(10ms);
  return runningWorkers();
}

fileSystem& disk() { return systemFileSystem(); }

// A gate the test opens when a stand-in open may return.
struct Gate {
  std::promise<void> opened;
  std::shared_future<void> wait = opened.get_future().share();
};

TEST(TimedCall, ValueInTime) {
  auto got = timedCall<std::unique_ptr<int>>([] { return std::make_unique<int>(42); }, 10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(**got, 42);
}

// Calls in a row are served by one worker thread, and each value reaches its
// caller whole, a move-only one included.
TEST(TimedCall, OneWorkerServesCallsInARow) {
  const int started = startedWorkers();
  for (int i = 0; i < 500; ++i) {
    auto got = timedCall<std::unique_ptr<std::string>>(
        [i] { return std::make_unique<std::string>("value " + std::to_string(i)); }, 10s);
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(**got, "value " + std::to_string(i));
  }
  EXPECT_LE(startedWorkers() - started, 1);
}

// The caller never waits for a late worker, and the late value is released by
// the worker alone, after the caller has gone.
TEST(TimedCall, ALateValueIsReleasedByItsWorker) {
  const int before = settledWorkers();
  Gate gate;
  auto made = std::make_shared<std::weak_ptr<int>>();
  std::function<std::shared_ptr<int>()> slow = [wait = gate.wait, made] {
    wait.wait();
    auto value = std::make_shared<int>(7);
    *made = value;
    return value;
  };
  const auto start = steady::now();
  auto got = timedCall(std::move(slow), 50ms);
  const auto waited = steady::now() - start;
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().isTimeout());
  EXPECT_GE(waited, 50ms);
  EXPECT_EQ(runningWorkers(), before + 1);

  gate.opened.set_value();
  awaitWorkers(before);
  EXPECT_TRUE(made->expired()) << "the late value was kept alive";
  EXPECT_EQ(made.use_count(), 1) << "the worker still holds its function";

  // The late worker, done, is not handed the next call: that call gets its
  // value, served by at most one new worker.
  const int started = startedWorkers();
  auto next = timedCall<int>([] { return 8; }, 10s);
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(*next, 8);
  EXPECT_LE(startedWorkers() - started, 1);
}

class TimedOpen : public testing::TempDirTest {};

TEST_F(TimedOpen, EmptyPathStartsNoWorker) {
  testing::memoryFS fs;
  auto got = timedOpen("", fs, openAs::source, 1s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "empty path");
  EXPECT_TRUE(fs.Calls.empty());
  EXPECT_EQ(timedOpen("", disk()).error().text(), "empty path");
}

TEST_F(TimedOpen, ResultsPassUnchanged) {
  const std::string file = writeFile("a.txt", "abc");
  auto ok = timedOpen(file, disk());
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ((*ok)->stat()->Size, 3);
  char buf[8];
  EXPECT_EQ((*ok)->read(buf).value_or(0), 3u);
  auto plain = timedOpen(file, disk(), openAs::read);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ((*plain)->read(buf).value_or(0), 3u);

  testing::memoryFS fs;
  fs.fail("openSource", "", [](std::string_view p) {
    return Error::sys(32, "in use").wrap("open " + std::string(p));
  });
  auto failed = timedOpen("x", fs, openAs::source, 5s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "open x: in use");
  EXPECT_EQ(failed.error().sysCode(), 32);
}

// Many real opens in a row: each file opens with its own content, and one
// worker thread serves them all.
TEST_F(TimedOpen, ManyOpensInARow) {
  std::vector<std::string> files;
  for (int i = 0; i < 50; ++i)
    files.push_back(writeFile("f" + std::to_string(i), std::to_string(i)));
  const int started = startedWorkers();
  for (int round = 0; round < 4; ++round) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto f = timedOpen(files[i], disk());
      ASSERT_TRUE(f) << f.error().text();
      char buf[8];
      auto n = (*f)->read(buf);
      ASSERT_TRUE(n);
      ASSERT_EQ(std::string(buf, *n), std::to_string(i));
    }
  }
  EXPECT_LE(startedWorkers() - started, 1);
}

// An open that hangs holds only its own worker: the opens after it are served
// at once by a fresh worker, and the late one ends alone when its open returns.
TEST_F(TimedOpen, AHangingOpenDoesNotHoldUpTheNextOnes) {
  const std::string file = writeFile("b.txt", "bee");
  const int before = settledWorkers();
  const int started = startedWorkers();
  Gate gate;
  // The file system outlives the worker that calls it.
  testing::memoryFS hanging(disk());
  hanging.BeforeCall = [wait = gate.wait](std::string_view, std::string_view) { wait.wait(); };
  auto late = timedOpen(file, hanging, openAs::source, 100ms);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().isTimeout());
  for (int i = 0; i < 5; ++i) {
    auto f = timedOpen(file, disk(), openAs::source, 30s);
    ASSERT_TRUE(f) << f.error().text();
    char buf[8];
    EXPECT_EQ(std::string(buf, (*f)->read(buf).value_or(0)), "bee");
  }
  EXPECT_EQ(runningWorkers(), before + 1);
  EXPECT_LE(startedWorkers() - started, 2);

  gate.opened.set_value();
  awaitWorkers(before);
}

// The stand-in open really opens the file, but only after the time limit: the
// caller gets the time-out when the limit is up, and the worker ends alone.
TEST_F(TimedOpen, ASlowOpenTimesOut) {
  const std::string file = writeFile("slow.txt", "late");
  const int before = settledWorkers();
  Gate gate;
  std::promise<std::string> askedFor;
  testing::memoryFS slow(disk());
  slow.BeforeCall = [wait = gate.wait, &askedFor](std::string_view, std::string_view p) {
    askedFor.set_value(std::string(p));
    wait.wait();
  };
  const std::string given = file + "/../slow.txt";
  const auto start = steady::now();
  auto got = timedOpen(given, slow, openAs::source, 300ms);
  const auto waited = steady::now() - start;
  std::cout << "timed open with a 300 ms limit returned after " << millis(waited) << " ms\n";
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "timeout opening " + given);
  EXPECT_TRUE(got.error().isTimeout());
  EXPECT_GE(waited, 300ms);
  EXPECT_EQ(askedFor.get_future().get(), given);

  gate.opened.set_value();
  awaitWorkers(before);
}

// A FIFO without a writer blocks open() for good on Linux: the real timed open
// gives up after its 2 seconds.
TEST_F(TimedOpen, AFIFOWithoutAWriter) {
  if (paths::nativeRules() != paths::Rules::posix) {
    GTEST_SKIP() << "a FIFO does not block CreateFileW under Wine";
  }
  const std::string fifo = path("pipe");
  ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
  const int before = settledWorkers();
  const auto start = steady::now();
  auto got = timedOpen(fifo, disk());
  const auto waited = steady::now() - start;
  std::cout << "timed open of a FIFO without a writer returned after " << millis(waited) << " ms\n";
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "timeout opening " + fifo);
  EXPECT_GE(waited, kOpenTimeLimit);
  EXPECT_EQ(runningWorkers(), before + 1);

  // The next opens do not wait behind the hanging one.
  const std::string file = writeFile("after.txt", "after");
  for (int i = 0; i < 3; ++i) {
    auto f = timedOpen(file, disk());
    ASSERT_TRUE(f) << f.error().text();
    char buf[8];
    EXPECT_EQ(std::string(buf, (*f)->read(buf).value_or(0)), "after");
  }
  EXPECT_EQ(runningWorkers(), before + 1);

  { std::fstream writer(fifo, std::ios::in | std::ios::out); }
  awaitWorkers(before);
}

}  // namespace
}  // namespace drovlin
