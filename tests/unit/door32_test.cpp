/*
 * Checks the reading of a DOOR32.SYS drop file, from its text and from disk. The parser tests
 * build eleven-line texts, change one line at a time, and compare the resulting fields or the
 * exact error. The search tests work in a scratch directory with the process moved into a
 * subdirectory, because the search falls back to the working directory. There a path is found
 * first and then handed to the reader, which keeps it in the result.
 */
#include "door32.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testdir.h"

namespace drovlin {
namespace {

// Eleven lines of a good drop file, joined with `eol`.
std::string dropText(std::string_view eol, std::vector<std::string> lines = {}) {
  // An empty list stands for the default lines, so a text without any lines cannot be made here;
  // the "empty file" case passes an empty string instead.
  if (lines.empty())
    lines = {"2", "123", "38400", "Mystic 1.12", "7", "Jane Doe", "jdoe", "20", "45", "1", "3"};
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The ending goes between lines only. Callers add one after the last line themselves when they
    // want it.
    if (i) out += eol;
    out += lines[i];
  }
  return out;
}

TEST(ParseDoor32, ReadsEveryField) {
  // CRLF, LF and a lone CR must all separate lines. The ending added after the eleventh line must
  // not count as a twelfth.
  for (std::string_view eol : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(eol)));
    auto d = parseDoor32("N\\DOOR32.SYS", dropText(eol) + std::string(eol));
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->CommType, 2);
    EXPECT_EQ(d->Handle, 123u);
    EXPECT_EQ(d->Baud, 38400);
    EXPECT_EQ(d->BBSID, "Mystic 1.12");
    EXPECT_EQ(d->UserRec, 7);
    EXPECT_EQ(d->RealName, "Jane Doe");
    EXPECT_EQ(d->HandleName, "jdoe");
    EXPECT_EQ(d->Security, 20);
    EXPECT_EQ(d->TimeLeft, std::chrono::minutes(45));
    EXPECT_EQ(d->Emulation, 1);
    EXPECT_EQ(d->Node, 3);
    EXPECT_EQ(d->Path, "N\\DOOR32.SYS");
  }
}

// Gives the default values with one line replaced. The index counts from 0 and must be at most 10:
// 0 is the comm type, 1 the handle, 2 the baud rate, 5 the real name, 8 the time left and 10 the
// node.
std::vector<std::string> withLine(size_t index, std::string value) {
  std::vector<std::string> lines = {"2",    "123", "38400", "BBS", "7", "Real",
                                    "jdoe", "20",  "45",    "1",   "3"};
  lines[index] = std::move(value);
  return lines;
}

// One text that must be refused, with the full error expected for it.
struct errCase {
  const char* name;
  std::string text;
  std::string err;
};

// The three bytes of a UTF-8 mark come before the "2" of the first line. Left in place, they would
// keep that line from being read as a number.
TEST(ParseDoor32, SkipsAByteOrderMark) {
  auto d = parseDoor32("D", "\xEF\xBB\xBF" + dropText("\r\n"));
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->CommType, 2);
  EXPECT_EQ(d->Handle, 123u);
}

TEST(ParseDoor32, Errors) {
  // Blank lines at the end are dropped before counting, so an empty node line followed by more
  // blanks gives 10 lines. An empty line further up still counts, and then fails as a field.
  // Fields are checked in file order, so with both "x" and "y" wrong only the comm type is
  // reported. The handle is stricter than the comm type and takes no sign at all.
  const errCase cases[] = {
      {"empty file", "", "D: expected 11 lines, got 0"},
      {"ten lines", dropText("\n", withLine(10, "")) + "\n\n\n", "D: expected 11 lines, got 10"},
      {"ten lines, blank tail", dropText("\r\n", withLine(10, " \t")) + "\r\n \r\n",
       "D: expected 11 lines, got 10"},
      {"empty comm type", dropText("\n", withLine(0, "")),
       "D: comm type: the line is empty, expected a whole number"},
      {"comm type out of range", dropText("\n", withLine(0, "2147483648")),
       "D: comm type: \"2147483648\" is out of range (-2147483648 to 2147483647)"},
      {"comm type out of range below", dropText("\n", withLine(0, "-2147483649")),
       "D: comm type: \"-2147483649\" is out of range (-2147483648 to 2147483647)"},
      {"comm type checked before handle",
       dropText("\n", {"x", "y", "", "", "", "", "", "", "", "", "z"}),
       "D: comm type: \"x\" is not a whole number"},
      {"negative handle", dropText("\n", withLine(1, "-1")),
       "D: socket handle: \"-1\" is not a number of digits 0-9 only"},
      {"plus handle", dropText("\n", withLine(1, "+5")),
       "D: socket handle: \"+5\" is not a number of digits 0-9 only"},
      {"handle over 64 bits", dropText("\n", withLine(1, "18446744073709551616")),
       "D: socket handle: \"18446744073709551616\" is too large (at most 18446744073709551615)"},
  };
  for (const errCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = parseDoor32("D", c.text);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(), c.err);
  }
}

// A bad baud rate or time does not reject the file: "abc" reads as 0, and a baud rate beyond the
// int range stops at the nearest limit. Time left is held between 0 and 153722867 minutes, the
// most whole minutes that 64-bit nanoseconds can hold (9223372036 s / 60), so converting it later
// cannot overflow.
TEST(ParseDoor32, LenientFields) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    // Appended after the eleventh line, which has no ending of its own, so a trailer has to begin
    // with one.
    std::string trailer;
    int commType;
    std::uint64_t handle;
    int baud;
    std::chrono::minutes timeLeft;
    std::string realName;
  } cases[] = {
      {"comm type with blanks", withLine(0, "  2 \t"), "", 2, 123, 38400, std::chrono::minutes(45),
       "Real"},
      {"handle 0", withLine(1, "0"), "", 2, 0, 38400, std::chrono::minutes(45), "Real"},
      {"largest comm type", withLine(0, "2147483647"), "", 2147483647, 123, 38400,
       std::chrono::minutes(45), "Real"},
      {"smallest comm type", withLine(0, "-2147483648"), "", -2147483647 - 1, 123, 38400,
       std::chrono::minutes(45), "Real"},
      {"max handle", withLine(1, "18446744073709551615"), "", 2, 18446744073709551615u, 38400,
       std::chrono::minutes(45), "Real"},
      {"baud abc", withLine(2, "abc"), "", 2, 123, 0, std::chrono::minutes(45), "Real"},
      {"baud plus", withLine(2, "+9600"), "", 2, 123, 9600, std::chrono::minutes(45), "Real"},
      {"baud too large", withLine(2, "99999999999"), "", 2, 123, 2147483647,
       std::chrono::minutes(45), "Real"},
      {"baud too small", withLine(2, "-99999999999"), "", 2, 123, -2147483647 - 1,
       std::chrono::minutes(45), "Real"},
      {"time -5", withLine(8, "-5"), "", 2, 123, 38400, std::chrono::minutes(0), "Real"},
      {"time 60", withLine(8, "60"), "", 2, 123, 38400, std::chrono::minutes(60), "Real"},
      {"time abc", withLine(8, "abc"), "", 2, 123, 38400, std::chrono::minutes(0), "Real"},
      {"time past nanosecond range", withLine(8, "2147483647"), "", 2, 123, 38400,
       std::chrono::minutes(153722867), "Real"},
      {"empty real name", withLine(5, ""), "", 2, 123, 38400, std::chrono::minutes(45), ""},
      {"unicode blanks trimmed", withLine(5, "\u00a0Zo\u00eb\u3000"), "", 2, 123, 38400,
       std::chrono::minutes(45), "Zo\u00eb"},
      {"extra lines ignored", withLine(0, "2"), "\nextra\nmore: x\n", 2, 123, 38400,
       std::chrono::minutes(45), "Real"},
      {"blank lines after", withLine(0, "2"), "\r\n \t\r\n\r\n", 2, 123, 38400,
       std::chrono::minutes(45), "Real"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = parseDoor32("D", dropText("\n", c.lines) + c.trailer);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->CommType, c.commType);
    EXPECT_EQ(d->Handle, c.handle);
    EXPECT_EQ(d->Baud, c.baud);
    EXPECT_EQ(d->TimeLeft, c.timeLeft);
    EXPECT_EQ(d->RealName, c.realName);
  }
}

class FindDoor32 : public drovlin::testing::TempDirTest {
 protected:
  void SetUp() override {
    // The base has to run first, as dir_ is used right after it. The working directory belongs to
    // the whole process, so the old one is saved before it is changed.
    TempDirTest::SetUp();
    old_ = std::filesystem::current_path();
    std::filesystem::create_directories(dir_ / "node");
    std::filesystem::current_path(dir_ / "node");
  }
  void TearDown() override {
    // Going back comes before the base's TearDown, so that the process no longer stands inside the
    // scratch tree at that point.
    std::filesystem::current_path(old_);
    TempDirTest::TearDown();
  }
  std::filesystem::path old_;
};

// A valid DOOR32.SYS also lies in the working directory, so the result shows that an option naming
// a file wins and is returned unchanged.
TEST_F(FindDoor32, OptionNamesTheFileItself) {
  std::string custom = writeFile("elsewhere/MY.DROP", dropText("\r\n"));
  writeFile("node/DOOR32.SYS", dropText("\r\n"));
  auto found = findDoor32(custom, systemFileSystem());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, custom);
}

TEST_F(FindDoor32, DirectoryOrMissingOptionFallsBackToTheWorkingDirectory) {
  auto found = findDoor32(dir(), systemFileSystem());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text(), "DOOR32.SYS not found");
  // dir() is both the parent of the working directory and the option passed, so this file would be
  // found if either the parent or a directory given as the option were searched.
  writeFile("DOOR32.SYS", "in the parent, never searched");
  EXPECT_FALSE(findDoor32(dir(), systemFileSystem()));

  writeFile("node/door32.sys", dropText("\n"));
  // A directory, a missing path and an empty option all lead to the same fallback, which also
  // accepts the lower-case name.
  for (std::string option : {dir(), path("nothing-here"), std::string()}) {
    found = findDoor32(option, systemFileSystem());
    ASSERT_TRUE(found);
    // A case-insensitive file system finds the first spelling.
    EXPECT_TRUE(*found == "door32.sys" || *found == "DOOR32.SYS") << *found;
  }
}

TEST_F(FindDoor32, ReadDoor32KeepsTheRelativePath) {
  writeFile("node/DOOR32.SYS", dropText("\r\n"));
  auto found = findDoor32("", systemFileSystem());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "DOOR32.SYS");
  auto d = readDoor32(*found, systemFileSystem());
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->Path, "DOOR32.SYS");
  EXPECT_EQ(d->HandleName, "jdoe");

  auto missing = readDoor32("nope.sys", systemFileSystem());
  ASSERT_FALSE(missing);
  // Only the start of the text is compared, since the rest is the system's own message and differs
  // between platforms.
  EXPECT_EQ(missing.error().text().rfind("open nope.sys: ", 0), 0u) << missing.error().text();
  EXPECT_NE(missing.error().sysCode(), 0);
}

}  // namespace
}  // namespace drovlin
