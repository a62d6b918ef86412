/*
 * Opens a loopback listener, accepts one caller, runs a door program that inherits the caller's
 * socket across fork and exec, then exchanges bytes with the caller and closes. The socket travels
 * between the calls as an integer handle: acceptCaller consumes the listener whatever the result,
 * and the node keeps its own copy of the caller's socket while the door runs, until hangUp closes
 * it. Reported failures are built from errno, so each is captured before any cleanup call that
 * could overwrite it.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "bbsnode.h"

namespace bbsnode {

namespace {

Error sysErr(const char* what) { return drovlin::sysError(errno).wrap(what); }

int fdOf(sockHandle h) { return static_cast<int>(h); }

// In the child between fork and exec: every descriptor above the standard
// streams is closed on exec, except the caller's socket.
void keepOnlyStdioAndSocket(int sock) {
  // Descriptors are marked, not closed, so the error pipe stays writable until an exec succeeds.
  // If the call fails, the loop marks them one by one.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::fcntl(sock, F_SETFD, 0);
}

}  // namespace

std::expected<listener, Error> listenLoopback() {
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l < 0) return std::unexpected(sysErr("socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed port makes bind pick a free one, and getsockname then overwrites addr with the port
  // to report.
  if (::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l, 1) != 0 ||
      ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Error err = sysErr("bind 127.0.0.1");
    ::close(l);
    return std::unexpected(err);
  }
  return listener{static_cast<sockHandle>(l), ntohs(addr.sin_port)};
}

std::expected<sockHandle, Error> acceptCaller(listener l, std::chrono::seconds limit) {
  pollfd p{fdOf(l.Handle), POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, static_cast<int>(limit.count() * 1000));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    Error err = n == 0 ? Error::msg("no caller within " + std::to_string(limit.count()) + " s")
                       : sysErr("poll");
    ::close(fdOf(l.Handle));
    return std::unexpected(err);
  }
  int c = ::accept4(fdOf(l.Handle), nullptr, nullptr, SOCK_CLOEXEC);
  // Built before the close below, which may change errno.
  Error err = c < 0 ? sysErr("accept") : Error();
  ::close(fdOf(l.Handle));
  if (c < 0) return std::unexpected(err);
  return static_cast<sockHandle>(c);
}

std::expected<int, Error> runDoor(const std::vector<std::string>& argv, const std::string& dir,
                                  sockHandle caller) {
  // A door named by a path is found from the node's directory, not the door's.
  std::string program = argv.front();
  // Resolved before the fork, because the child changes directory first: "./door" would otherwise
  // be looked up under dir. A bare name is left to execvp's PATH search.
  if (program.find('/') != std::string::npos) program = std::filesystem::absolute(program).string();
  std::vector<char*> cargv;
  cargv.push_back(program.data());
  for (std::size_t i = 1; i < argv.size(); ++i) cargv.push_back(const_cast<char*>(argv[i].c_str()));
  cargv.push_back(nullptr);

  // The child reports a failed chdir or exec through this pipe (closed on exec).
  int errPipe[2];
  // A successful exec closes the child's write end, so the parent reads 0 bytes; a failed chdir or
  // exec sends its errno instead.
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return std::unexpected(sysErr("pipe"));
  pid_t pid = ::fork();
  if (pid < 0) {
    Error err = sysErr("fork");
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    return std::unexpected(err);
  }
  if (pid == 0) {
    keepOnlyStdioAndSocket(fdOf(caller));
    int e = 0;
    if (::chdir(dir.c_str()) != 0) {
      e = errno;
    } else {
      ::execvp(cargv[0], cargv.data());
      e = errno;
    }
    (void)!::write(errPipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(errPipe[1]);
  int childErr = 0;
  ssize_t got;
  do {
    // Blocks until the child execs or fails. The parent's own write end must be closed by now, or
    // the end of the stream would never come.
    got = ::read(errPipe[0], &childErr, sizeof childErr);
  } while (got < 0 && errno == EINTR);
  ::close(errPipe[0]);

  int status = 0;
  // The child is reaped even when its exec failed, so no zombie is left.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(sysErr("wait"));
  }
  // Checked before the status, where a failed start would look like a door that exited with 127.
  if (got == static_cast<ssize_t>(sizeof childErr))
    return std::unexpected(drovlin::sysError(childErr));
  // A door killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::expected<int, Error> recvByte(sockHandle h, char& c) {
  for (;;) {
    ssize_t n = ::recv(fdOf(h), &c, 1, 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return std::unexpected(drovlin::sysError(errno));
  }
}

Error sendAll(sockHandle h, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a vanished caller into an EPIPE error rather than a SIGPIPE that would
    // end the node. A short send leaves the rest for the next round.
    ssize_t n = ::send(fdOf(h), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return drovlin::sysError(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

void hangUp(sockHandle h, std::chrono::seconds limit) {
  ::shutdown(fdOf(h), SHUT_WR);
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[512];
  for (;;) {
    // Recomputed every round, so a caller that keeps sending cannot stretch the wait past the
    // limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fdOf(h), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ssize_t r = ::recv(fdOf(h), buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
  }
  ::close(fdOf(h));
}

}  // namespace bbsnode
