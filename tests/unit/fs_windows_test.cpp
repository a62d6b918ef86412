// Short names held against the system's own short path of the same file,
// which looks up every element of the path: the transfer log's short name
// must be the last element of that path, whatever the name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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
  fileSystem& fs = systemFileSystem();
  ASSERT_FALSE(fs.makeDir(at("Long Dir Name")));
  for (const char* name :
       {"Long File Name Report.zip", "a.txt", "UPPER.TXT", "Mixed.Txt", "my file. v1.2 .tar.gz",
        "a.abcd", "trail.", "\xc3\x89t\xc3\xa9 Report.txt", "Long Dir Name\\Inner Long File.txt"})
    ASSERT_TRUE(fs.createExclusive(at(name))) << name;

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
    const std::string got = fs.shortBaseName(r.asked);
    EXPECT_EQ(got, systemShortBaseName(r.asked));
    if (r.want == kGenerated) {
      EXPECT_TRUE(isGenerated(got)) << got;
    } else {
      EXPECT_EQ(got, r.want);
    }
  }

  // Asked by its short name, a file gives that short name again.
  const std::string shortName = fs.shortBaseName(at("Long File Name Report.zip"));
  ASSERT_TRUE(isGenerated(shortName)) << shortName;
  EXPECT_EQ(fs.shortBaseName(at(shortName)), shortName);
  EXPECT_EQ(systemShortBaseName(at(shortName)), shortName);
  EXPECT_TRUE(shortName.ends_with(".ZIP")) << shortName;
}

// Modification times set with the system's own call past the clock's range
// (2446; the largest file time, in 30828, which Wine cuts to the latest time
// its file system holds) read back as the clock's latest time; 2004 as it is.
class FileTimesWindows : public testing::TempDirTest {};

TEST_F(FileTimesWindows, PastTheClocksRangeReadAsItsLatest) {
  using std::chrono::system_clock;
  const struct {
    const char* name;
    std::uint64_t ticks;  // 100 ns since 1601
    system_clock::time_point want;
  } rows[] = {
      {"2446", 266768591350000000, system_clock::time_point::max()},
      {"30828", 0x7FFFFFFFFFFFFFFF, system_clock::time_point::max()},
      {"2004", 127173888000000000, system_clock::from_time_t(1072915200)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string d = path(row.name);
    ASSERT_FALSE(systemFileSystem().makeDir(d));
    HANDLE h = CreateFileW(toWide(nativePath(d)).c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME ft{};
    ft.dwLowDateTime = static_cast<DWORD>(row.ticks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(row.ticks >> 32);
    const BOOL set = SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    ASSERT_TRUE(set) << GetLastError();
    testing::expectModTime(dir(), row.name, row.want);
  }
}

}  // namespace
}  // namespace drovlin
