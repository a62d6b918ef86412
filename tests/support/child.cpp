/*
 * Runs a program with its three standard streams on pipes and collects what it writes. runChild
 * builds the environment and arguments, forks, and then feeds input and drains both outputs from
 * one poll loop, so neither side can stall on a full pipe. The loop ends when both output pipes
 * have closed or the time is up; only then is the child reaped and its status read. stripWineNoise
 * is a separate filter over the collected text, which runChild itself does not apply.
 */
#include "child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <sstream>

extern char** environ;

namespace e2e {

namespace {

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

childResult runChild(const childJob& job) {
  childResult result;
  int in[2], out[2], err[2];
  // dup2 clears the close-on-exec flag on its copies, so the program keeps only descriptors 0 to 2
  // of these pipes. If it also inherited the write end of its own input, it would never see the
  // end of that input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return result;

  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  for (const std::string& add : job.Env) {
    // The name keeps its '=', so adding "PATH=/x" replaces "PATH=..." but leaves "PATHEXT=..."
    // alone.
    std::string name = add.substr(0, add.find('=') + 1);
    std::erase_if(envStrings, [&](const std::string& s) { return s.starts_with(name); });
    envStrings.push_back(add);
  }
  std::vector<char*> envp;
  // These pointers point into envStrings, which must not change from here until the exec.
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvStrings = job.Argv;
  std::vector<char*> argv;
  for (std::string& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // _exit skips the exit handlers and the buffered output copied from the test process. A failed
    // setup step shows up as exit code 126, a failed exec as 127.
    if (!job.Cwd.empty() && chdir(job.Cwd.c_str()) != 0) _exit(126);
    if (job.FileSizeLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(job.FileSizeLimit),
                         static_cast<rlim_t>(job.FileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (job.OpenFilesLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(job.OpenFilesLimit),
                         static_cast<rlim_t>(job.OpenFilesLimit)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held out[1] or err[1] open, reading the other end would never report the end
  // of the stream.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  setNonBlocking(in[1]);

  size_t written = 0;
  if (job.Input.empty() && !job.HoldInput) {
    close(in[1]);
    in[1] = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + job.Timeout;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    std::vector<pollfd> fds;
    if (outOpen) fds.push_back({out[0], POLLIN, 0});
    if (errOpen) fds.push_back({err[0], POLLIN, 0});
    if (in[1] >= 0 && written < job.Input.size()) fds.push_back({in[1], POLLOUT, 0});
    // The remainder is cut to whole milliseconds, so 0.6 ms left counts as 0 and ends the run as
    // timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.TimedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    int n = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    for (const pollfd& p : fds) {
      // A closed pipe can report a hang-up without POLLIN; any event therefore leads to the read,
      // whose 0 marks the stream as closed.
      if (!p.revents) continue;
      if (p.fd == in[1]) {
        ssize_t w = write(in[1], job.Input.data() + written, job.Input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || (written == job.Input.size() && !job.HoldInput)) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(p.fd, buf, sizeof buf);
      if (r > 0) {
        (p.fd == out[0] ? result.Out : result.Err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EAGAIN) {
        (p.fd == out[0] ? outOpen : errOpen) = false;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  if (result.TimedOut) kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!result.TimedOut && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  // A sanitizer build's report fails the test, whatever the test expects of
  // the output (UndefinedBehaviorSanitizer writes to standard error even
  // where a log_path is set).
  if (result.Err.find(": runtime error: ") != std::string::npos ||
      result.Err.find("==ERROR: ") != std::string::npos)
    ADD_FAILURE() << "sanitizer report from " << job.Argv.front() << ":\n" << result.Err;
  return result;
}

// Whole lines are matched, but kept ones are copied with their own line end: "a\nwine: x\nb"
// becomes "a\nb", and a last line without a newline stays without one.
std::string stripWineNoise(const std::string& err) {
  static const std::regex noise(
      R"(^(wine: .*|[0-9a-f]{4}:(err|fixme|warn|trace):.*|it looks like wine32 is missing.*|multiarch needs to be enabled first.*|execute "dpkg --add-architecture.*|apt-get install wine32.*)$)");
  std::string kept;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    size_t next = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(start, (end == std::string::npos ? err.size() : end) - start);
    if (!std::regex_match(line, noise)) kept.append(err, start, next - start);
    start = next;
  }
  return kept;
}

}  // namespace e2e
