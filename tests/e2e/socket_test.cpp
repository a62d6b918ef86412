// Whole passes over a real door socket: a test BBS node (bbsnode) accepts the
// caller on 127.0.0.1, writes DOOR32.SYS and runs the door with the socket
// inherited; the test plays the caller over TCP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "node_run.h"
#include "screens.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTail =
    "  Press ESCAPE or Ctrl-X when you are finished downloading.\r\n\x1b[0m\r\n";

// The caller's end of the line.
class caller {
 public:
  ~caller() { hangUp(); }

  // `receiveBuffer` > 0 makes the caller's receive window that small.
  bool dial(int port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }

  // Reads until `got` ends with `until`, the line closes or `limit` passes.
  std::string readUntil(const std::string& until, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!(got_.size() >= until.size() && got_.ends_with(until))) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got_.append(buf, static_cast<size_t>(n));
    }
    std::string out;
    out.swap(got_);
    return out;
  }

  void type(const std::string& keys) { ::send(fd_, keys.data(), keys.size(), MSG_NOSIGNAL); }

  void hangUp() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Drops the line at once: the door's side sees a reset, not an end.
  void reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    hangUp();
  }

 private:
  int fd_ = -1;
  std::string got_;
};

class SocketRun : public e2e::nodeRunTest {
 protected:
  // Starts the node with the door behind it and dials in.
  void start(int minutes, int baud = 38400, int receiveBuffer = 0, int startDelayMs = 0) {
    const std::string portFile = path("port");
    std::vector<std::string> argv = {"--port-file",
                                     d_.nativePath(portFile),
                                     "--exit-file",
                                     d_.nativePath(path("door-exit")),
                                     "--node-dir",
                                     d_.nativePath(path("node")),
                                     "--minutes",
                                     std::to_string(minutes),
                                     "--handle-name",
                                     "Jane Doe",
                                     "--baud",
                                     std::to_string(baud),
                                     "--start-delay-ms",
                                     std::to_string(startDelayMs),
                                     "--",
                                     d_.nativeProgram(),
                                     "https://bbs.example.com",
                                     d_.nativePath(path("www")),
                                     "*"};
    node_ = std::async(std::launch::async, [this, argv] { return d_.runNode(argv, nodeLimit_); });
    for (int i = 0; i < 600 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(50ms);
    std::ifstream in(portFile);
    int port = 0;
    in >> port;
    ASSERT_GT(port, 0) << "the node wrote no port";
    ASSERT_TRUE(caller_.dial(port, receiveBuffer));
  }

  // The download directory the pass made, and the screens it should have sent.
  std::string expectedScreens() {
    std::vector<fs::path> dirs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "www" / "webfiles" / "Jane_Doe", ec))
      dirs.push_back(e.path());
    if (dirs.size() != 1) return "one download directory expected";
    hex_ = dirs[0].filename().string();
    return e2e::kPrologue +
           e2e::resultScreen("Jane_Doe", "https://bbs.example.com/webfiles/Jane_Doe/" + hex_ + "/",
                             {{"readme.txt", "7 bytes"}}, {});
  }

  e2e::childResult finish() {
    if (!node_.valid()) return {};
    return node_.get();
  }

  std::string reportLine() const {
    return "drovlin: " + d_.nativePath(path("www/webfiles/Jane_Doe/" + hex_)) +
           " -> https://bbs.example.com/webfiles/Jane_Doe/" + hex_ + "/\n";
  }

  // Waits until `done` holds or the node has ended, at most `limit`; whether
  // `done` holds.
  bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end ||
          node_.wait_for(50ms) == std::future_status::ready)
        return done();
    }
    return true;
  }

  caller caller_;
  std::chrono::milliseconds nodeLimit_ = 240s;  // the node is killed after this
  std::future<e2e::childResult> node_;
  std::string hex_;
};

TEST_F(SocketRun, CallerPressesEscapeAndTheLineStaysWithTheBBS) {
  start(45);
  std::string screens = caller_.readUntil(kTail, 60s);
  EXPECT_EQ(screens, expectedScreens());
  caller_.type("abc");
  std::this_thread::sleep_for(100ms);
  caller_.type("\x1b");
  EXPECT_EQ(caller_.readUntil("back at the BBS\r\n", 60s), "back at the BBS\r\n");
  caller_.hangUp();

  e2e::childResult node = finish();
  EXPECT_EQ(node.Out, "door exit code: 0\n");
  EXPECT_EQ(node.ExitCode, 0);
  EXPECT_NE(node.Err.find(reportLine() + "drovlin: waiting for ESC\n"), std::string::npos)
      << node.Err;
  EXPECT_EQ(node.Err.find("wait for ESC:"), std::string::npos) << node.Err;
}

TEST_F(SocketRun, CallerHangsUpDuringTheWait) {
  start(45);
  std::string screens = caller_.readUntil(kTail, 60s);
  EXPECT_EQ(screens, expectedScreens());
  caller_.hangUp();

  e2e::childResult node = finish();
  EXPECT_NE(node.Out.find("door exit code: 0\n"), std::string::npos) << node.Out;
  EXPECT_NE(node.Err.find(reportLine() + "drovlin: waiting for ESC\ndrovlin: wait for ESC: EOF\n"),
            std::string::npos)
      << node.Err;
}

// The log is written before the result screen, so a caller who is gone by
// then is still credited, at the drop file's line speed.
TEST_F(SocketRun, CallerWhoHangsUpAtOnceIsStillCredited) {
  start(45, 57600);
  caller_.hangUp();

  e2e::childResult node = finish();
  EXPECT_NE(node.Out.find("door exit code: "), std::string::npos) << node.Out;
  const std::string want =
      "W 7 57600 bps 9999 cps 0 errors 0 1024 README.TXT\r\n"
      "Z 7 57600 bps 9999 cps 0 errors 0 1024 README.TXT\r\n"
      "z 7 57600 bps 9999 cps 0 errors 0 1024 README.TXT\r\n";
  for (const char* name : {"dszlog", "DSZ.LOG"}) {
    std::ifstream in(dir_ / "node" / name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), want) << name;
  }
  EXPECT_NE(node.Err.find("drovlin: wrote 3 DSZ log line(s) to dszlog\n"
                          "drovlin: wrote 3 DSZ log line(s) to DSZ.LOG\n"),
            std::string::npos)
      << node.Err;
}

// Keys the caller types before the address is shown (here while the BBS is
// still starting the door), telnet commands among them, do not take the
// caller away from the result screen; a key pressed after it does.
TEST_F(SocketRun, KeysTypedBeforeTheAddressDoNotEndTheWait) {
  start(45, 38400, 0, 500);
  std::string keys = "\x1b";
  keys += "ab\xff\xfb\x18";  // IAC WILL TERMINAL-TYPE: the option is Ctrl-X
  keys += "\x18\x03";
  caller_.type(keys);
  std::string screens = caller_.readUntil(kTail, 60s);
  EXPECT_EQ(screens, expectedScreens());
  EXPECT_EQ(caller_.readUntil("back at the BBS\r\n", 1s), "") << "the door still waits";
  caller_.type("\x1b");
  EXPECT_EQ(caller_.readUntil("back at the BBS\r\n", 60s), "back at the BBS\r\n");
  caller_.hangUp();

  e2e::childResult node = finish();
  EXPECT_EQ(node.Out, "door exit code: 0\n");
  EXPECT_NE(node.Err.find(reportLine() + "drovlin: waiting for ESC\n"), std::string::npos)
      << node.Err;
  EXPECT_EQ(node.Err.find("wait for ESC:"), std::string::npos) << node.Err;
}

// Takes a minute: the caller has one minute left and stays silent.
TEST_F(SocketRun, SilentCallerRunsOutOfTime) {
  start(1);
  std::string screens = caller_.readUntil(kTail, 60s);
  EXPECT_EQ(screens, expectedScreens());
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(caller_.readUntil("back at the BBS\r\n", 150s), "back at the BBS\r\n");
  auto waited = std::chrono::steady_clock::now() - began;
  caller_.hangUp();

  e2e::childResult node = finish();
  EXPECT_EQ(node.Out, "door exit code: 0\n");
  EXPECT_NE(node.Err.find("drovlin: waiting for ESC\ndrovlin: wait for ESC: i/o timeout\n"),
            std::string::npos)
      << node.Err;
  // The limit is the caller's time, not an error that ended the wait early.
  EXPECT_GE(waited, 55s);
}

}  // namespace

namespace {

// A telnet client reports a window of 80x24 as IAC SB NAWS 0 80 0 24 IAC SE;
// 24 is Ctrl-X, yet the wait goes on until a key or the end of the line.
TEST_F(SocketRun, WindowSizeReportsDoNotEndTheWait) {
  const std::string naws("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 9);
  const struct {
    const char* name;
    std::string after;  // sent after the report; empty: the caller hangs up
    std::string waitLine;
  } cases[] = {
      {"then the caller hangs up", "", "drovlin: waiting for ESC\ndrovlin: wait for ESC: EOF\n"},
      {"then ESC", "\x1b", "drovlin: waiting for ESC\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "www" / "webfiles");
    fs::remove(path("port"));
    start(45);
    std::string screens = caller_.readUntil(kTail, 60s);
    EXPECT_EQ(screens, expectedScreens());
    caller_.type(naws);
    std::this_thread::sleep_for(100ms);
    if (c.after.empty()) {
      caller_.hangUp();
    } else {
      caller_.type(c.after);
      EXPECT_EQ(caller_.readUntil("back at the BBS\r\n", 60s), "back at the BBS\r\n");
      caller_.hangUp();
    }
    e2e::childResult node = finish();
    EXPECT_EQ(node.Out, "door exit code: 0\n");
    EXPECT_NE(node.Err.find(reportLine() + c.waitLine), std::string::npos) << node.Err;
    EXPECT_EQ(node.Err.find("wait for ESC:"),
              c.after.empty() ? node.Err.find("wait for ESC: EOF") : std::string::npos)
        << node.Err;
  }
}

}  // namespace

namespace {

TEST_F(SocketRun, CallerResetsTheLineDuringTheWait) {
  start(45);
  std::string screens = caller_.readUntil(kTail, 60s);
  EXPECT_EQ(screens, expectedScreens());
  caller_.reset();

  e2e::childResult node = finish();
  EXPECT_NE(node.Out.find("door exit code: 0\n"), std::string::npos) << node.Out << node.Err;
  EXPECT_NE(node.Err.find(reportLine() + "drovlin: waiting for ESC\ndrovlin: wait for ESC: "),
            std::string::npos)
      << node.Err;
}

// Takes a minute. The caller's client never reads a result screen far larger
// than the line can hold; the write gives up when the caller's one minute
// is over, and the door leaves without waiting. The 32,000 timed opens
// before the screen take minutes with sanitizers on a busy machine, so the
// test waits for the steps themselves: the transfer log, written just before
// the screen, and then the door's end, which the node notes in a file before
// its own line to the caller.
TEST_F(SocketRun, CallerWhoNeverReadsIsLetGoWhenTimeRunsOut) {
  if (d_.isWindowsBuild()) GTEST_SKIP() << "32,000 timed opens take minutes under Wine";
  std::string ctl = d_.nativePath(path("files/readme.txt")) + "\r\n";
  const std::string stem = path("missing/") + std::string(240, 'm');
  for (int i = 0; i < 32000; ++i) ctl += stem + std::to_string(i) + "\r\n";
  writeFile("node/DSZ.CTL", ctl);
  // Only a door that never gives up, or a machine stalled for many minutes,
  // reaches these limits.
  nodeLimit_ = 30min;
  start(1, 38400, 4096);
  const fs::path log = dir_ / "node" / "dszlog", exited = dir_ / "door-exit";
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return fs::exists(log); }, 20min))
      << "no transfer log after "
      << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
             .count()
      << " s: " << finish().Err.substr(0, 2000);
  const bool gaveUp = waitFor([&] { return fs::exists(exited); }, 60s + 5min);
  // Now read what is left, so the node can say its line and finish.
  std::string rest = caller_.readUntil("back at the BBS\r\n", 120s);
  caller_.hangUp();

  e2e::childResult node = finish();
  EXPECT_TRUE(gaveUp) << "the door still wrote its screen six minutes after the transfer log";
  EXPECT_LT(rest.size(), 16000000u) << "the door gave up before the screen was sent";
  EXPECT_TRUE(rest.ends_with("back at the BBS\r\n"));
  EXPECT_EQ(node.Out, "door exit code: 1\n") << node.Err.substr(0, 2000);
  EXPECT_NE(node.Err.find("drovlin: write screen: "), std::string::npos)
      << node.Err.substr(0, 2000);
  EXPECT_EQ(node.Err.find("waiting for ESC"), std::string::npos);
  // The write's minute began after the transfer log was written.
  if (gaveUp) {
    EXPECT_GE(fs::last_write_time(exited) - fs::last_write_time(log), 60s);
  }
}

}  // namespace
