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
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "door.h"
#include "terminal_mode.h"
#include "testdir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using drovlin::testing::modeText;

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
  // the terminal as its controlling terminal: `options`, then a pass of
  // `source` (a file, or "@" and a list) for sysop, with the "NAME=value"
  // entries of `env` added to its environment.
  void start(const std::vector<std::string>& options = {}, std::string source = {},
             std::vector<std::string> env = {}) {
    if (source.empty()) source = d_.nativePath(path("files/readme.txt"));
    std::vector<std::string> argv;
    const std::string program = programPath();
    if (d_.isWindowsBuild()) {
      const char* prefix = std::getenv("WINEPREFIX");
      argv = {"wine"};
      env.insert(
          env.end(),
          {"WINEDEBUG=-all", "WINEDLLOVERRIDES=winedbg.exe=d",
           "WINEPREFIX=" + (prefix && *prefix ? std::string(prefix)
                                              : program.substr(0, program.find_last_of('/') + 1) +
                                                    "wineprefix")});
    }
    argv.push_back(program);
    argv.insert(argv.end(), options.begin(), options.end());
    for (const char* a : {"-local", "bbs.example.com"}) argv.emplace_back(a);
    argv.push_back(d_.nativePath(path("www")));
    argv.emplace_back("sysop");
    argv.push_back(source);
    const std::string errPath = path("stderr.txt");
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // A signal that dumps core leaves no file behind.
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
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

  // Starts the door on one file and reads its screens until it waits for
  // the key in key mode; `before` is the terminal's mode before it started.
  void startToTheWait(termios& before) {
    screen_.clear();
    ASSERT_EQ(tcgetattr(slave_, &before), 0);
    start();
    ASSERT_TRUE(readUntil("finished downloading.", 120s)) << screen_;
    ASSERT_TRUE(waitForKeyMode(60s)) << "the terminal stayed in line mode";
  }

  // True once the door has ended (it is not reaped here).
  bool doorEnded() const {
    siginfo_t info{};
    return pid_ > 0 &&
           waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
  }

  // Reads the door's screens until `text` has appeared or `limit` passed.
  bool readUntil(const std::string& text, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (screen_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      // A door that has ended writes nothing more than what waits.
      const bool ended = doorEnded();
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, ended ? 0 : 100) <= 0) {
        if (ended) break;
        continue;
      }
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
    termios before{};
    ASSERT_NO_FATAL_FAILURE(startToTheWait(before));
    ASSERT_EQ(write(master_, c.key.data(), c.key.size()), 1);
    int status = finish(60s);
    ASSERT_NE(status, -1) << "the door did not end after the key";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_EQ(modeText(modeAfterExit(before)), modeText(before));
  }
}

// A door ended by a signal during the wait puts the terminal back too: every
// signal whose default action ends a process and that a program can catch
// (the door ignores SIGPIPE and SIGXFSZ: a write fails instead).
TEST_F(TerminalRun, EverySignalThatEndsTheDoorPutsTheModeBack) {
  if (d_.isWindowsBuild()) GTEST_SKIP() << "POSIX signals reach Wine, not the program";
  const struct {
    const char* name;
    int sig;
  } cases[] = {
      {"HUP", SIGHUP},   {"INT", SIGINT},     {"QUIT", SIGQUIT},   {"TERM", SIGTERM},
      {"USR1", SIGUSR1}, {"USR2", SIGUSR2},   {"ALRM", SIGALRM},   {"VTALRM", SIGVTALRM},
      {"PROF", SIGPROF}, {"XCPU", SIGXCPU},   {"SYS", SIGSYS},     {"TRAP", SIGTRAP},
      {"IO", SIGIO},     {"RTMIN", SIGRTMIN}, {"RTMAX", SIGRTMAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    termios before{};
    ASSERT_NO_FATAL_FAILURE(startToTheWait(before));
    ASSERT_EQ(kill(pid_, c.sig), 0);
    int status = finish(60s);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    EXPECT_EQ(modeText(modeAfterExit(before)), modeText(before));
  }
}

// IAC SB NAWS 80x24 IAC SE (24 is Ctrl-X), IAC WILL SUPPRESS-GO-AHEAD (3 is
// Ctrl-C), IAC SB TERMINAL-TYPE IS "ANSI" IAC SE (24 again): what a telnet
// client sends as it starts, passed through to the door by the BBS.
const std::string kTelnetNegotiation(
    "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"
    "\xff\xfb\x03"
    "\xff\xfa\x18\x00"
    "ANSI\xff\xf0",
    21);

// Fills the terminal's output (the door's writes to the caller) until it takes
// no more, as a BBS that stops reading its side does; through a description
// of its own, so that the door's stays blocking. Gives that descriptor. The
// kernel moves the output on into the reading side's own buffer of 4,096
// bytes as that has room, so the output is full once that buffer is.
int fillOutput(int master) {
  const int fd = open(ptsname(master), O_WRONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fd;
  constexpr int kReadBuffer = 4096;
  const std::string chunk(kReadBuffer, '.');
  // Full: nearly all of that buffer taken, and no more taken since the
  // previous look.
  int queued = 0, before = -1;
  for (auto end = std::chrono::steady_clock::now() + 60s;
       !(queued > kReadBuffer / 2 && queued == before) && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms)) {
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    before = queued;
    if (ioctl(master, FIONREAD, &queued) != 0) break;
  }
  while (write(fd, ".", 1) > 0) {
  }
  return fd;
}

// The caller presses keys while the door copies: Ctrl-S stops no output,
// Ctrl-C and Ctrl-\ end nothing, nothing is echoed, and an ESC or Ctrl-X
// typed ahead does not take the address away. Then the caller's telnet
// client negotiates: that ends no wait either, and only -wait does.
// Natively the door is held in its first screen until the keys are in: the
// terminal's output is full until the test reads it. Under Wine the console
// host writes the screens, so nothing holds the door there, and the keys
// that would end the wait are left out, with Ctrl-\.
TEST_F(TerminalRun, KeysDuringTheCopyAndTelnetCommandsLeaveTheAddressShown) {
  const bool held = !d_.isWindowsBuild();
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  const int filler = held ? fillOutput(master_) : -1;
  if (held) {
    ASSERT_GE(filler, 0) << std::strerror(errno);
  }
  start({"-wait", "5s"}, {}, {"DSZLOG=", "dszlog="});
  if (held) {
    // The door sets key mode before its first screen, whose write now waits.
    EXPECT_TRUE(waitForKeyMode(60s)) << "not in key mode before the first screen";
    termios during{};
    ASSERT_EQ(tcgetattr(slave_, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "signal keys or echo";
    EXPECT_EQ(during.c_iflag & (IXON | IXOFF | IXANY), 0u) << "flow control";
  } else {
    // Wine's console host sets the terminal's mode a moment after the
    // program asked; Ctrl-\ it keeps as a signal of its own.
    ASSERT_TRUE(readUntil("Copying files...", 120s)) << screen_;
    ASSERT_TRUE(waitForKeyMode(60s)) << "the terminal stayed in line mode";
  }
  const std::string keys = held ? "\x13\x03\x1c\x1b\x18" : "\x13\x03";
  ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  const bool shown = readUntil("finished downloading.", 120s);
  if (filler >= 0) close(filler);
  EXPECT_TRUE(shown) << "the door ended, or its output stopped: "
                     << screen_.substr(screen_.size() - std::min<std::size_t>(screen_.size(), 300));
  for (const char* echo : {"^S", "^C", "^\\", "^[", "^X"})
    EXPECT_EQ(screen_.find(echo), std::string::npos) << echo << " echoed";
  if (shown) {
    ASSERT_EQ(write(master_, kTelnetNegotiation.data(), kTelnetNegotiation.size()),
              static_cast<ssize_t>(kTelnetNegotiation.size()));
  }
  int status = finish(60s);
  ASSERT_NE(status, -1) << "the door did not end at its -wait";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (held) {
    const std::string err = drovlin::testing::readAll(path("stderr.txt"));
    EXPECT_TRUE(err.ends_with("drovlin: waiting for ESC\ndrovlin: wait for ESC: i/o timeout\n"))
        << "a key or a command ended the wait: " << err;
  }
  EXPECT_EQ(modeText(modeAfterExit(before)), modeText(before));
}

}  // namespace
