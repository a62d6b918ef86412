#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "session.h"

namespace drovlin {

namespace {

// The terminal's mode before the door changed it; read by the signal handler.
struct savedTerminal {
  int fd = -1;
  termios mode{};
  volatile sig_atomic_t saved = 0;
};

savedTerminal terminal;

void putBackTerminal() {
  if (terminal.saved) (void)tcsetattr(terminal.fd, TCSANOW, &terminal.mode);
}

// Puts the terminal back, then lets the signal do what it would have done.
void onFatalSignal(int sig) {
  putBackTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void onExit() { putBackTerminal(); }

void guardTerminal() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  (void)atexit(onExit);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    (void)sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

void keyInputMode(streamHandle in) {
  const int fd = static_cast<int>(in);
  if (terminal.saved || !isatty(fd)) return;
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return;
  terminal.fd = fd;
  terminal.mode = mode;
  terminal.saved = 1;
  guardTerminal();
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &mode) != 0) terminal.saved = 0;
}

ioResult readKeys(streamHandle in, std::span<char> buf) { return streamRead(in, buf); }

ioResult readKeysWithin(streamHandle in, std::span<char> buf, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  pollfd p{static_cast<int>(in), POLLIN, 0};
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    const int ms = static_cast<int>(
        std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
    const int n = ::poll(&p, 1, ms);
    // Input, its end or an error: the read tells which.
    if (n > 0 || (n < 0 && errno != EINTR)) return streamRead(in, buf);
    if (n == 0 && (ms == 0 || std::chrono::steady_clock::now() >= end))
      return {0, Error::timeout()};
  }
}

void consoleOutputMode(streamHandle) {}

void restoreConsole() {
  putBackTerminal();
  terminal.saved = 0;
}

}  // namespace drovlin
