/*
 * Gives end-to-end tests the pieces they need to drive real servers: polling with a deadline,
 * loopback TCP and HTTP probes, a child process wrapper, a local S3 server and clean-up of
 * captured terminal text. pollUntil carries the waiting for port files, for child exit and for S3
 * start-up. The S3 server runs Node through the process wrapper and learns its port from the
 * child's log, so its endpoint and environment are meaningful only after a successful start.
 * Failures mostly come back as false, 0 or an empty string, while the calls that create
 * directories can throw.
 */
#include "journey.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "source_dir.h"
#include "testdir.h"

extern char** environ;

namespace journey {

using namespace std::chrono_literals;

bool pollUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    // One last try after the deadline counts a condition that came true during the final sleep. So
    // done may run twice in a row and must tolerate that.
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(100ms);
  }
}

// Returns 0 if no number could be read in time, since a failed read leaves port at 0.
int waitForPort(const std::string& portFile, std::chrono::seconds limit) {
  int port = 0;
  pollUntil(
      [&] {
        std::ifstream in(portFile);
        return static_cast<bool>(in >> port);
      },
      limit);
  return port;
}

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

}  // namespace

int freeLoopbackPort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
  // port is not reserved once the socket closes.
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(s);
  return port;
}

bool accepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in addr = loopback(port);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return ok;
}

std::string httpGet(int port, const std::string& target) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return "";
  const timeval limit{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr = loopback(port);
  std::string answer;
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // HTTP/1.0 without keep-alive has the server close the connection after its answer, which ends
    // the recv loop. The result holds the status line and headers as well as the body.
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(s);
  return answer;
}

bool backgroundProcess::start(const std::vector<std::string>& argv, const std::string& logPath) {
  // execvp wants mutable char pointers, so cargv points into this copy, which must stay unchanged
  // until the exec.
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (std::string& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // O_CLOEXEC closes this descriptor at exec, but the dup2 copies on 1 and 2 don't inherit the
  // flag and stay open.
  int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) return false;
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execvp(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(log);
  if (pid < 0) return false;
  pid_ = pid;
  // True means only that the fork worked. A failed exec shows up later, when the child exits with
  // 127 and running() turns false.
  return true;
}

bool backgroundProcess::running() {
  if (pid_ < 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    // waitpid has reaped the child, so its pid may be reused. Forgetting it keeps stop() from
    // signalling a stranger.
    pid_ = -1;
    return false;
  }
  return true;
}

void backgroundProcess::stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  // running() reaps the child when it ends, so only the SIGKILL path below needs its own waitpid.
  const bool ended = pollUntil([this] { return !running(); }, 10s);
  if (!ended) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

namespace {

std::string s3rverPackage() {
  return drovlin::testing::sourceDir() + "/tests/store/node_modules/@20minutes/s3rver";
}

}  // namespace

bool s3Server::installed() { return std::filesystem::is_directory(s3rverPackage()); }

bool s3Server::start(const std::string& dataDir, const std::string& logPath, std::string& why) {
  std::filesystem::create_directories(dataDir);
  // s3rver makes its continuation tokens with DES, which Node's OpenSSL 3
  // has only in its legacy provider.
  const char* nodeOptions = std::getenv("NODE_OPTIONS");
  const std::string options = (nodeOptions && *nodeOptions ? std::string(nodeOptions) + " " : "") +
                              "--openssl-legacy-provider";
  // env replaces itself with node, keeping the same pid, so stop() signals node itself.
  if (!node_.start({"env", "NODE_OPTIONS=" + options, "node",
                    drovlin::testing::sourceDir() + "/tests/store/s3rver.js", dataDir},
                   logPath)) {
    why = "node could not be started";
    return false;
  }
  // It prints "port N" once it listens.
  const auto listening = [&] {
    const std::string out = drovlin::testing::readAll(logPath);
    // The newline check avoids reading a half-written number: "port 45" is refused, "port 4568\n"
    // gives 4568. As the log is opened for append and must begin with "port ", logPath should name
    // a fresh file.
    if (!out.starts_with("port ") || out.find('\n') == std::string::npos) return false;
    port_ = std::atoi(out.c_str() + 5);
    return port_ > 0;
  };
  // Polling also ends when node exits, so a crash doesn't cost the full 60 seconds. The second
  // listening() tells the two outcomes apart.
  if (pollUntil([&] { return listening() || !node_.running(); }, 60s) && listening()) return true;
  node_.stop();
  port_ = 0;
  why = drovlin::testing::readAll(logPath);
  return false;
}

std::string s3Server::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> s3Server::doorEnvironment() const {
  // The AWS_* variables of the test's own environment (a CA bundle, a
  // profile) are emptied, which the door takes as unset.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    // Keeps the name and the equals sign: "AWS_PROFILE=dev" becomes "AWS_PROFILE=".
    if (entry.starts_with("AWS_")) env.emplace_back(entry.substr(0, entry.find('=') + 1));
  }
  // Added after the emptied entries, so a name found in both appears twice with its real value
  // last.
  env.insert(env.end(), {"AWS_ACCESS_KEY_ID=S3RVER", "AWS_SECRET_ACCESS_KEY=S3RVER",
                         "AWS_REGION=us-east-1", "AWS_ENDPOINT_URL=" + endpoint(),
                         "AWS_CONFIG_FILE=/dev/null", "AWS_SHARED_CREDENTIALS_FILE=/dev/null"});
  return env;
}

// Strips trailing spaces and carriage returns but keeps indentation and blank lines: "a \r\n\n b"
// gives "a", "" and " b".
std::vector<std::string> trimmedLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    while (!l.empty() && (l.back() == ' ' || l.back() == '\r')) l.pop_back();
    out.push_back(l);
  }
  return out;
}

std::vector<std::string> visibleLines(const std::string& screen) {
  std::string text;
  // For "\x1b[31mred" the index jumps from 0 to 2, stops on 'm' at 4, and the loop's own increment
  // moves on to 'r'. Cursor movements are dropped, not applied.
  for (size_t i = 0; i < screen.size(); ++i) {
    if (screen[i] != '\x1b') {
      text += screen[i];
      continue;
    }
    // CSI: ESC [ parameters, then one final byte from '@' to '~'.
    i += 2;
    while (i < screen.size() && (screen[i] < '@' || screen[i] > '~')) ++i;
  }
  std::vector<std::string> lines = trimmedLines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string screenshotDir() {
  std::string dir = DROVLIN_JOURNEY_OUT_DIR "/screenshots";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace journey
