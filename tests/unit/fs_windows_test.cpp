// Short names held against the system's own short path of the same file,
// which looks up every element of the path: the transfer log's short name
// must be the last element of that path, whatever the name.
#include <gtest/gtest.h>

#include <string>

#include "fs.h"
#include "paths.h"
#include "testdir.h"
#include "win32.h"

namespace drovlin {
namespace {

// The last element of GetShortPathNameW's answer for path; "" when it fails
// or there is no path to ask about.
std::string systemShortBaseName(const std::string& path) {
  if (path.empty()) return "";
  const std::wstring w = toWide(nativePath(path));
  std::wstring buf(32768, L'\0');
  const DWORD n = GetShortPathNameW(w.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return "";
  buf.resize(n);
  const std::string shortPath = stripExtendedPrefix(fromWide(buf));
  return std::string(paths::lastElement(paths::Rules::windows, shortPath));
}

// A name the file system made up: at most 8.3 characters with a '~'.
bool isGenerated(const std::string& name) {
  return name.find('~') != std::string::npos && name.size() <= 12 &&
         name.find_first_of(" \\/:") == std::string::npos;
}

class ShortBaseNameWindows : public testing::TempDirTest {};

TEST_F(ShortBaseNameWindows, IsTheLastElementOfTheSystemsShortPath) {
  // Made through the program's own calls, which take UTF-8 and keep a
  // trailing dot.
  const auto at = [this](const std::string& name) { return dir() + "\\" + name; };
  ASSERT_FALSE(makeDir(at("Long Dir Name")));
  for (const char* name :
       {"Long File Name Report.zip", "a.txt", "UPPER.TXT", "Mixed.Txt", "my file. v1.2 .tar.gz",
        "a.abcd", "trail.", "\xc3\x89t\xc3\xa9 Report.txt", "Long Dir Name\\Inner Long File.txt"})
    ASSERT_TRUE(createExclusive(at(name))) << name;

  constexpr const char* kGenerated = "~";
  struct row {
    std::string asked;
    std::string want;  // kGenerated: a name the file system made up
  };
  const row rows[] = {
      {at("Long File Name Report.zip"), kGenerated},
      {at("LONG FILE NAME REPORT.ZIP"), kGenerated},
      {at("a.txt"), "a.txt"},
      {at("A.TXT"), "a.txt"},  // the name as stored, not as asked
      {at("UPPER.TXT"), "UPPER.TXT"},
      {at("Mixed.Txt"), "Mixed.Txt"},
      {at("my file. v1.2 .tar.gz"), kGenerated},
      {at("a.abcd"), kGenerated},
      {at("trail."), kGenerated},
      {at("\xc3\x89t\xc3\xa9 Report.txt"), kGenerated},
      {at("\xc3\x89T\xc3\x89 REPORT.TXT"), kGenerated},
      {at("Long Dir Name"), kGenerated},  // a directory
      {at("Long Dir Name/Inner Long File.txt"), kGenerated},
      {at("Long Dir Name") + "\\", kGenerated},
      {dir(), kGenerated},  // the scratch directory, a long name
      {at("missing file name.zip"), ""},
      {at("no such dir/a.txt"), ""},
      {at("a.txt/a.txt"), ""},
      // Wildcards and pattern characters name no file, though a search would
      // find others with them.
      {at("*.zip"), ""},
      {at("a?txt"), ""},
      {at("Long File Name Report.zi<"), ""},
      {at("Long File Name Report.zi\""), ""},
      {dir().substr(0, 3), ""},  // the drive's root
      {"", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.asked);
    const std::string got = shortBaseName(r.asked);
    EXPECT_EQ(got, systemShortBaseName(r.asked));
    if (r.want == kGenerated) {
      EXPECT_TRUE(isGenerated(got)) << got;
    } else {
      EXPECT_EQ(got, r.want);
    }
  }

  // Asked by its short name, a file gives that short name again.
  const std::string shortName = shortBaseName(at("Long File Name Report.zip"));
  ASSERT_TRUE(isGenerated(shortName)) << shortName;
  EXPECT_EQ(shortBaseName(at(shortName)), shortName);
  EXPECT_EQ(systemShortBaseName(at(shortName)), shortName);
  EXPECT_TRUE(shortName.ends_with(".ZIP")) << shortName;
}

}  // namespace
}  // namespace drovlin
