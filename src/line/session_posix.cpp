#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "session.h"
#include "stop.h"

namespace drovlin {

namespace {

// The terminal's mode before the door changed it, and the flags of a
// descriptor that a write made non-blocking; read by the signal handler.
struct savedTerminal {
  int fd = -1;
  termios mode{};
  volatile sig_atomic_t saved = 0;
  volatile sig_atomic_t blockingFd = -1;  // made non-blocking by writeWithin
  volatile sig_atomic_t blockingFlags = 0;
};

savedTerminal terminal;

void putBackTerminal() {
  if (terminal.blockingFd >= 0) (void)fcntl(terminal.blockingFd, F_SETFL, terminal.blockingFlags);
  if (terminal.saved) (void)tcsetattr(terminal.fd, TCSANOW, &terminal.mode);
}

// Every signal whose default action ends the process (SIGKILL and SIGSTOP
// cannot be caught), the real-time ones included.
std::vector<int> endingSignals() {
  std::vector<int> sigs = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                           SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                           SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,  SIGIO};
#ifdef SIGSTKFLT
  sigs.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  sigs.push_back(SIGPWR);
#endif
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigs.push_back(sig);
#endif
  return sigs;
}

// Puts the terminal back, then lets the signal do what it would have done;
// a request to end that comes while the pass writes its download is left to
// the pass (deferStop).
void onFatalSignal(int sig) {
  if ((sig == SIGHUP || sig == SIGINT || sig == SIGQUIT || sig == SIGTERM) && deferStop(sig))
    return;
  putBackTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void onExit() { putBackTerminal(); }

}  // namespace

void guardSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  (void)atexit(onExit);
  for (int sig : endingSignals()) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    (void)sigaction(sig, &sa, nullptr);
  }
}

void keyInputMode(streamHandle in) {
  const int fd = static_cast<int>(in);
  if (terminal.saved || !isatty(fd)) return;
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return;
  terminal.fd = fd;
  terminal.mode = mode;
  terminal.saved = 1;
  guardSignals();
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    terminal.saved = 0;
    return;
  }
  // Output that a Ctrl-S stopped before goes on.
  (void)tcflow(fd, TCOON);
}

void dropTypedKeys(streamHandle in) {
  const int fd = static_cast<int>(in);
  if (isatty(fd)) (void)tcflush(fd, TCIFLUSH);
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

namespace {

// Milliseconds from now until `deadline` for poll: -1 for none, 0 once past.
int pollWait(deadlineTime deadline) {
  if (deadline == deadlineTime{}) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(
      std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
}

}  // namespace

ioResult writeWithin(streamHandle out, std::span<const char> data, deadlineTime deadline) {
  const int fd = static_cast<int>(out);
  const int flags = deadline == deadlineTime{} ? -1 : fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK)) return streamWrite(out, data);
  // The descriptor may be shared (a terminal's input and output, standard
  // error): it is non-blocking only for this write, and a signal that ends
  // the program meanwhile puts it back.
  terminal.blockingFlags = flags;
  terminal.blockingFd = fd;
  (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ioResult r{0, Error()};
  while (r.Count < data.size()) {
    const ssize_t n = ::write(fd, data.data() + r.Count, data.size() - r.Count);
    if (n > 0) {
      r.Count += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      r.Err = sysError(errno);
      break;
    }
    pollfd p{fd, POLLOUT, 0};
    const int ms = pollWait(deadline);
    if (::poll(&p, 1, ms) == 0 && ms == 0) {
      r.Err = Error::timeout();
      break;
    }
  }
  terminal.blockingFd = -1;
  (void)fcntl(fd, F_SETFL, flags);
  return r;
}

void consoleOutputMode(streamHandle) {}

void restoreConsole() {
  putBackTerminal();
  terminal.saved = 0;
}

}  // namespace drovlin
