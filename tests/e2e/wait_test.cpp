// The bound on the wait for ESC (-wait) with the console: a caller who never
// presses a key and whose input never ends, as on a BBS's pseudo-terminal
// after a hang-up, no longer holds the door.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "door.h"
#include "testdir.h"

namespace {

namespace fs = std::filesystem;

class WaitBound : public drovlin::testing::TempDirTest {
 protected:
  e2e::childResult runSilent(const std::vector<std::string>& options, const std::string& ctl) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-local", "bbs.example.com", d_.nativePath(path("www")), "sysop",
                             "@" + d_.nativePath(path(ctl))});
    const auto began = std::chrono::steady_clock::now();
    e2e::childResult r = d_.runHoldingInput(args, "abc", dir(), {"DSZLOG=", "dszlog="});
    waited_ = std::chrono::steady_clock::now() - began;
    return r;
  }

  e2e::door d_;
  std::chrono::steady_clock::duration waited_{};
};

const std::string kTimedOut = "drovlin: waiting for ESC\ndrovlin: wait for ESC: i/o timeout\n";

// The result screen and the error screen: the wait ends by itself, with the
// exit code and the lines of a caller whose time ran out.
TEST_F(WaitBound, EndsTheWaitAsTheCallersTimeWould) {
  using namespace std::chrono_literals;
  writeFile("files/a.txt", "hello\r\n");
  writeFile("list.ctl", "files/a.txt\r\n");
  fs::create_directories(dir_ / "www");
  const struct {
    const char* name;
    const char* ctl;
    int exitCode;
  } cases[] = {
      {"result screen", "list.ctl", 0},
      {"error screen", "missing.ctl", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::childResult r = runSilent({"-wait", "2s"}, c.ctl);
    ASSERT_FALSE(r.TimedOut) << r.Err;
    EXPECT_EQ(r.ExitCode, c.exitCode) << r.Err;
    EXPECT_EQ(r.Err.find(kTimedOut), r.Err.size() - kTimedOut.size()) << r.Err;
    // The bound, not an error, ended the wait.
    EXPECT_GE(waited_, 2s);
  }
}

// ESC before the bound ends the wait as without it.
TEST_F(WaitBound, EscapeStillEndsTheWait) {
  writeFile("files/a.txt", "hello\r\n");
  writeFile("list.ctl", "files/a.txt\r\n");
  fs::create_directories(dir_ / "www");
  e2e::childResult r =
      d_.runHoldingInput({"-wait", "1h", "-local", "bbs.example.com", d_.nativePath(path("www")),
                          "sysop", "@" + d_.nativePath(path("list.ctl"))},
                         "\x1b", dir(), {"DSZLOG=", "dszlog="});
  ASSERT_FALSE(r.TimedOut) << r.Err;
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_TRUE(r.Err.ends_with("drovlin: waiting for ESC\n")) << r.Err;
}

}  // namespace
