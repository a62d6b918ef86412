#include "run.h"

#include <gtest/gtest.h>

#include <sstream>

namespace drovlin {
namespace {

TEST(ProgName, LastElementOfTheProgramPath) {
  const struct {
    std::string path, want;
  } cases[] = {
      {"C:\\DOORS\\drovlin.exe", "drovlin.exe"},
      {"/usr/local/bin/drovlin", "drovlin"},
      {"./drovlin", "drovlin"},
      {"drovlin", "drovlin"},
      {"C:drovlin.exe", "drovlin.exe"},
      {"D:\\doors/mixed\\door.exe", "door.exe"},
      {"C:\\DOORS\\door\\", "door"},
      {"/opt/door//", "door"},
      {"", "drovlin"},
      {".", "drovlin"},
      {"C:\\DOORS\\.", "drovlin"},
      {"C:", "drovlin"},
      {"\\\\", "drovlin"},
  };
  for (const auto& c : cases) EXPECT_EQ(progNameOf(c.path), c.want) << c.path;
}

struct runResult {
  int code;
  std::string err;
};

runResult runWith(std::vector<std::string> args) {
  std::ostringstream err;
  int code = run(args, err);
  return {code, err.str()};
}

TEST(Run, UsageLinesUseTheProgramName) {
  setProgramPath("C:\\DOORS\\drovlin.exe");
  runResult r = runWith({});
  setProgramPath("");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n', r.err.find('\n') + 1) + 1),
            "usage: drovlin.exe [options] <weburl> <webdir> <username> [ctlfile]\n"
            "       drovlin.exe -cleanup <webdir> [username]\n");
  EXPECT_NE(r.err.find("\n  Windows: drovlin.exe https://bbs.example.com C:\\WWW %handle "
                       "@C:\\NODE\\DSZ.CTL\n"),
            std::string::npos);
}

TEST(Run, CommandLinesRefusedBeforeAnyWork) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string errStart;
  } cases[] = {
      {"option after positional is positional", {"u", "d", "-local"}, 1,
       "drovlin: DOOR32.SYS not found\n"},
      {"blank address", {"-local", " ", "d", "u"}, 2, "drovlin: web address is required\n"},
      {"cleanup alone", {"-cleanup"}, 2, "usage: drovlin -cleanup <webdir> [username]\n"},
      {"cleanup ignores other options", {"-local", "-cleanup", "-ws"}, 2, "usage: drovlin -cleanup"},
      {"bad option", {"-x"}, 2, "flag provided but not defined: -x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runResult r = runWith(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << r.err;
  }
}

}  // namespace
}  // namespace drovlin
