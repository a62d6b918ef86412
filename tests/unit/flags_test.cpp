/*
 * Runs flagSet over tables of argument lists and compares the stored values, the leftover
 * arguments, the outcome and the printed text. The helper parse() registers one string and two
 * boolean options, parses a list and copies the results into a parsed for the table tests to
 * compare. One table holds lists that must succeed and print nothing, the other lists that must
 * stop with an error or with help. The last test does without the helper and checks a default
 * value and how the summary shows it.
 */
#include "flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace drovlin {
namespace {

const std::string kSynopsis = "usage: drovlin <args>\n\n";

struct parsed {
  // The start value shows whether the default gets stored: the case "none" expects "", so a
  // stringVar that left the field alone would fail with "?".
  std::string door32 = "?";
  bool local = false;
  bool ws = false;
  bool failed = false;
  bool help = false;
  std::vector<std::string> rest;
  std::string out;
};

parsed parse(std::vector<std::string> args) {
  parsed p;
  std::ostringstream out;
  flagSet f("drovlin", out);
  f.stringVar(&p.door32, "door32", "", "path");
  f.boolVar(&p.local, "local", "console");
  f.boolVar(&p.ws, "ws", "frames");
  f.setSynopsis(kSynopsis);
  // True means that the caller must stop, which covers help as well as errors; helpRequested()
  // tells the two apart.
  p.failed = static_cast<bool>(f.parse(args));
  p.help = f.helpRequested();
  p.rest = f.args();
  p.out = out.str();
  return p;
}

struct okCase {
  const char* name;
  std::vector<std::string> args;
  std::string door32;
  bool local;
  bool ws;
  std::vector<std::string> rest;
};

TEST(Flags, ParsesOptionsUpToTheFirstNonOption) {
  const okCase cases[] = {
      {"none", {}, "", false, false, {}},
      {"positionals only", {"a", "b"}, "", false, false, {"a", "b"}},
      {"switches", {"-local", "-ws", "x"}, "", true, true, {"x"}},
      {"value as next argument",
       {"-door32", "C:\\N\\DOOR32.SYS", "x"},
       "C:\\N\\DOOR32.SYS",
       false,
       false,
       {"x"}},
      {"value after equals", {"-door32=a=b", "x"}, "a=b", false, false, {"x"}},
      {"empty value after equals", {"-door32=", "x"}, "", false, false, {"x"}},
      {"value may start with a dash", {"-door32", "-local"}, "-local", false, false, {}},
      {"stops at first non-option", {"-local", "url", "-ws"}, "", true, false, {"url", "-ws"}},
      {"lone dash is positional", {"-", "-local"}, "", false, false, {"-", "-local"}},
      {"double dash ends options", {"-local", "--", "-ws"}, "", true, false, {"-ws"}},
      {"double-dash name", {"--local", "x"}, "", true, false, {"x"}},
      {"switch set false", {"-local=false", "-ws=1"}, "", false, true, {}},
      {"last value wins", {"-door32", "a", "-door32=b"}, "b", false, false, {}},
  };
  for (const okCase& c : cases) {
    SCOPED_TRACE(c.name);
    parsed p = parse(c.args);
    EXPECT_FALSE(p.failed);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.door32, c.door32);
    EXPECT_EQ(p.local, c.local);
    EXPECT_EQ(p.ws, c.ws);
    EXPECT_EQ(p.rest, c.rest);
  }
}

// Descriptions start two blanks past the widest left part, here the 15 characters of -door32
// <value>. The empty default of door32 is not mentioned.
const std::string kSummary =
    "drovlin options:\n"
    "  -door32 <value>  path\n"
    "  -local           console\n"
    "  -ws              frames\n"
    "  -h, -help        show this summary\n";

struct errCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;  // empty for help
};

// Help shows how the program is started above the summary; an error shows
// its message instead.
TEST(Flags, ReportsErrorsAndHelpWithTheSummary) {
  const errCase cases[] = {
      {"unknown", {"-x", "a"}, "drovlin: unknown option -x\n"},
      {"missing value", {"-door32"}, "drovlin: option -door32 needs a value\n"},
      {"bad boolean", {"-local=yes"}, "drovlin: option -local takes true or false, not \"yes\"\n"},
      {"three dashes", {"---local"}, "drovlin: malformed option ---local\n"},
      {"dash equals", {"-=x"}, "drovlin: malformed option -=x\n"},
      {"help", {"-h"}, ""},
      {"help long", {"-help"}, ""},
      {"help after option", {"-local", "--help", "x"}, ""},
  };
  for (const errCase& c : cases) {
    SCOPED_TRACE(c.name);
    parsed p = parse(c.args);
    EXPECT_TRUE(p.failed);
    EXPECT_EQ(p.help, c.message.empty());
    // The summary always comes last: for -x it follows the message line, for -h the synopsis.
    EXPECT_EQ(p.out, (c.message.empty() ? kSynopsis : c.message) + kSummary);
  }
}

TEST(Flags, SummaryShowsANonEmptyDefault) {
  std::ostringstream out;
  std::string v;
  flagSet f("t", out);
  f.stringVar(&v, "name", "C:\\x", "a name");
  bool b = false;
  f.boolVar(&b, "q", "quiet");
  // Checked before any parsing, so registering the option must already have stored the default.
  EXPECT_EQ(v, "C:\\x");
  f.printUsage();
  // The summary doubles a backslash inside the quoted default, so C:\x appears as C:\\x; the
  // literal below doubles each one once more.
  EXPECT_EQ(out.str(),
            "t options:\n"
            "  -name <value>  a name (default \"C:\\\\x\")\n"
            "  -q             quiet\n"
            "  -h, -help      show this summary\n");
}

}  // namespace
}  // namespace drovlin
