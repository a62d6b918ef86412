/*
 * Checks that an Error keeps its cause, its flags and its system code however often context is put
 * around its text. An empty Error has to stay empty through wrap and note, so that a caller can
 * wrap a result without testing it first.
 */
#include "error.h"

#include <gtest/gtest.h>

namespace drovlin {
namespace {

TEST(Error, NoErrorIsFalseAndWrapsToNothing) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.ok());
  EXPECT_FALSE(none.wrap("create x"));
  EXPECT_EQ(none.wrap("create x").text(), "");
  EXPECT_FALSE(none.note("and more"));
}

struct causeCase {
  const char* name;
  Error err;
  Error::Cause cause;
  bool eof;
  bool timeout;
  int code;
};

TEST(Error, CauseSurvivesAnyNumberOfWraps) {
  const causeCase cases[] = {
      {"plain", Error::msg("bad"), Error::Cause::plain, false, false, 0},
      {"eof", Error::eof(), Error::Cause::eof, true, false, 0},
      {"timeout", Error::timeout(), Error::Cause::timeout, false, true, 0},
      {"system", Error::sys(5, "Access is denied."), Error::Cause::system, false, false, 5},
  };
  for (const causeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = c.err;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(e);
      EXPECT_EQ(e.cause(), c.cause);
      EXPECT_EQ(e.isEOF(), c.eof);
      EXPECT_EQ(e.isTimeout(), c.timeout);
      EXPECT_EQ(e.sysCode(), c.code);
      // With "bad" as the text, round 0 gives "layer0: bad", round 1 "layer0: bad; then more" and
      // round 2 "layer2: layer0: bad; then more": wrap puts its words in front, note puts them at
      // the end.
      e = i == 1 ? e.note("then more") : e.wrap("layer" + std::to_string(i));
    }
    EXPECT_EQ(e.text(), "layer2: layer0: " + c.err.text() + "; then more");
  }
}

TEST(Error, Texts) {
  EXPECT_EQ(Error::eof().text(), "EOF");
  EXPECT_EQ(Error::timeout().text(), "i/o timeout");
  EXPECT_EQ(Error::msg("x").wrap("door32 socket 7").wrap("session").text(),
            "session: door32 socket 7: x");
}

TEST(Error, SysErrorCarriesCodeAndSystemText) {
  // Code 2 is "file not found" both as errno and as a Windows error.
  Error e = sysError(2);
  EXPECT_EQ(e.sysCode(), 2);
  EXPECT_FALSE(e.text().empty());
  // Windows ends its system messages with CR LF, which has to go before further text is joined on.
  EXPECT_NE(e.text().back(), '\n');
  EXPECT_NE(e.text().back(), '\r');
}

}  // namespace
}  // namespace drovlin
