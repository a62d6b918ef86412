#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "session.h"
#include "socket.h"
#include "terminal_mode.h"

namespace drovlin {
namespace {

TEST(ClassifySockErr, PosixCodes) {
  const struct {
    int code;
    sockErrClass want;
  } cases[] = {
      {EINTR, sockErrClass::passing},       {EAGAIN, sockErrClass::passing},
      {EWOULDBLOCK, sockErrClass::passing}, {EINPROGRESS, sockErrClass::passing},
      {ENOTSOCK, sockErrClass::gone},       {ECONNABORTED, sockErrClass::gone},
      {ECONNRESET, sockErrClass::gone},     {ENOTCONN, sockErrClass::gone},
      {EBADF, sockErrClass::gone},          {EPIPE, sockErrClass::gone},
      {ETIMEDOUT, sockErrClass::other},     {EIO, sockErrClass::other},
      {ENETDOWN, sockErrClass::other},      {0, sockErrClass::other},
  };
  for (const auto& c : cases) EXPECT_EQ(classifySockErr(c.code), c.want) << c.code;
}

// The console session on a pseudo-terminal, as a BBS hands its caller's line
// to a door.
class TerminalSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    restoreConsole();
    close(master_);
    close(slave_);
  }
  streamHandle slave() const { return static_cast<streamHandle>(slave_); }
  // Waits until the door's side has input to read.
  bool inputWaits() {
    pollfd p{slave_, POLLIN, 0};
    return poll(&p, 1, 10000) == 1;
  }

  int master_ = -1;
  int slave_ = -1;
  termios before_{};
};

// Key mode: no line editing, echo, signal keys or flow control, so that
// Ctrl-C and Ctrl-S are bytes; the mode before comes back whole.
TEST_F(TerminalSession, KeyModeAndTheModeBefore) {
  keyInputMode(slave());
  termios keys{};
  ASSERT_EQ(tcgetattr(slave_, &keys), 0);
  EXPECT_EQ(keys.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(keys.c_iflag & (IXON | IXOFF | IXANY), 0u);
  ASSERT_EQ(write(master_, "\x13\x03", 2), 2);
  stdioSession s(slave(), slave());
  char buf[4];
  ioResult r = s.Read(buf);
  ASSERT_FALSE(r.Err) << r.Err.text();
  EXPECT_EQ(std::string(buf, r.Count), "\x13\x03");
  restoreConsole();
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(testing::modeText(after), testing::modeText(before_));
}

// What was typed before the mark (the result screen) is dropped; what comes
// after it is read.
TEST_F(TerminalSession, KeysTypedBeforeTheMarkAreDropped) {
  keyInputMode(slave());
  stdioSession s(slave(), slave());
  ASSERT_EQ(write(master_, "\x1b\x18", 2), 2);
  ASSERT_TRUE(inputWaits());
  s.markTypedAhead();
  ASSERT_EQ(write(master_, "k", 1), 1);
  char buf[4];
  ioResult r = s.Read(buf);
  ASSERT_FALSE(r.Err) << r.Err.text();
  EXPECT_EQ(std::string(buf, r.Count), "k");
}

// A terminal whose reader stopped holds a write only up to its deadline, and
// the descriptor is blocking again afterwards.
TEST_F(TerminalSession, AWriteThatCannotGoOnEndsAtItsDeadline) {
  using namespace std::chrono_literals;
  const int flags = fcntl(slave_, F_GETFL);
  stdioSession s(slave(), slave());
  ASSERT_FALSE(s.SetWriteDeadline(std::chrono::steady_clock::now() + 200ms));
  const std::string screen(1 << 20, 'x');
  ioResult w = s.Write(screen);
  EXPECT_TRUE(w.Err.isTimeout()) << w.Err.text();
  EXPECT_LT(w.Count, screen.size());
  EXPECT_EQ(fcntl(slave_, F_GETFL), flags);
}

}  // namespace
}  // namespace drovlin
