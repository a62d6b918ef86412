// The console as a terminal: the door run with -local on a pseudo-terminal,
// as a sysop runs it by hand. One key with no Enter ends the wait, Ctrl-C is
// a key and not a signal, and the terminal's mode afterwards is the one
// before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "door.h"
#include "testdir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fields of a terminal mode that a program may change.
std::string modeText(const termios& t) {
  std::string s = "iflag " + std::to_string(t.c_iflag) + " oflag " + std::to_string(t.c_oflag) +
                  " cflag " + std::to_string(t.c_cflag) + " lflag " + std::to_string(t.c_lflag) +
                  " cc";
  for (cc_t c : t.c_cc) s += " " + std::to_string(c);
  return s;
}

class TerminalRun : public drovlin::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir_ / "www");
    writeFile("files/readme.txt", "hello\r\n");
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
    TempDirTest::TearDown();
  }

  // Starts the door on the terminal's slave side, with its own session and
  // the terminal as its controlling terminal.
  void start() {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    const std::string program = programPath();
    if (d_.isWindowsBuild()) {
      const char* prefix = std::getenv("WINEPREFIX");
      argv = {"wine"};
      env = {"WINEDEBUG=-all", "WINEDLLOVERRIDES=winedbg.exe=d",
             "WINEPREFIX=" + (prefix && *prefix ? std::string(prefix)
                                                : program.substr(0, program.find_last_of('/') + 1) +
                                                      "wineprefix")};
    }
    argv.push_back(program);
    for (const char* a : {"-local", "bbs.example.com"}) argv.emplace_back(a);
    argv.push_back(d_.nativePath(path("www")));
    argv.emplace_back("sysop");
    argv.push_back(d_.nativePath(path("files/readme.txt")));
    const std::string errPath = path("stderr.txt");
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      if (chdir(dir().c_str()) != 0) _exit(126);
      for (std::string& e : env) putenv(e.data());
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }

  std::string programPath() const {
    const char* p = std::getenv("DROVLIN_PROGRAM");
    return p ? p : "";
  }

  // Reads the door's screens until `text` has appeared or `limit` passed.
  bool readUntil(const std::string& text, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (screen_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      screen_.append(buf, static_cast<size_t>(n));
    }
    return screen_.find(text) != std::string::npos;
  }

  // Waits until the terminal takes single bytes (no line editing).
  bool waitForKeyMode(std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      termios t{};
      if (tcgetattr(slave_, &t) == 0 && !(t.c_lflag & ICANON)) return true;
      readUntil("\x01", 0s);
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The door's exit status, waited for up to `limit` while its output is read.
  int finish(std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      readUntil("\x01", 0s);
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  // The terminal's mode once the door has ended. The native door puts it
  // back before it exits. Under Wine the terminal's mode is set by Wine's
  // console host, a process of its own, on the program's behalf, and the
  // host's last change was measured landing up to a few milliseconds after
  // the program's process had ended: there the mode gets up to 10 seconds to
  // come back.
  termios modeAfterExit(const termios& before) {
    const auto end =
        std::chrono::steady_clock::now() + (d_.isWindowsBuild() ? 10s : std::chrono::seconds(0));
    termios now{};
    for (;;) {
      EXPECT_EQ(tcgetattr(slave_, &now), 0) << std::strerror(errno);
      if (modeText(now) == modeText(before) || std::chrono::steady_clock::now() >= end) return now;
      std::this_thread::sleep_for(10ms);
    }
  }

  e2e::door d_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
};

TEST_F(TerminalRun, OneKeyEndsTheWaitAndTheModeComesBack) {
  const struct {
    const char* name;
    std::string key;
  } cases[] = {{"ESC", "\x1b"}, {"Ctrl-C", "\x03"}, {"Ctrl-X", "\x18"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen_.clear();
    termios before{};
    ASSERT_EQ(tcgetattr(slave_, &before), 0);
    start();
    ASSERT_TRUE(readUntil("finished downloading.", 120s)) << screen_;
    ASSERT_TRUE(waitForKeyMode(60s)) << "the terminal stayed in line mode";
    ASSERT_EQ(write(master_, c.key.data(), c.key.size()), 1);
    int status = finish(60s);
    ASSERT_NE(status, -1) << "the door did not end after the key";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_EQ(modeText(modeAfterExit(before)), modeText(before));
  }
}

// A door ended by a signal during the wait puts the terminal back too.
TEST_F(TerminalRun, ASignalPutsTheModeBack) {
  if (d_.isWindowsBuild()) GTEST_SKIP() << "POSIX signals reach Wine, not the program";
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  start();
  ASSERT_TRUE(readUntil("finished downloading.", 120s)) << screen_;
  ASSERT_TRUE(waitForKeyMode(60s)) << "the terminal stayed in line mode";
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  int status = finish(60s);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(modeText(modeAfterExit(before)), modeText(before));
}

}  // namespace
