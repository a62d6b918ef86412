// The command line of the built program: usage lines, option errors and exit
// codes, byte for byte, natively and for the Windows build under Wine.
#include <gtest/gtest.h>

#include "door.h"

namespace {

using e2e::door;

// Expected when a pass has too few positionals. Only the first two lines use name; the example
// lines spell drovlin.exe and ./drovlin whatever the program is called.
std::string usageLines(const std::string& name) {
  return "usage: " + name + " [options] <weburl> <webdir> <username> [ctlfile]\n" + "       " +
         name + " -cleanup <webdir> [username]\n" +
         "  Windows: drovlin.exe https://bbs.example.com C:\\WWW %handle @C:\\NODE\\DSZ.CTL\n" +
         "  Linux:   ./drovlin https://bbs.example.com /var/www/bbs \"$LOGNAME\" @/node/dsz.ctl\n" +
         "  weburl is the public site, e.g. https://bbs.example.com\n" +
         "  A ctlfile starting with @ is a list of files (DSZ.CTL). Without @ it is one file.\n" +
         "  If omitted, DSZ.CTL beside DOOR32.SYS is used as a list.\n";
}

// Expected when -cleanup gets no web root or more than two positionals.
std::string cleanupUsage(const std::string& name) {
  return "usage: " + name + " -cleanup <webdir> [username]\n" +
         "  omit username to clean every account under webdir/webfiles\n";
}

// Shared by the help text and by the unknown-option and missing-value errors, so a changed option
// needs its text edited here once. The error for a bad -wait value comes without it.
const std::string kOptionSummary =
    "drovlin options:\n"
    "  -cleanup         expire download dirs under webdir\\webfiles older than 24\n"
    "                   hours (or -keep), then exit\n"
    "  -cp437           send names and texts on the screens in code page 437 (DOS,\n"
    "                   SyncTERM callers)\n"
    "  -door32 <value>  path to DOOR32.SYS (default: look in the current directory)\n"
    "  -keep <value>    how long download dirs stay online: 90m, 36h, 7d, 1d12h\n"
    "                   (default 24h); give the same to the pass and to -cleanup\n"
    "  -local           use stdin/stdout instead of the Door32 socket\n"
    "  -page <value>    draw index.html from this HTML template (with @CODES@)\n"
    "  -qr              show the address as a QR code on the result screen, too\n"
    "  -screen <value>  draw the result screen from this template (ANSI art with\n"
    "                   @CODES@)\n"
    "  -sha256          publish SHA256SUMS too, the SHA-256 of every file\n"
    "  -title <value>   the BBS's name on the screens, in place of MVX BBS\n"
    "  -version         print the program's name and version, then exit\n"
    "  -wait <value>    the longest wait for ESC at the end: 30s, 5m, 1h30m\n"
    "                   (default: the caller's time left in DOOR32.SYS, none with\n"
    "                   -local)\n"
    "  -ws              frame the ANSI output as WebSocket messages (web terminal\n"
    "                   callers)\n"
    "  -zip             publish one archive (ZIP, stored) of all the files too\n"
    "  -h, -help        show this summary\n";

// -h: how the door is started, then the options.
std::string helpText(const std::string& name) {
  // Not built from usageLines, because here the cleanup line also names -keep and a -version line
  // follows.
  return "usage: " + name + " [options] <weburl> <webdir> <username> [ctlfile]\n" + "       " +
         name + " -cleanup [-keep <time>] <webdir> [username]\n" + "       " + name +
         " -version\n\n" + kOptionSummary;
}

// One run of the program and what it must leave behind. The expected text is a function because
// the program's name is known only once the test has a door.
struct commandCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  std::string (*expectedErr)(const std::string& progName);
};

// Each row ends with exit code 2. In BlankWebAddress, "  //  " loses its blanks and then both
// slashes, which leaves nothing, so it gets the same message as an empty address.
const commandCase kCases[] = {
    {"NoArguments", {}, 2, usageLines},
    {"TwoPositionals", {"https://x", "/www"}, 2, usageLines},
    {"CleanupAlone", {"-cleanup"}, 2, cleanupUsage},
    {"CleanupThreePositionals", {"-cleanup", "a", "b", "c"}, 2, cleanupUsage},
    {"BlankWebAddress",
     {"-local", "  //  ", "/www", "bob"},
     2,
     [](const std::string&) { return std::string("drovlin: web address is required\n"); }},
    {"BlankWebAddressLooksForNoDropFile",
     {"", "/www", "bob"},
     2,
     [](const std::string&) { return std::string("drovlin: web address is required\n"); }},
    {"Help", {"-h"}, 2, helpText},
    {"HelpLong", {"-help", "x"}, 2, helpText},
    {"UnknownOption",
     {"-nope"},
     2,
     [](const std::string&) { return "drovlin: unknown option -nope\n" + kOptionSummary; }},
    {"WaitNotATime",
     {"-wait", "5", "-local", "x", "/www", "bob"},
     2,
     [](const std::string&) {
       // The explicit std::string fixes the lambda's return type; a bare literal would make it
       // const char*, and the lambda would no longer convert to the expectedErr pointer. The "5"
       // is refused because it has no unit.
       return std::string(
           "drovlin: option -wait takes a time such as 30s, 5m, 1h or 1m30s, from 1 second to "
           "24 hours, not \"5\"\n");
     }},
    {"MissingValue",
     {"-door32"},
     2,
     [](const std::string&) { return "drovlin: option -door32 needs a value\n" + kOptionSummary; }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// commandCase. Failures then show the case name instead of the raw bytes of the struct.
void PrintTo(const commandCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<commandCase> {};

// Runs once for each row of kCases, with a door of its own each time.
TEST_P(CommandLine, WritesExactlyItsLinesAndExitCode) {
  const commandCase& c = GetParam();
  door d;
  e2e::childResult r = d.run(c.args);
  // Checked first and fatal, since the exit code and output of a run that was cut short would only
  // add misleading failures.
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, c.exitCode);
  // Compared whole, so an extra line or a changed blank fails too.
  EXPECT_EQ(r.Err, c.expectedErr(d.programName()));
  EXPECT_EQ(r.Out, "");
}

INSTANTIATE_TEST_SUITE_P(Door, CommandLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<commandCase>& p) {
                           // Becomes the end of the test's name, as in
                           // Door/CommandLine.WritesExactlyItsLinesAndExitCode/Help. GoogleTest
                           // wants these unique and made of letters and digits, so a new row's
                           // name must be too.
                           return std::string(p.param.name);
                         });

// -version answers on standard output and nothing else happens, even with a
// pass's arguments after it.
TEST(Door, VersionOnStandardOutput) {
  // The second list puts -version between -local and three positionals that would otherwise start
  // a pass; its web root is a path not meant to exist.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-version"},
        std::vector<std::string>{"-local", "-version", "https://x", "/nonexistent/www", "bob"}}) {
    // The count tells the two runs apart in a failure: 1 for -version alone, 5 for the longer
    // list.
    SCOPED_TRACE(args.size());
    door d;
    e2e::childResult r = d.run(args);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0);
    // Starting from a std::string makes each + append text.
    EXPECT_EQ(r.Out, std::string("drovlin ") + DROVLIN_VERSION + "\n");
    EXPECT_EQ(r.Err, "");
  }
}

}  // namespace
