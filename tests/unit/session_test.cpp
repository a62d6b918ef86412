#include "session.h"

#include <gtest/gtest.h>

#include <string>

namespace drovlin {
namespace {

enum class kind { console, error };

struct openCase {
  const char* name;
  bool local;
  bool ws;
  std::optional<DropFile> drop;
  kind want;
  std::string err;
};

DropFile drop(int commType, std::uintptr_t handle) {
  DropFile d;
  d.CommType = commType;
  d.Handle = handle;
  return d;
}

TEST(OpenSession, PicksTheConsoleOrRefuses) {
  const openCase cases[] = {
      {"local", true, false, std::nullopt, kind::console, ""},
      {"local with ws", true, true, std::nullopt, kind::console, ""},
      {"local ignores a drop file", true, false, drop(1, 5), kind::console, ""},
      {"no drop file", false, true, std::nullopt, kind::console, ""},
      {"comm type 0 handle 0", false, false, drop(0, 0), kind::console, ""},
      {"comm type 2 handle 0", false, true, drop(2, 0), kind::console, ""},
      {"serial", false, false, drop(1, 7), kind::error, "serial (comm type 1) is not supported"},
      {"serial with ws", false, true, drop(1, 7), kind::error,
       "serial (comm type 1) is not supported"},
      {"serial handle 0", false, false, drop(1, 0), kind::error,
       "serial (comm type 1) is not supported"},
  };
  for (const openCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = openSession(c.local, c.ws, c.drop);
    if (c.want == kind::console) {
      ASSERT_TRUE(s.has_value());
      EXPECT_NE(dynamic_cast<stdioSession*>(s->get()), nullptr);
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().text(), c.err);
    }
  }
}

class StdioSession : public ::testing::Test {
 protected:
  void SetUp() override {
    prepareStdio();
    auto a = makePipe();
    auto b = makePipe();
    ASSERT_TRUE(a && b);
    toSession_ = *a;
    fromSession_ = *b;
  }
  void TearDown() override {
    for (streamHandle* h : {&toSession_.readEnd, &toSession_.writeEnd, &fromSession_.readEnd,
                            &fromSession_.writeEnd})
      if (*h != kClosed) closeStream(*h);
  }
  void closeEnd(streamHandle& h) {
    closeStream(h);
    h = kClosed;
  }

  static constexpr streamHandle kClosed = ~streamHandle{0};
  streamPipe toSession_{};
  streamPipe fromSession_{};
};

TEST_F(StdioSession, BytesPassUnchangedBothWays) {
  stdioSession s(toSession_.readEnd, fromSession_.writeEnd);
  const std::string bytes("a\r\nb\nc\x1a\x1b[0m\r\0\xff end", 17);

  ioResult w = s.Write(bytes);
  EXPECT_FALSE(w.err);
  EXPECT_EQ(w.n, bytes.size());
  std::string got(64, '\0');
  ioResult r = streamRead(fromSession_.readEnd, got);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(got.substr(0, r.n), bytes);

  ASSERT_FALSE(streamWrite(toSession_.writeEnd, bytes).err);
  std::string in;
  while (in.size() < bytes.size()) {
    char buf[8];
    ioResult k = s.Read(buf);
    ASSERT_FALSE(k.err);
    ASSERT_GT(k.n, 0u);
    in.append(buf, k.n);
  }
  EXPECT_EQ(in, bytes);
}

TEST_F(StdioSession, EndOfInputIsEOF) {
  stdioSession s(toSession_.readEnd, fromSession_.writeEnd);
  ASSERT_FALSE(streamWrite(toSession_.writeEnd, std::string("x")).err);
  closeEnd(toSession_.writeEnd);
  char buf[4];
  ioResult r = s.Read(buf);
  EXPECT_EQ(r.n, 1u);
  EXPECT_FALSE(r.err);
  r = s.Read(buf);
  EXPECT_EQ(r.n, 0u);
  EXPECT_TRUE(r.err.isEOF());
  EXPECT_EQ(r.err.text(), "EOF");
}

TEST_F(StdioSession, CloseTwiceLeavesTheStreamsOpen) {
  stdioSession s(toSession_.readEnd, fromSession_.writeEnd);
  EXPECT_FALSE(s.Close());
  EXPECT_FALSE(s.Close());
  ioResult w = s.Write(std::string("still"));
  EXPECT_FALSE(w.err);
  EXPECT_EQ(w.n, 5u);
}

TEST_F(StdioSession, WriteToAClosedPipeFailsWithContext) {
  stdioSession s(toSession_.readEnd, fromSession_.writeEnd);
  closeEnd(fromSession_.readEnd);
  ioResult w = s.Write(std::string("lost"));
  EXPECT_TRUE(w.err);
  EXPECT_NE(w.err.sysCode(), 0);
  EXPECT_EQ(w.err.text().rfind("write /dev/stdout: ", 0), 0u) << w.err.text();
}

}  // namespace
}  // namespace drovlin
