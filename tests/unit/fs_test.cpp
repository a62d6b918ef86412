/*
 * Checks path conversion, time conversion and the platform's file system as systemFileSystem()
 * provides it. The path forms and clock conversions are tables of inputs and exact results, and
 * the Windows and POSIX path rules are both tested on either host. The other tests work on real
 * files in a scratch directory, which the fixtures get from testing::TempDirTest. Two kinds of
 * result mix here: a call that yields a value tests true on success, while a plain Error tests
 * true on failure, so ASSERT_TRUE(f) and EXPECT_FALSE(err) both ask for success. Link tests skip
 * themselves where links cannot be made.
 */
#include "fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "paths.h"
#include "testdir.h"

namespace drovlin {
namespace {

namespace sfs = std::filesystem;
using paths::Rules;
constexpr Rules W = Rules::windows;
constexpr Rules P = Rules::posix;

using testing::readAll;

// The platform's file system, which these tests exercise.
fileSystem& disk() { return systemFileSystem(); }

// Makes a symbolic link; false where links cannot be made (Wine accepts the
// call and creates nothing).
bool makeLink(const std::string& target, const std::string& link, bool toDir) {
  std::error_code ec;
  // Windows keeps links to directories and links to files apart, so the caller has to say which it
  // wants; on POSIX both calls make the same thing.
  if (toDir) {
    sfs::create_directory_symlink(target, link, ec);
  } else {
    sfs::create_symlink(target, link, ec);
  }
  // Asked without following, so that a link whose target does not exist still counts as made.
  return !ec && disk().pathKind(link, followLinks::no) != fileKind::missing;
}

// ---- Path forms ----

TEST(NativePath, WindowsRulesAndPOSIXRules) {
  // Each row gives the rules, a path, the working directory and the exact result. Windows does not
  // interpret a path behind \\?\, so slashes and dots must be resolved before the prefix goes on:
  // a\..\..\b in D:\BBS first cancels a, then BBS, and leaves D:\b. A drive without a slash uses
  // the working directory only if that is on the same drive: D:a.zip lands in D:\BBS, C:a.zip in
  // the root of C:. The POSIX rows are only cleaned, never made absolute, and a backslash is an
  // ordinary character there.
  const struct {
    Rules rules;
    std::string_view path, cwd, want;
  } rows[] = {
      {W, "C:/Files/a.zip", R"(D:\BBS)", R"(\\?\C:\Files\a.zip)"},
      {W, R"(\\srv\share\a.zip)", R"(D:\BBS)", R"(\\?\UNC\srv\share\a.zip)"},
      {W, "//srv/share/x/../a.zip", R"(D:\BBS)", R"(\\?\UNC\srv\share\a.zip)"},
      {W, R"(files\a.zip)", R"(D:\BBS)", R"(\\?\D:\BBS\files\a.zip)"},
      {W, R"(a\..\..\b)", R"(D:\BBS)", R"(\\?\D:\b)"},
      {W, R"(\x\y)", R"(D:\BBS)", R"(\\?\D:\x\y)"},
      {W, R"(/.\:\x)", R"(D:\BBS)", R"(\\?\D:\:\x)"},  // rooted: ':' is a name, not a drive
      {W, "D:a.zip", R"(D:\BBS)", R"(\\?\D:\BBS\a.zip)"},
      {W, "C:a.zip", R"(D:\BBS)", R"(\\?\C:\a.zip)"},
      {W, "f", R"(\\srv\share\bbs)", R"(\\?\UNC\srv\share\bbs\f)"},
      {W, R"(\\?\C:\x)", R"(D:\BBS)", R"(\\?\C:\x)"},
      {W, R"(\\?\UNC\srv\share\x)", R"(D:\BBS)", R"(\\?\UNC\srv\share\x)"},
      {W, R"(\\.\COM1)", R"(D:\BBS)", R"(\\.\COM1)"},
      {W, "files/a.zip", "", R"(files\a.zip)"},  // no working directory: cleaned only
      // Made absolute as text: device names, trailing dots and blanks stay names.
      {W, "NUL", R"(C:\node)", R"(\\?\C:\node\NUL)"},
      {W, R"(www\webfiles\COM5)", R"(C:\node)", R"(\\?\C:\node\www\webfiles\COM5)"},
      {W, "con.txt", R"(C:\node)", R"(\\?\C:\node\con.txt)"},
      {W, R"(src\dot.)", R"(C:\node)", R"(\\?\C:\node\src\dot.)"},
      {W, R"(web.\x )", R"(C:\node)", R"(\\?\C:\node\web.\x )"},
      {P, "/a//b/../c", "/home", "/a/c"},
      {P, "x/./y", "/home", "x/y"},
      {P, R"(\\?\C:\x)", "/home", R"(\\?\C:\x)"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(nativePath(r.rules, r.path, r.cwd), r.want) << r.path << " in " << r.cwd;
  }
}

TEST(NativePath, NativeUsesTheWorkingDirectory) {
  auto cwd = paths::workingDir();
  ASSERT_TRUE(cwd);
  // The short overload must agree with the full one given this host's rules and directory. The
  // names include some that the system's own path functions could turn into devices or trim on
  // Windows.
  for (std::string_view rel : {"some/rel/../file.zip", "NUL", "dot.", "aux.txt"}) {
    EXPECT_EQ(nativePath(rel), nativePath(paths::nativeRules(), rel, *cwd)) << rel;
  }
}

TEST(StripExtendedPrefix, Forms) {
  const struct {
    std::string_view in, want;
  } rows[] = {
      {R"(\\?\UNC\srv\share\x)", R"(\\srv\share\x)"},
      {R"(\\?\C:\x)", R"(C:\x)"},
      {R"(C:\x)", R"(C:\x)"},
      {R"(\\.\COM1)", R"(\\.\COM1)"},
      {R"(\\srv\share)", R"(\\srv\share)"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(stripExtendedPrefix(r.in), r.want) << r.in;
}

// ---- Opens and creation ----

class Opens : public testing::TempDirTest {};

TEST_F(Opens, OpenSource) {
  const std::string file = writeFile("a.txt", "hello");
  auto f = disk().openSource(file);
  ASSERT_TRUE(f) << f.error().text();
  auto info = (*f)->stat();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Size, 5);
  EXPECT_FALSE(info->IsDir);
  char buf[16];
  auto n = (*f)->read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "hello");
  // At the end of the file a read succeeds with a count of 0; it is not an error.
  EXPECT_EQ(*(*f)->read(buf), 0u);
  // The platform's files are Files, whose close tells how it went.
  auto* opened = dynamic_cast<File*>(f->get());
  // openSource hands back a more general type, so the cast yields null if the object behind it is
  // not a File.
  ASSERT_NE(opened, nullptr);
  EXPECT_FALSE(opened->close());

  auto d = disk().openSource(dir());  // a directory opens; the callers refuse it
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_TRUE((*d)->stat()->IsDir);

  const std::string missing = path("missing.txt");
  auto m = disk().openSource(missing);
  ASSERT_FALSE(m);
  EXPECT_TRUE(isNotExist(m.error())) << m.error().text();
  EXPECT_EQ(m.error().text(),
            "open " + nativePath(missing) + ": " + sysError(m.error().sysCode()).text());

  // A C string ends at the first NUL, so a path passed on unchecked would open the existing a.txt.
  // The call has to fail instead.
  auto nul = disk().openSource(file + std::string(1, '\0') + "x");
  ASSERT_FALSE(nul);
  EXPECT_TRUE(nul.error().text().starts_with("open ")) << nul.error().text();
}

TEST_F(Opens, CreateExclusiveNeverOverwrites) {
  const std::string file = writeFile("keep.txt", "original");
  auto f = disk().createExclusive(file);
  ASSERT_FALSE(f);
  EXPECT_TRUE(isExist(f.error())) << f.error().text();
  EXPECT_TRUE(f.error().text().starts_with("open " + file + ": ")) << f.error().text();
  // The refused create must also leave the content alone, not just report the error.
  EXPECT_EQ(readAll(file), "original");

  auto g = disk().createExclusive(path("new.txt"));
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_FALSE((*g)->writeAll(std::string_view("data")));
  EXPECT_FALSE((*g)->close());
  EXPECT_EQ(readAll(path("new.txt")), "data");
}

TEST_F(Opens, CreateTruncateReplacesTheContent) {
  const std::string file = path("log.txt");
  // The second text is shorter on purpose: 6 characters over 16. If the old content were not cut
  // off, the file would read "secondand longer".
  for (std::string_view content : {"first and longer", "second"}) {
    auto f = disk().createTruncate(file);
    ASSERT_TRUE(f) << f.error().text();
    EXPECT_FALSE((*f)->writeAll(content));
    EXPECT_FALSE((*f)->close());
    EXPECT_EQ(readAll(file), content);
  }
  auto d = disk().createTruncate(dir());
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().text().starts_with("open " + dir() + ": ")) << d.error().text();
}

TEST_F(Opens, ReadFile) {
  // The explicit length keeps the NUL, at which the constructor would otherwise stop. The NUL and
  // the line ending also show that nothing is translated on the way: a text mode read on Windows
  // would turn \r\n into \n and return 4 bytes.
  const std::string file = writeFile("a.bin", std::string("a\0b\r\n", 5));
  auto got = disk().readFile(file);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, std::string("a\0b\r\n", 5));
  auto missing = disk().readFile(path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error()));
  EXPECT_TRUE(missing.error().text().starts_with("open " + path("missing") + ": "));
}

// Names that the old DOS rules would turn into devices or trim are ordinary
// names here, given relative to the working directory or in full.
class DeviceNames : public testing::TempDirTest {};

TEST_F(DeviceNames, AreOrdinaryFilesAndDirectories) {
  // Makes the bare names below, and the later listing of ".", refer to the scratch directory.
  const testing::workingDirScope cwd(dir_);
  const std::vector<std::string> names = {"NUL",      "CON",        "AUX.txt", "COM1.zip",
                                          "lpt9.txt", "Con.Artist", "dot.",    "blank "};
  for (const std::string& name : names) {
    // Each name is used twice, once relative and once in full inside the directory "full", so the
    // two files never collide.
    for (const std::string& p : {name, paths::join({dir(), "full"}) + "/" + name}) {
      SCOPED_TRACE(p);
      // From the second name on the directory is already there, so makeDirAll has to accept an
      // existing one.
      ASSERT_FALSE(disk().makeDirAll(paths::dir(p)));
      auto f = disk().createExclusive(p);
      ASSERT_TRUE(f) << f.error().text();
      // The content is the name itself. A real NUL device would swallow it and read back as empty,
      // so the comparison below would catch a name that reached a device.
      EXPECT_FALSE((*f)->writeAll(std::string_view(name)));
      EXPECT_FALSE((*f)->close());
      EXPECT_EQ(disk().pathKind(p, followLinks::no), fileKind::file);
      auto back = disk().readFile(p);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(*back, name);
      auto src = disk().openSource(p);
      ASSERT_TRUE(src) << src.error().text();
      EXPECT_EQ((*src)->stat()->Size, static_cast<std::int64_t>(name.size()));
    }
  }
  auto listed = disk().listDir(".");
  ASSERT_TRUE(listed) << listed.error().text();
  std::vector<std::string> got;
  for (const dirEntry& e : *listed) {
    // Leaves out the directory that the full paths created. The listing itself is not sorted here,
    // so the comparison also checks the order that listDir returns.
    if (e.Name != "full") got.push_back(e.Name);
  }
  std::vector<std::string> want = names;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);

  // The same kinds of names as directories, each made and removed again. Only the last element
  // goes, so www/webfiles still exists when its free space is asked for below.
  for (std::string_view name : {"COM5", "LPT9", "con.txt", "Con.Artist", "web."}) {
    const std::string p = "www/webfiles/" + std::string(name);
    EXPECT_FALSE(disk().makeDirAll(p)) << p;
    EXPECT_EQ(disk().pathKind(p, followLinks::yes), fileKind::directory) << p;
    const Error removed = disk().removeEmptyDir(p);
    EXPECT_FALSE(removed) << removed.text();
    EXPECT_EQ(disk().pathKind(p, followLinks::no), fileKind::missing) << p;
  }
  auto free = disk().diskFree("www/webfiles");
  EXPECT_TRUE(free) << free.error().text();
}

// ---- Times ----

// Every file time converts without overflow: a time the clock holds (about
// 1677 to 2262) exactly, a later one as the clock's latest, an earlier one as
// its earliest. Both forms are plain arithmetic and tested on every host.
TEST(WallTime, HeldToTheClocksRange) {
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kFirst = std::numeric_limits<std::int64_t>::min();
  constexpr std::uint64_t kUnixEpochTicks = 116444736000000000;  // 1970 in 100 ns since 1601
  // The limits are exact. The clock's maximum is 9223372036 s and 854775807 ns, so one nanosecond
  // more must be held back instead of wrapping round. At the other end, -9223372037 s plus
  // 145224191 ns is one nanosecond below the minimum. In file times, 208678456368547758 less the
  // 1970 offset is 92233720368547758 ticks, or 9223372036854775800 ns; the next tick would pass
  // the maximum. The file time with all bits set must count as very late, not as -1.
  const struct {
    const char* name;
    std::chrono::system_clock::time_point got;
    std::int64_t nanoseconds;
  } rows[] = {
      {"1970", wallTimeFromUnix(0, 0), 0},
      {"2004", wallTimeFromUnix(1072915200, 123456789), 1072915200123456789},
      {"just before 1970", wallTimeFromUnix(-1, 999999999), -1},
      {"1901, the earliest time of ext4", wallTimeFromUnix(-2147483648, 0), -2147483648000000000},
      {"the clock's last nanosecond", wallTimeFromUnix(9223372036, 854775807), kLast},
      {"one nanosecond later", wallTimeFromUnix(9223372036, 854775808), kLast},
      {"2446, the latest time of ext4", wallTimeFromUnix(15032385535, 999999999), kLast},
      {"the most seconds", wallTimeFromUnix(kLast, 999999999), kLast},
      {"before the clock's first second", wallTimeFromUnix(-9223372037, 145224191), kFirst},
      {"the fewest seconds", wallTimeFromUnix(kFirst, 0), kFirst},
      {"file time of 1970", wallTimeFromFileTime(kUnixEpochTicks), 0},
      {"file time of 2004", wallTimeFromFileTime(kUnixEpochTicks + 10729152001234567),
       1072915200123456700},
      {"the clock's last file time", wallTimeFromFileTime(208678456368547758), 9223372036854775800},
      {"one tick later", wallTimeFromFileTime(208678456368547759), kLast},
      {"file time of 2446", wallTimeFromFileTime(266768591350000000), kLast},
      {"the largest file time (30828)", wallTimeFromFileTime(0x7FFFFFFFFFFFFFFF), kLast},
      {"no file time at all", wallTimeFromFileTime(0xFFFFFFFFFFFFFFFF), kLast},
      {"file time 0 (1601)", wallTimeFromFileTime(0), kFirst},
  };
  // Compares raw counts, which are nanoseconds only where system_clock ticks in nanoseconds.
  for (const auto& row : rows)
    EXPECT_EQ(row.got.time_since_epoch().count(), row.nanoseconds) << row.name;
}

// ---- Listing ----

class Listing : public testing::TempDirTest {};

TEST_F(Listing, SortedByBytesWithKindsAndTimes) {
  // Written out of order. Sorting by bytes puts "C" (0x43) before "a" (0x61), where an order that
  // ignores case would put it after "b". The indexes further down rely on the result: 1 is a, 2 is
  // b, 3 is d and 4 is old.
  writeFile("b", "");
  writeFile("a", "");
  writeFile("C", "");
  writeFile("d/inner", "");
  writeFile("old", "");
  const auto twoDays = std::chrono::hours(48);
  // Set relative to the time of another file, so the test needs no conversion between the file
  // clock and the system clock.
  sfs::last_write_time(path("old"), sfs::last_write_time(path("b")) - twoDays);

  auto got = disk().listDir(dir());
  ASSERT_TRUE(got) << got.error().text();
  std::vector<std::string> names;
  for (const dirEntry& e : *got) names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"C", "a", "b", "d", "old"}));
  EXPECT_EQ((*got)[1].Kind, fileKind::file);
  EXPECT_EQ((*got)[3].Kind, fileKind::directory);

  const auto now = std::chrono::system_clock::now();
  const auto fresh = (*got)[2].ModTime;
  EXPECT_LT(std::chrono::abs(now - fresh), std::chrono::minutes(10));
  // Both times come from the listing, so their distance must be the 48 hours set above, whatever
  // the time now.
  const auto age = fresh - (*got)[4].ModTime;
  EXPECT_LT(std::chrono::abs(age - twoDays), std::chrono::seconds(2));

  auto empty = disk().listDir(path("d"));
  ASSERT_TRUE(empty) << empty.error().text();
  // Just "inner": the entries "." and ".." are not listed.
  EXPECT_EQ(empty->size(), 1u);

  auto missing = disk().listDir(path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error())) << missing.error().text();
  EXPECT_TRUE(missing.error().text().starts_with("open " + path("missing") + ": "));
}

// A file dated 2446, the latest time ext4 holds, lists, stats and opens as
// the clock's latest time; one dated 2004 as it is.
TEST_F(Listing, TimesPastTheClocksRangeReadAsItsLatest) {
  if (paths::nativeRules() == W)
    GTEST_SKIP() << "FileTimesWindows sets these times with the system's own call: the C "
                    "library's stat under Wine reads 2446 back as 0";
  using std::chrono::system_clock;
  const struct {
    const char* name;
    std::int64_t unixSeconds;
    system_clock::time_point want;
  } rows[] = {
      {"2446", 15032385535, system_clock::time_point::max()},
      {"2004", 1072915200, system_clock::from_time_t(1072915200)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string d = writeFile(row.name, "x");
    // The C library's calls: the standard library's file times give up past
    // 2262.
    struct utimbuf times {};
    times.actime = times.modtime = static_cast<std::time_t>(row.unixSeconds);
    ASSERT_EQ(::utime(d.c_str(), &times), 0);
    struct stat st {};
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    // A file system with a smaller range stores some other time, and the comparison would then say
    // nothing about the code under test. The skip leaves the whole test, so the rows after it do
    // not run either.
    if (st.st_mtime != row.unixSeconds)
      GTEST_SKIP() << "the file system under " << dir() << " does not hold this time";
    testing::expectModTime(dir(), row.name, row.want);
  }
}

// ---- Links are never followed where it matters ----

class Links : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // The base class has to run first, since writeFile and path need the scratch directory.
    TempDirTest::SetUp();
    // The file and directory that links point to. The tests read this content again at the end to
    // show that an operation on a link did not reach its target.
    writeFile("outside/keep.txt", "precious");
    target = path("outside/keep.txt");
    targetDir = path("outside");
  }
  std::string target, targetDir;
};

TEST_F(Links, KindsWithAndWithoutFollowing) {
  EXPECT_EQ(disk().pathKind(target, followLinks::no), fileKind::file);
  EXPECT_EQ(disk().pathKind(targetDir, followLinks::yes), fileKind::directory);
  EXPECT_EQ(disk().pathKind(path("missing"), followLinks::yes), fileKind::missing);
  // The length of 3 keeps the NUL and the b in the path; without it the string would end after
  // "a".
  EXPECT_EQ(disk().pathKind(std::string("a\0b", 3), followLinks::yes), fileKind::missing);
  if (!makeLink(targetDir, path("dirlink"), true)) GTEST_SKIP() << "links cannot be made here";
  EXPECT_EQ(disk().pathKind(path("dirlink"), followLinks::no), fileKind::link);
  EXPECT_EQ(disk().pathKind(path("dirlink"), followLinks::yes), fileKind::directory);
  if (paths::nativeRules() == W) return;  // Wine shows a link to a file as the file
  ASSERT_TRUE(makeLink(target, path("filelink"), false));
  // Nothing is ever created at "nowhere", so this link leads to no file: unfollowed it is a link,
  // followed it is missing.
  ASSERT_TRUE(makeLink(path("nowhere"), path("dangling"), false));
  EXPECT_EQ(disk().pathKind(path("filelink"), followLinks::no), fileKind::link);
  EXPECT_EQ(disk().pathKind(path("filelink"), followLinks::yes), fileKind::file);
  EXPECT_EQ(disk().pathKind(path("dangling"), followLinks::no), fileKind::link);
  EXPECT_EQ(disk().pathKind(path("dangling"), followLinks::yes), fileKind::missing);

  auto listed = disk().listDir(dir());
  ASSERT_TRUE(listed);
  // A listing reports links as links, whatever they lead to, including the dangling one. "outside"
  // is the one real directory here.
  for (const dirEntry& e : *listed) {
    if (e.Name != "outside") {
      EXPECT_EQ(e.Kind, fileKind::link) << e.Name;
    }
  }
}

TEST_F(Links, CreatesNeverWriteThroughALink) {
  if (!makeLink(target, path("filelink"), false)) GTEST_SKIP() << "links cannot be made here";
  // The harder case: an ordinary create that follows the link would make outside/new.txt, which
  // the last check of this test rules out.
  ASSERT_TRUE(makeLink(path("outside/new.txt"), path("dangling"), false));
  for (const std::string& link : {path("filelink"), path("dangling")}) {
    SCOPED_TRACE(link);
    auto ex = disk().createExclusive(link);
    EXPECT_FALSE(ex);
    // Truncating through "filelink" would empty keep.txt, so this call must fail on a link even
    // though it may replace a plain file.
    auto tr = disk().createTruncate(link);
    ASSERT_FALSE(tr);
    EXPECT_TRUE(tr.error().text().starts_with("open " + link + ": ")) << tr.error().text();
  }
  EXPECT_EQ(readAll(target), "precious");
  EXPECT_FALSE(sfs::exists(path("outside/new.txt")));
}

TEST_F(Links, RemovingALinkLeavesItsTarget) {
  if (!makeLink(targetDir, path("dirlink"), true)) GTEST_SKIP() << "links cannot be made here";
  // The Error tests true here, so the call must refuse; the link is still there for removeEntry
  // below.
  EXPECT_TRUE(disk().removeEmptyDir(path("dirlink")));  // a link, not a directory of its own
  const Error dirLinkGone = disk().removeEntry(path("dirlink"));
  if (paths::nativeRules() == P) {
    EXPECT_FALSE(dirLinkGone) << dirLinkGone.text();
    EXPECT_EQ(disk().pathKind(path("dirlink"), followLinks::no), fileKind::missing);
    ASSERT_TRUE(makeLink(target, path("filelink"), false));
    EXPECT_FALSE(disk().removeEntry(path("filelink")));
    EXPECT_EQ(disk().pathKind(path("filelink"), followLinks::no), fileKind::missing);
  } else {
    // Wine opens the target even when asked for the link: the entry stays.
    EXPECT_TRUE(dirLinkGone);
  }
  EXPECT_EQ(readAll(target), "precious");
}

TEST_F(Links, RemoveEntry) {
  writeFile("plain.txt", "x");
  writeFile("full/inner.txt", "x");
  sfs::create_directories(path("empty"));
  EXPECT_FALSE(disk().removeEntry(path("plain.txt")));
  EXPECT_FALSE(disk().removeEntry(path("empty")));
  // removeEntry takes a file or an empty directory but never what is inside one. removeEmptyDir is
  // stricter and refuses a file as well, so inner.txt survives all three attempts.
  const Error full = disk().removeEntry(path("full"));
  EXPECT_TRUE(full);
  EXPECT_TRUE(full.text().starts_with("remove " + path("full") + ": ")) << full.text();
  EXPECT_TRUE(disk().removeEmptyDir(path("full")));
  EXPECT_TRUE(disk().removeEmptyDir(path("full/inner.txt")));
  EXPECT_EQ(readAll(path("full/inner.txt")), "x");
  const Error missing = disk().removeEntry(path("missing"));
  EXPECT_TRUE(isNotExist(missing)) << missing.text();
  EXPECT_FALSE(sfs::exists(path("plain.txt")));
  EXPECT_FALSE(sfs::exists(path("empty")));
}

TEST_F(Links, RemoveDirTreeTakesEverythingInside) {
  writeFile("dl/sub/deeper/a.bin", "x");
  writeFile("dl/index.html", "x");
  sfs::create_directories(path("dl/empty"));
  // Dates the page two days before the file deep in the tree. The directory "sub" got its own time
  // when "deeper" was made in it, about when a.bin was written, so the difference checked below is
  // 48 hours, give or take 2 seconds.
  sfs::last_write_time(path("dl/index.html"),
                       sfs::last_write_time(path("dl/sub/deeper/a.bin")) - std::chrono::hours(48));

  auto st = disk().statEntry(path("dl/sub"));
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(st->Name, "sub");
  EXPECT_EQ(st->Kind, fileKind::directory);
  auto file = disk().statEntry(path("dl/index.html"));
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(file->Kind, fileKind::file);
  EXPECT_LT(std::chrono::abs(st->ModTime - file->ModTime - std::chrono::hours(48)),
            std::chrono::seconds(2));
  auto listed = disk().listDir(path("dl"));
  ASSERT_TRUE(listed) << listed.error().text();
  for (const dirEntry& e : *listed) {
    if (e.Name == "index.html") {
      // Equal to the last digit, not just close: both calls must convert a file's time in the same
      // way.
      EXPECT_EQ(e.ModTime, file->ModTime);  // as a listing shows it
    }
  }
  EXPECT_TRUE(isNotExist(disk().statEntry(path("dl/missing")).error()));

  const Error err = disk().removeDirTree(path("dl"));
  EXPECT_FALSE(err) << err.text();
  EXPECT_FALSE(sfs::exists(path("dl")));
  // Removing a tree that is already gone is an error, and one that callers can recognise with
  // isNotExist.
  const Error missing = disk().removeDirTree(path("dl"));
  EXPECT_TRUE(isNotExist(missing)) << missing.text();
  EXPECT_TRUE(missing.text().starts_with("remove " + path("dl") + ": ")) << missing.text();
  EXPECT_TRUE(disk().removeDirTree(target));  // a file is not a tree
  EXPECT_EQ(readAll(target), "precious");
}

TEST_F(Links, RemoveDirTreeRemovesLinksAndLeavesTheirTargets) {
  writeFile("dl/a.txt", "x");
  writeFile("dl/sub/b.txt", "x");
  if (!makeLink(targetDir, path("dl/dirlink"), true)) GTEST_SKIP() << "links cannot be made here";
  ASSERT_TRUE(makeLink(target, path("dl/filelink"), false));
  ASSERT_TRUE(makeLink(targetDir, path("dl/sub/deep-dirlink"), true));
  ASSERT_TRUE(makeLink(path("nowhere"), path("dl/dangling"), false));
  // Placed beside the tree and not in it, so that it can be passed to removeDirTree as a starting
  // point of its own.
  ASSERT_TRUE(makeLink(path("dl"), path("dl-link"), true));

  // A link to a tree is not a tree: nothing behind it goes.
  EXPECT_TRUE(disk().removeDirTree(path("dl-link")));
  EXPECT_TRUE(sfs::exists(path("dl/a.txt")));

  // Now the tree itself goes, with links to a directory, to a file and to nothing on the top level
  // and one more a level down. Following any of them to outside would cost keep.txt.
  const Error err = disk().removeDirTree(path("dl"));
  EXPECT_FALSE(err) << err.text();
  EXPECT_FALSE(sfs::exists(path("dl")));
  EXPECT_EQ(readAll(target), "precious");
  EXPECT_EQ(disk().pathKind(targetDir, followLinks::no), fileKind::directory);
}

// The open descriptors of this process that lead into dir, as Linux lists
// them in /proc/self/fd; none where there is no such listing.
std::vector<std::string> descriptorsInto(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  // Where /proc/self/fd does not exist, ec is set at once, the loop does not run and the result is
  // empty.
  for (sfs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    // An error of its own, so that a descriptor whose link cannot be read is passed over and does
    // not end the loop.
    std::error_code linkEc;
    const std::string target = sfs::read_symlink(it->path(), linkEc).string();
    // Linux adds " (deleted)" to the name of a removed entry. Comparing only the start still finds
    // a descriptor left open on a directory that is already gone.
    if (!linkEc && target.starts_with(dir)) found.push_back(target);
  }
  return found;
}

// Deeper than the walk holds directories open: the levels it let go are held
// again on the way back up, where entries are still left in them, and every
// descriptor it opened is closed.
TEST_F(Links, RemoveDirTreeGoesDeeperThanItHoldsOpen) {
  std::string rel = "dl";
  // Each round puts a file and a directory "e" beside the next "d", so every level still has
  // something to remove, whichever of the two the walk enters first. After 40 rounds rel is dl
  // followed by 40 times /d.
  for (int depth = 1; depth <= 40; ++depth) {
    writeFile(rel + "/f.txt", "x");
    writeFile(rel + "/e/f.txt", "x");  // listed before or after d: either way
    rel += "/d";
  }
  sfs::create_directories(path(rel + "/empty"));
  // The result is ignored on purpose: without the link the test still checks the depth.
  makeLink(targetDir, path(rel + "/dirlink"), true);  // where links can be made

  // Has to be taken before the removal, because canonical needs the path to exist. It also
  // resolves links on the way to the scratch directory, which would otherwise keep the prefix from
  // matching.
  const std::string real = sfs::canonical(path("dl")).string();  // as /proc shows it
  const Error err = disk().removeDirTree(path("dl"));
  EXPECT_FALSE(err) << err.text();
  EXPECT_FALSE(sfs::exists(path("dl")));
  EXPECT_EQ(readAll(target), "precious");
  EXPECT_EQ(disk().pathKind(targetDir, followLinks::no), fileKind::directory);
  EXPECT_EQ(descriptorsInto(real), std::vector<std::string>{});
}

// ---- The volume and randomness ----

class DiskFree : public testing::TempDirTest {};

TEST_F(DiskFree, RealDrive) {
  auto n = disk().diskFree(dir());
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_GT(*n, 0);
  auto missing = disk().diskFree(path("no/such/dir"));
  // Either outcome is accepted for a directory that does not exist, but an error must carry the
  // system's code.
  if (!missing) {
    EXPECT_NE(missing.error().sysCode(), 0);
  }
}

}  // namespace
}  // namespace drovlin
