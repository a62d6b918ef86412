/*
 * Follows a download pass through its steps: a user name becomes a directory name, a fresh hex
 * directory is made below it, the sources are opened and summed, then copied under unique names
 * and packed into an archive. Tests of real file behaviour work in a scratch directory, while
 * refusals, huge sizes and call orders come from a memoryFS, which records its calls and can also
 * sit in front of the disk. totalCTLSize has to run before copyCTLFiles, since the copy works from
 * the Sources list that the check fills, open files included. A nameMap carries the names already
 * taken from one copy to the next.
 */
#include "files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dsz.h"
#include "fakefs.h"
#include "fs.h"
#include "fstime.h"
#include "paths.h"
#include "testdir.h"
#include "unicode.h"

namespace drovlin {
namespace {

namespace fs = std::filesystem;
using paths::Rules;
constexpr Rules W = Rules::windows;
constexpr Rules P = Rules::posix;
// The limits that messages print as GB are counted in units of 2^30 bytes, so "5 GB" is
// 5,368,709,120 bytes.
constexpr std::int64_t GiB = std::int64_t{1} << 30;

using testing::readAll;

// A listed source: the path it is read from.
std::string ctl(std::string path) { return path; }

fileSystem& disk() { return systemFileSystem(); }

// The size check and the copy of a pass, on the disk.
copyResult copyAll(std::span<const std::string> files, std::string_view dest) {
  // A source that could not be opened still has its entry in Sources, without a file. The check
  // reports no error for it; the copy tries it again and reports what went wrong.
  sizeTotal t = totalCTLSize(files, disk());
  EXPECT_FALSE(t.Err) << t.Err.text();
  return copyCTLFiles(t.Sources, dest, disk());
}

// copyOne of a source the size check did not keep open.
std::expected<CopiedFile, Error> copyPath(const std::string& source, std::string_view dest,
                                          nameMap& taken, std::int64_t copiedBefore = 0) {
  // The null file makes copyOne open the path itself, as it does for sources past the number the
  // size check keeps open. copiedBefore stands for the bytes that earlier files of the same
  // download took from the 5 GB.
  sourceFile s{source, nullptr, 0};
  return copyOne(s, dest, taken, disk(), copiedBefore);
}

// A file of the given length that takes (almost) no disk space.
void makeSparse(const std::string& path, std::int64_t size) {
  {
    std::ofstream out(fs::path(path), std::ios::binary);
    // One byte written at offset size - 1 makes the file exactly size bytes long, and the gap
    // before it reads as zeros. The size must be at least 1, because a seek to -1 fails.
    out.seekp(size - 1);
    out.put('\0');
  }
  // A failed ASSERT returns from this helper only; the test that called it goes on.
  ASSERT_EQ(fs::file_size(fs::path(path)), static_cast<std::uintmax_t>(size)) << path;
}

// Waits until the workers of timedOpen that were running at `before` are gone
// again; a bound only keeps a broken build from hanging.
void awaitWorkers(int before) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The wait ends as soon as no more than `before` workers run, but the check after it wants the
  // exact number. A caller that expects abandoned opens passes its baseline plus their count, and
  // then fails as well when too few are still waiting.
  while (runningWorkers() > before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(runningWorkers(), before) << "open workers did not end";
}

// The workers still running once those that already delivered their result
// (an earlier copy's, say) have ended; normally none.
int settledWorkers() {
  // Returns what is left after 5 s instead of failing, so that a test can take the number as its
  // baseline even when some worker is stuck for good.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (runningWorkers() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return runningWorkers();
}

// ---- User names ----

TEST(SanitizeUser, Cases) {
  // The rows pin down the order of the steps: blanks at both ends go first, then characters that
  // are not allowed become '_', then dots at both ends go. So " . . " is trimmed to ". .", becomes
  // "._." and ends as "_". The check for reserved names comes last, which is why "CON." gives
  // "_CON", and it compares the whole name, which is why "con.txt" stays.
  const struct {
    std::string_view in, want;
  } rows[] = {
      {"", "user"},
      {" \t\u3000 ", "user"},
      {"....", "user"},
      {" . . ", "_"},
      {"John Smith", "John_Smith"},
      {"a/b\\c:d", "a_b_c_d"},
      {"  ..x..  ", "x"},
      {"a .", "a_"},
      {"-_.a", "-_.a"},
      {"con", "_con"},
      {"Con", "_Con"},
      {"CON", "_CON"},
      {"lpt3", "_lpt3"},
      {"aux", "_aux"},
      {"COM5", "COM5"},
      {"LPT4", "LPT4"},
      {"con.txt", "con.txt"},
      {"CON.", "_CON"},
      {"_CON", "_CON"},
      {"user", "user"},
      {"Zo\u00eb", "Zo\u00eb"},
      {"\u0418\u0432\u0430\u043d", "\u0418\u0432\u0430\u043d"},
      {"\u039b\u03ad\u03c9\u03bd", "\u039b\u03ad\u03c9\u03bd"},
      {"\u0663\u0664", "\u0663\u0664"},  // Arabic-Indic digits are Nd
      {"a\U0001F600b", "a_b"},           // one emoji, one underscore
      {"a\377\376b", "a__b"},            // one underscore per invalid byte
      {"a\342\202b", "a__b"},            // a truncated sequence is two bytes
      {"x\xef\xbf\xbdy", "x_y"},         // a real U+FFFD is a symbol
      {"a\tb\nc", "a_b_c"},
      {"a\u00a0b", "a_b"},
      {"\xc2\xb2", "_"},  // superscript two is No, not Nd
  };
  for (const auto& r : rows) {
    EXPECT_EQ(sanitizeUser(r.in), r.want) << "in: [" << r.in << "]";
  }
}

// A name longer than one directory entry may be is cut on a character
// boundary, the same way every time, and end dots go again.
TEST(SanitizeUser, LongNamesFitOneDirectoryEntry) {
  const std::string e = "\u00e9";        // 2 bytes
  const std::string ext = "\U00020000";  // a letter of 4 bytes
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // The limit is 255 bytes, not characters. 200 letters of 2 bytes are cut to 127 (254 bytes),
  // since a 128th would need byte 256; 200 letters of 4 bytes are cut to 63 (252 bytes). In the
  // row with "..b" the cut at 255 leaves one dot at the end, which goes too and leaves 254 bytes.
  const struct {
    std::string in, want;
  } rows[] = {
      {std::string(300, 'a'), std::string(255, 'a')},
      {std::string(255, 'a'), std::string(255, 'a')},
      {times(e, 200), times(e, 127)},
      {times(ext, 200), times(ext, 63)},
      {std::string(254, 'a') + "..b", std::string(254, 'a')},
      {std::string(254, 'a') + e + "b", std::string(254, 'a')},  // no half character
  };
  for (const auto& r : rows) {
    const std::string got = sanitizeUser(r.in);
    EXPECT_EQ(got, r.want) << r.in.size() << " bytes in";
    // A result that changed on a second run would lead the same user to two different directories,
    // depending on how often the name had been through here.
    EXPECT_EQ(sanitizeUser(got), got);
  }
}

// Whatever comes in, the result is one plain, stable directory name.
TEST(SanitizeUser, PropertyOverGeneratedNames) {
  // Each piece is one step of a name; "\\0" stands for a NUL byte.
  const std::string_view pieces[] = {
      "a",          "Z",      "0",      "-",        "_",             // kept
      ".",          "..",     " ",      "\t",       "/",             // dots, replaced
      "\\",         ":",      "*",      "?",        "\\0",           // replaced
      "\x80",       "\xff",   "\xc3",   "\xe2\x82", "\xed\xa0\x80",  // invalid UTF-8
      "\u00eb",     "\u0416", "\u03bb", "\u01c5",   "\u0663",        // letters, a digit
      "\U0001F600", "\u3000", "\u00a0", "\u0131",   "\u017f",        // a symbol, spaces
      "CON",        "con",    "nul",    "Com4",     "lpt1",          // reserved
      "aux",        "PRN",    "COM5",   "LPT4",     "con.txt",       // reserved or not
  };
  // The list ends at COM4 and LPT3 on purpose: the Cases test expects COM5 and LPT4 to come
  // through unchanged.
  const std::string_view reserved[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                       "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
  // The seed is fixed and the standard fixes the sequence of mt19937, so a failing round comes
  // back at the same i in every run. Plain remainders are used below because the results of the
  // standard distributions differ between libraries.
  std::mt19937 rng(20240601);
  for (int i = 0; i < 20000; ++i) {
    std::string in;
    // Zero to six pieces, so the empty name is among the inputs; it has to come out as a name as
    // well.
    const int n = static_cast<int>(rng() % 7);
    for (int k = 0; k < n; ++k) {
      // A string_view made from a literal ends at the first NUL, so the table cannot hold that
      // byte directly. The two characters backslash and zero take its place and are swapped for
      // one real NUL here.
      const std::string_view piece = pieces[rng() % std::size(pieces)];
      in += piece == "\\0" ? std::string_view("\0", 1) : piece;
    }
    const std::string out = sanitizeUser(in);
    SCOPED_TRACE("in: [" + in + "] out: [" + out + "]");
    ASSERT_FALSE(out.empty());
    EXPECT_NE(out, ".");
    EXPECT_NE(out, "..");
    EXPECT_NE(out.front(), '.');
    EXPECT_NE(out.back(), '.');
    for (char c : out) {
      ASSERT_TRUE(static_cast<unsigned char>(c) > ' ' && c != '/' && c != '\\' && c != ':')
          << "byte " << static_cast<int>(static_cast<unsigned char>(c));
    }
    // Invalid bytes decode to U+FFFD. A real U+FFFD in the input is replaced by '_' like other
    // symbols, so meeting that value in the output can only mean that broken UTF-8 got through.
    for (std::string_view rest = out; !rest.empty();) {
      const unicode::codePoint r = unicode::decodeCodePoint(rest);
      ASSERT_FALSE(r.Value == unicode::kReplacementChar) << "not valid UTF-8";
      rest.remove_prefix(static_cast<std::size_t>(r.Len));
    }
    // Upper case brings "con", "Con" and "CON" to the one spelling in the list. "_CON" passes
    // because whole names are compared.
    const std::string upper = unicode::toUpper(out);
    for (std::string_view r : reserved) EXPECT_NE(upper, r);
    // Under the Windows rules both kinds of slash and a drive prefix would shorten the base name,
    // so equality shows that the name is a single element there, and under the POSIX rules too.
    EXPECT_EQ(paths::base(W, out), out);
    EXPECT_EQ(sanitizeUser(out), out);
  }
}

TEST(UserWebfilesDir, Paths) {
  // The ".." in a root is resolved, so C:\WWW\..\web becomes C:\web, whereas a user called ".."
  // has already become "user" and stays below webfiles. An empty root gives a relative path.
  const struct {
    Rules rules;
    std::string_view root, user, want;
  } rows[] = {
      {W, R"(C:\WWW)", "bob", R"(C:\WWW\webfiles\bob)"},
      {W, "C:/WWW/", "John Smith", R"(C:\WWW\webfiles\John_Smith)"},
      {W, R"(\\srv\share\www)", "x", R"(\\srv\share\www\webfiles\x)"},
      {W, "", "con", R"(webfiles\_con)"},
      {W, R"(C:\WWW\..\web)", "..", R"(C:\web\webfiles\user)"},
      {P, "/srv/www/", "a/b", "/srv/www/webfiles/a_b"},
      {P, "", "", "webfiles/user"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(userWebfilesDir(r.rules, r.root, sanitizeUser(r.user)), r.want)
        << r.root << " + " << r.user;
  }
}

TEST(RandomHexDir, SixteenLowerHexDigits) {
  auto a = randomHexDir();
  auto b = randomHexDir();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 16u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
  // Sixteen hex digits hold 64 bits, so two random draws are practically never equal; a match here
  // means that the generator repeats itself.
  EXPECT_NE(*a, *b);
}

// ---- Download directories ----

class MakeDownloadDir : public testing::TempDirTest {};

TEST_F(MakeDownloadDir, CreatesTheTreeAndAFreshHexDirectory) {
  const std::string root = path("www/root");
  // Nothing has made www/root before this call, so the root, webfiles and the user directory all
  // have to be created on the way to the hex directory.
  auto first = makeDownloadDir(root, "John_Smith", systemFileSystem(), randomHexDir);
  ASSERT_TRUE(first) << first.error().text();
  const std::string userDir = userWebfilesDir(paths::nativeRules(), root, "John_Smith");
  EXPECT_EQ(first->Path, paths::join({userDir, first->HexName}));
  EXPECT_EQ(first->HexName.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(fs::path(first->Path)));
  EXPECT_TRUE(fs::is_empty(fs::path(first->Path)));

  auto second = makeDownloadDir(root, "John_Smith", systemFileSystem(),
                                randomHexDir);  // the user directory is reused
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_NE(second->Path, first->Path);
  // The second download must leave the first one alone: only the levels above the hex directory
  // are shared.
  EXPECT_TRUE(fs::is_directory(fs::path(first->Path)));
}

// Names the old DOS rules would take for devices, and names as long as one
// directory entry may be, are ordinary user directories.
TEST_F(MakeDownloadDir, DeviceNamesAndLongNames) {
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\u00e9";
  const std::vector<std::string> users = {
      "COM5", "LPT9", "con.txt", "Con.Artist", std::string(300, 'a'), accents};
  for (const std::string& name : {std::string("www"), path("abs")}) {
    // The root "www" is relative, so it lands in the scratch directory only while this scope holds
    // the working directory there. The scope has to outlive the checks below, which use the same
    // relative paths.
    const testing::workingDirScope cwd(dir_);
    for (const std::string& raw : users) {
      const std::string user = sanitizeUser(raw);
      auto got = makeDownloadDir(name, user, systemFileSystem(), randomHexDir);
      ASSERT_TRUE(got) << user << ": " << got.error().text();
      EXPECT_EQ(got->Path,
                paths::join({userWebfilesDir(paths::nativeRules(), name, user), got->HexName}));
      EXPECT_EQ(disk().pathKind(got->Path, followLinks::yes), fileKind::directory) << got->Path;
      // Only a failed query counts as an error here. A test machine with less than 20 GB free gets
      // the "destination drive has" text instead, and that is fine: the point is that the drive of
      // such a path can be asked at all.
      EXPECT_FALSE(
          checkDestFree(got->Path, systemFileSystem()).text().starts_with("check free space"))
          << got->Path;
    }
  }
}

TEST_F(MakeDownloadDir, AnExistingNameCostsOneAttempt) {
  const std::string root = dir();
  const std::string userDir = userWebfilesDir(paths::nativeRules(), root, "bob");
  fs::create_directories(fs::path(userDir) / "0000000000000000");
  std::vector<std::string> names = {"0000000000000000", "1111111111111111", "2222222222222222"};
  int draws = 0;
  auto got =
      makeDownloadDir(root, "bob", systemFileSystem(), [&]() -> std::expected<std::string, Error> {
        // Hands out the names in order. The first one exists already, so a second draw is needed;
        // the third name must stay unused.
        return names.at(static_cast<std::size_t>(draws++));
      });
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(draws, 2);
  EXPECT_EQ(got->HexName, "1111111111111111");
  EXPECT_EQ(got->Path, paths::join({userDir, "1111111111111111"}));
}

TEST_F(MakeDownloadDir, GivesUpAfterEightTakenNames) {
  const std::string userDir = userWebfilesDir(paths::nativeRules(), dir(), "bob");
  fs::create_directories(fs::path(userDir) / "00000000000000ff");
  int draws = 0;
  auto got =
      makeDownloadDir(dir(), "bob", systemFileSystem(), [&]() -> std::expected<std::string, Error> {
        ++draws;
        return "00000000000000ff";
      });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "could not allocate a unique download directory");
  // The bound turns a generator that keeps giving the same name into an error instead of an
  // endless loop.
  EXPECT_EQ(draws, 8);
}

TEST_F(MakeDownloadDir, Failures) {
  auto random =
      makeDownloadDir(dir(), "bob", systemFileSystem(), []() -> std::expected<std::string, Error> {
        return std::unexpected(Error::sys(7, "no entropy"));
      });
  ASSERT_FALSE(random);
  // The generator's error comes back as it is, without a "create" prefix, because no directory had
  // been tried yet; its code has to survive as well.
  EXPECT_EQ(random.error().text(), "no entropy");
  EXPECT_EQ(random.error().sysCode(), 7);

  // A file where a directory of the tree belongs.
  writeFile("blocked/webfiles", "not a directory");
  const std::string root = path("blocked");
  // webfiles is a plain file here, so the user directory below it cannot be made. The error names
  // the user directory, and the file in the way has to keep its content.
  auto blocked = makeDownloadDir(root, "bob", systemFileSystem(), randomHexDir);
  ASSERT_FALSE(blocked);
  const std::string userDir = userWebfilesDir(paths::nativeRules(), root, "bob");
  EXPECT_TRUE(blocked.error().text().starts_with("create " + userDir + ": "))
      << blocked.error().text();
  EXPECT_NE(blocked.error().sysCode(), 0);
  EXPECT_EQ(readAll(path("blocked/webfiles")), "not a directory");
}

// What the file system says of the user directory and of the create of the
// download directory decides the outcome; nothing else is asked.
TEST(MakeDownloadDirOn, AFileSystemThatRefuses) {
  const std::string userDir = userWebfilesDir(paths::nativeRules(), "www", "bob");
  const std::string dl = paths::join({userDir, "0123456789abcdef"});
  const struct {
    const char* name;
    fileKind kind;
    Error create;
    std::string want;  // the error's text, "" for none
  } cases[] = {
      {"a plain directory", fileKind::directory, {}, ""},
      {"a link", fileKind::link, {}, errUserDirLink(userDir).text()},
      {"a file", fileKind::file, {}, errUserDirLink(userDir).text()},
      {"a refused create", fileKind::directory, Error::sys(5, "Access is denied."),
       "create " + dl + ": Access is denied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The user directory is made, then turns into what the row says before
    // it is looked at.
    testing::memoryFS fs;
    // The directory that the link leads to exists, so the link is refused for being a link and not
    // because it leads nowhere.
    fs.addDir("elsewhere");
    fs.BeforeCall = [&](std::string_view op, std::string_view) {
      if (op == "pathKind" && c.kind != fileKind::directory)
        fs.addEntry(userDir, c.kind, {}, "elsewhere");
    };
    if (c.create) fs.fail("makeDir", dl, c.create);
    auto got = makeDownloadDir(
        "www", "bob", fs, []() -> std::expected<std::string, Error> { return "0123456789abcdef"; });
    EXPECT_EQ(got ? "" : got.error().text(), c.want);
    // The refused create also counts as one call: an error other than a taken name ends the
    // attempts at once instead of drawing another name.
    EXPECT_EQ(fs.callsOf({"makeDir"}).size(), c.kind == fileKind::directory ? 1u : 0u)
        << "nothing made through a link";
    // Comparing the filtered list with the full one shows that no other kind of call was made. A
    // new question to the file system in makeDownloadDir would fail here and has to be added to
    // the list.
    EXPECT_EQ(fs.callsOf({"makeDirAll", "pathKind", "makeDir"}), fs.Calls);
  }
}

class ShortNames : public testing::TempDirTest {};

TEST_F(ShortNames, ShortBaseName) {
  const std::string longName = writeFile("Long File Name Report.zip", "x");
  EXPECT_EQ(disk().shortBaseName(path("missing file name.zip")), "");
  EXPECT_EQ(disk().shortBaseName(""), "");
  const std::string got = disk().shortBaseName(longName);
  // A POSIX system has no short names, and the empty answer is how the callers learn that there is
  // none to add.
  if (paths::nativeRules() == P) {
    EXPECT_EQ(got, "");
    return;
  }
  EXPECT_FALSE(got.empty());
  // Eight characters, a dot and three more make 12, the longest an 8.3 name can be.
  EXPECT_LE(got.size(), 12u) << got;
  EXPECT_EQ(got.find_first_of("\\/: "), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with(".ZIP")) << got;
}

// ---- Limits ----

class Limits : public testing::TempDirTest {};

TEST_F(Limits, TimedSize) {
  const std::string big = path("big.bin");
  // One byte past the 5 GB limit is still sized without an error: timedSize only measures one
  // file, and totalCTLSize applies the limit to the sum. The length also needs more than 32 bits,
  // so a narrow type on the way would show.
  makeSparse(big, 5 * GiB + 1);
  auto n = timedSize(big, disk());
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(n->Size, 5 * GiB + 1);
  // The open file comes back along with the size, so that the copy can read from the very file
  // that was measured.
  ASSERT_TRUE(n->File);
  EXPECT_EQ(n->File->stat()->Size, 5 * GiB + 1);

  auto d = timedSize(dir(), disk());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "is a directory");

  auto m = timedSize(path("missing"), disk());
  ASSERT_FALSE(m);
  EXPECT_TRUE(isNotExist(m.error())) << m.error().text();

  auto e = timedSize("", disk());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "empty path");
}

TEST_F(Limits, TotalStopsAtTheFileThatCrossesTheLimit) {
  makeSparse(path("3g"), 3 * GiB);
  makeSparse(path("2g"), 2 * GiB);
  makeSparse(path("1g"), 1 * GiB);
  // 3 GiB and 2 GiB make exactly 5 GiB, which is still allowed. The missing file and the directory
  // add nothing to the sum and do not stop it.
  const std::vector<std::string> atLimit = {ctl(path("3g")), ctl(path("missing")), ctl(path("2g")),
                                            ctl(dir())};
  sizeTotal t = totalCTLSize(atLimit, disk());
  EXPECT_FALSE(t.Err) << t.Err.text();
  EXPECT_EQ(t.Total, 5 * GiB);
  // Every file is there for the copy: open when it could be sized.
  ASSERT_EQ(t.Sources.size(), 4u);
  EXPECT_TRUE(t.Sources[0].File && t.Sources[2].File);
  EXPECT_EQ(t.Sources[2].Size, 2 * GiB);
  // No open file marks the two sources that could not be sized; the copy has to try them again to
  // get the error it reports.
  EXPECT_FALSE(t.Sources[1].File || t.Sources[3].File);

  // The sum goes 3, 5, 6 GiB: the second file reaches the limit and only the third passes it.
  // Total includes the file that crossed, so the message can give 6.0 GB.
  const std::vector<std::string> over = {ctl(path("3g")), ctl(path("2g")), ctl(path("1g"))};
  t = totalCTLSize(over, disk());
  EXPECT_EQ(t.Total, 6 * GiB);
  EXPECT_EQ(t.Err.text(), "total file size 6.0 GB is more than 5 GB");

  t = totalCTLSize(std::vector<std::string>{}, disk());
  EXPECT_EQ(t.Total, 0);
  EXPECT_FALSE(t.Err);
}

// Sources of the sizes a test gives, their bytes never stored, and the
// download directory "dl", in memory.
testing::memoryFS sourcesOf(std::initializer_list<std::pair<const char*, std::int64_t>> sizes) {
  testing::memoryFS fs;
  for (const auto& [name, size] : sizes) fs.addSizedFile(name, size);
  fs.addDir("dl");
  return fs;
}

// The opens, creates and removes of a pass, in order.
std::vector<std::string> filesTouched(const testing::memoryFS& fs) {
  return fs.callsOf({"openSource", "createExclusive", "removeEntry"});
}

TEST(TotalCTLSize, StopsBeforeOpeningTheRest) {
  testing::memoryFS fs = sourcesOf({{"big", 7 * GiB}, {"x", 1}, {"y", 1}});
  const std::vector<std::string> files = {ctl("big"), ctl("x"), ctl("y")};
  sizeTotal t = totalCTLSize(files, fs);
  // The sum is compared after each file and 7 GiB is too much already, so x and y are not touched,
  // which also spares the time their opens might take.
  EXPECT_EQ(filesTouched(fs), std::vector<std::string>{"openSource big"});
  EXPECT_EQ(t.Total, 7 * GiB);
  EXPECT_EQ(t.Err.text(), "total file size 7.0 GB is more than 5 GB");
}

// The 5 GB hold for the whole download during the copy too: a file that grew
// after the size check is cut where the download passes 5 GB, counting what
// the files before it took, and its partial copy is removed.
TEST(CopyCTLFiles, TheLimitCountsTheFilesBefore) {
  testing::memoryFS fs = sourcesOf({{"a", 2 * GiB}, {"grown", 2 * GiB}, {"c", GiB}});
  const std::vector<std::string> files = {ctl("a"), ctl("grown"), ctl("c")};
  sizeTotal t = totalCTLSize(files, fs);
  ASSERT_FALSE(t.Err) << t.Err.text();
  // The three sizes add up to exactly 5 GiB, so the check passes without a byte to spare and
  // whatever grows afterwards has to be caught by the copy.
  EXPECT_EQ(t.Total, 5 * GiB);
  fs.resize("grown", 4 * GiB);  // since it was opened
  copyResult r = copyCTLFiles(t.Sources, "dl", fs);
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_EQ(r.Errors[0].text(), "grown: total file size 5.0 GB is more than 5 GB");
  // After "a" has taken 2 GiB, "grown" may take 3 of its 4 and is cut. The bytes of the removed
  // copy do not count against what follows: "c" is measured against the 2 GiB that stay, and 2 + 1
  // fits.
  ASSERT_EQ(r.Copied.size(), 2u);
  EXPECT_EQ(r.Copied[0].Size, 2 * GiB);
  EXPECT_EQ(r.Copied[1].Name, "c");
  EXPECT_EQ(filesTouched(fs),
            (std::vector<std::string>{"openSource a", "openSource grown", "openSource c",
                                      "createExclusive " + paths::join({"dl", "a"}),
                                      "createExclusive " + paths::join({"dl", "grown"}),
                                      "removeEntry " + paths::join({"dl", "grown"}),
                                      "createExclusive " + paths::join({"dl", "c"})}));
}

// A copy that the disk stops part-way is removed, so that no partial file
// stays on the web; when it cannot be, its problem says so. The files
// around it are published.
TEST(CopyCTLFiles, ACopyThatFailsLeavesNoFile) {
  for (bool keeps : {false, true}) {
    SCOPED_TRACE(keeps ? "the remove fails" : "the remove works");
    testing::memoryFS fs = sourcesOf({{"a", 1}, {"full", GiB}, {"c", 1}});
    const std::string full = paths::join({"dl", "full"});
    fs.fail("write", full, Error::sys(28, "write: No space left on device"));
    if (keeps) {
      fs.fail("removeEntry", "", [](std::string_view p) {
        return Error::sys(13, "remove " + std::string(p) + ": Permission denied");
      });
    }
    const std::vector<std::string> files = {ctl("a"), ctl("full"), ctl("c")};
    sizeTotal t = totalCTLSize(files, fs);
    ASSERT_FALSE(t.Err) << t.Err.text();
    // Drops the opens made by the size check, so that the list compared below holds just what the
    // copy did.
    fs.Calls.clear();
    copyResult r = copyCTLFiles(t.Sources, "dl", fs);
    ASSERT_EQ(r.Copied.size(), 2u);
    EXPECT_EQ(r.Copied[1].Name, "c");
    EXPECT_EQ(filesTouched(fs),
              (std::vector<std::string>{"createExclusive " + paths::join({"dl", "a"}),
                                        "createExclusive " + full, "removeEntry " + full,
                                        "createExclusive " + paths::join({"dl", "c"})}));
    ASSERT_EQ(r.Errors.size(), 1u);
    std::string want = "full: write: No space left on device";
    // The failed remove is added to the end of the write's error and does not replace it, so there
    // is still one error for the file and its code stays 28, not 13.
    if (keeps) want += "; the partial copy stays: remove " + full + ": Permission denied";
    EXPECT_EQ(r.Errors[0].text(), want);
    EXPECT_EQ(r.Errors[0].sysCode(), 28);
  }
}

TEST(CheckDestFree, Limit) {
  // Runs one check against a file system that reports the given number of free bytes or fails with
  // the given error, and makes sure that the free space of the destination is the only thing
  // asked.
  auto with = [](std::expected<std::int64_t, Error> value) {
    testing::memoryFS fs;
    if (value)
      fs.FreeBytes = *value;
    else
      fs.fail("diskFree", "", value.error());
    Error err = checkDestFree("D:\\dest", fs);
    EXPECT_EQ(fs.Calls, std::vector<std::string>{"diskFree D:\\dest"});
    return err;
  };
  EXPECT_FALSE(with(20 * GiB));
  // The largest value must pass too; arithmetic on it that overflowed would turn a huge drive into
  // a full one.
  EXPECT_FALSE(with(std::numeric_limits<std::int64_t>::max()));
  // The comparison is made in bytes and only the text is rounded, so a drive one byte short is
  // refused although the message shows 20.0 GB.
  EXPECT_EQ(with(20 * GiB - 1).text(), "destination drive has 20.0 GB free; 20 GB is required");
  EXPECT_EQ(with(0).text(), "destination drive has 0 bytes free; 20 GB is required");
  const Error failed = with(std::unexpected(Error::sys(5, "Access is denied.")));
  EXPECT_EQ(failed.text(), "check free space: Access is denied.");
  EXPECT_EQ(failed.sysCode(), 5);
}

// ---- Names ----

TEST(UniqueName, Sequences) {
  // The number goes before the last extension, so "a.tar.gz" becomes "a.tar_2.gz", and ".profile",
  // which has nothing before its dot, becomes "_2.profile". Counting starts at 2 and skips names
  // in use: with "a_2.txt" and "a.txt" taken, another "a.txt" gets "a_3.txt". Letter case is
  // ignored when names are compared, beyond ASCII too, but each name keeps its own spelling.
  const struct {
    std::vector<std::string> in, want;
  } rows[] = {
      {{"a.txt", "A.TXT", "a.txt"}, {"a.txt", "A_2.TXT", "a_3.txt"}},
      {{"readme", "readme"}, {"readme", "readme_2"}},
      {{"a.tar.gz", "a.tar.gz"}, {"a.tar.gz", "a.tar_2.gz"}},
      {{".profile", ".profile"}, {".profile", "_2.profile"}},
      {{"a_2.txt", "a.txt", "a.txt"}, {"a_2.txt", "a.txt", "a_3.txt"}},
      {{"a.txt", "a_2.txt", "A.txt", "a.TXT"}, {"a.txt", "a_2.txt", "A_3.txt", "a_4.TXT"}},
      {{"Zo\u00eb.txt", "ZO\u00cb.TXT"}, {"Zo\u00eb.txt", "ZO\u00cb_2.TXT"}},
  };
  for (const auto& r : rows) {
    // uniqueName enters the name it returns into this map, so each row needs a fresh one and the
    // order of the names within a row matters.
    nameMap taken;
    std::vector<std::string> got;
    for (const std::string& name : r.in) got.push_back(uniqueName(name, taken));
    EXPECT_EQ(got, r.want);
  }
}

TEST(PublishedName, OnePlainElement) {
  // Under the Windows rules the drive is dropped from "C:A.ZIP", and the colon in "a.txt:secret"
  // becomes '_', since Windows would otherwise take the name for a stream of a.txt. Under the
  // POSIX rules the colon and the backslash are ordinary characters and stay.
  const struct {
    Rules rules;
    std::string_view source, want;
  } rows[] = {
      {W, R"(C:\Files\a.zip)", "a.zip"},
      {W, "C:A.ZIP", "A.ZIP"},
      {W, "C:/x/y/", "y"},
      {W, R"(\\srv\share\dir\f.txt)", "f.txt"},
      {W, R"(\\?\C:\long\f.txt)", "f.txt"},
      {W, R"(C:\x\a.txt:secret)", "a.txt_secret"},
      {W, R"(C:\x\f.txt\.)", "f.txt"},
      {P, "/srv/files/a.zip", "a.zip"},
      {P, R"(/srv/a\b.txt)", R"(a\b.txt)"},
      {P, "/srv/C:a.txt", "C:a.txt"},
  };
  for (const auto& r : rows) EXPECT_EQ(publishedName(r.rules, r.source), r.want) << r.source;
}

// ---- Copying ----

class Copy : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // GoogleTest calls only the most derived SetUp, so the one of the base class has to be called
    // by hand.
    TempDirTest::SetUp();
    dest = path("dl");
    fs::create_directories(fs::path(dest));
  }

  std::vector<std::string> destNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(dest))) {
      names.push_back(e.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before tests compare
    // them with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dest;
};

TEST_F(Copy, NamesAreUniqueIgnoringCaseAndLeaveTheIndexPageAlone) {
  const std::vector<std::string> files = {
      ctl(writeFile("d1/a.txt", "one")),        ctl(writeFile("d2/A.TXT", "two")),
      ctl(writeFile("d3/a.txt", "three")),      ctl(writeFile("d4/index.html", "<p>mine")),
      ctl(writeFile("d5/INDEX.HTML", "<p>up")), ctl(writeFile("d6/.profile", "p")),
  };
  copyResult r = copyAll(files, dest);
  EXPECT_TRUE(r.Errors.empty()) << r.Errors.front().text();
  // The name index.html counts as taken before the first file is copied. The first source of that
  // name therefore gets _2 and the one in capitals _3, and nothing sits where the index page
  // belongs.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"a.txt", "one"},          {"A_2.TXT", "two"},
      {"a_3.txt", "three"},      {"index_2.html", "<p>mine"},
      {"INDEX_3.HTML", "<p>up"}, {".profile", "p"},
  };
  ASSERT_EQ(r.Copied.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(r.Copied[i].Source, files[i]);
    EXPECT_EQ(r.Copied[i].Name, want[i].first);
    EXPECT_EQ(r.Copied[i].Size, static_cast<std::int64_t>(want[i].second.size()));
    EXPECT_EQ(readAll(paths::join({dest, want[i].first})), want[i].second) << want[i].first;
  }
  EXPECT_FALSE(fs::exists(fs::path(dest) / "index.html"));
}

TEST_F(Copy, BadFilesInTheMiddleAreReportedAndTheRestCopied) {
  const std::string missing = path("src/missing.txt");
  const std::string subdir = path("src/sub");
  fs::create_directories(fs::path(subdir));
  const std::vector<std::string> files = {ctl(writeFile("src/a.txt", "A")), ctl(missing),
                                          ctl(subdir), ctl(writeFile("src/b.txt", "BB"))};
  copyResult r = copyAll(files, dest);
  ASSERT_EQ(r.Copied.size(), 2u);
  EXPECT_EQ(r.Copied[0].Name, "a.txt");
  EXPECT_EQ(r.Copied[1].Name, "b.txt");
  EXPECT_EQ(r.Copied[1].Size, 2);
  ASSERT_EQ(r.Errors.size(), 2u);
  // The text starts with the path as it was listed, followed by the path as it was opened in
  // native form. The system's own words come after that and differ between platforms, so they are
  // not compared.
  EXPECT_TRUE(r.Errors[0].text().starts_with(missing + ": open " + nativePath(missing) + ": "))
      << r.Errors[0].text();
  EXPECT_TRUE(isNotExist(r.Errors[0]));
  EXPECT_EQ(r.Errors[1].text(), subdir + ": is a directory");
  EXPECT_EQ(destNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(Copy, AFileAlreadyInTheDownloadDirectoryIsNeverOverwritten) {
  // This file is not known to the nameMap, which holds the names of the pass itself. Only the
  // exclusive create can notice it, and the source is then reported instead of getting another
  // number.
  writeFile("dl/a.txt", "keep me");
  const std::string src = writeFile("src/a.txt", "new content");
  copyResult r = copyAll(std::vector<std::string>{ctl(src), ctl(writeFile("src/c", "c"))}, dest);
  ASSERT_EQ(r.Errors.size(), 1u);
  const std::string target = paths::join({dest, "a.txt"});
  EXPECT_TRUE(r.Errors[0].text().starts_with(src + ": open " + target + ": "))
      << r.Errors[0].text();
  EXPECT_TRUE(isExist(r.Errors[0]));
  EXPECT_EQ(readAll(target), "keep me");
  ASSERT_EQ(r.Copied.size(), 1u);
  EXPECT_EQ(r.Copied[0].Name, "c");
}

TEST_F(Copy, SizeIsWhatWasCopiedAfterTheSourceChanged) {
  const std::string src = writeFile("src/grow.bin", "0123456789");
  const std::vector<std::string> files = {ctl(src)};
  sizeTotal t = totalCTLSize(files, disk());
  EXPECT_EQ(t.Total, 10);
  writeFile("src/grow.bin", std::string(25, 'g'));
  copyResult r = copyCTLFiles(t.Sources, dest, disk());
  ASSERT_EQ(r.Copied.size(), 1u);
  // The copy reads on to the end of the open file rather than stopping at the 10 bytes measured
  // before, and Size counts what was written.
  EXPECT_EQ(r.Copied[0].Size, 25);
  EXPECT_EQ(readAll(paths::join({dest, "grow.bin"})), std::string(25, 'g'));
}

TEST_F(Copy, ContentSpanningManyBuffersAndSplitSourcePaths) {
  // 2,621,447 bytes: large enough for many reads, and an odd number, so the last read of a buffer
  // of even size is only partly filled.
  std::string data(5 * (1 << 20) / 2 + 7, '\0');
  std::mt19937 rng(7);
  for (char& c : data) c = static_cast<char>(rng());
  writeFile("my dir/big data.bin", data);
  CTLFile split{"\"" + path("my dir") + "\"", "\"big data.bin\"", "", 2};
  // Directory and name are quoted separately, and the joined result has to be one path that can be
  // opened, with the blanks inside both parts kept.
  split.Path = quotedJoin(paths::nativeRules(), split.Dir, split.Name);
  copyResult r = copyAll(std::span(&split.Path, 1), dest);
  ASSERT_TRUE(r.Errors.empty()) << r.Errors.front().text();
  ASSERT_EQ(r.Copied.size(), 1u);
  EXPECT_EQ(r.Copied[0].Source, quotedJoin(paths::nativeRules(), split.Dir, split.Name));
  EXPECT_EQ(r.Copied[0].Name, "big data.bin");
  EXPECT_EQ(r.Copied[0].Size, static_cast<std::int64_t>(data.size()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of random bytes.
  EXPECT_TRUE(readAll(paths::join({dest, "big data.bin"})) == data);
}

// Each source is opened once, for the size check and its copy; past the
// number kept open, a source is opened again for its copy.
TEST_F(Copy, EachSourceIsOpenedOnce) {
  const std::vector<std::string> files = {
      ctl(writeFile("src/a", "1")), ctl(writeFile("src/b", "22")), ctl(writeFile("src/c", "333"))};
  for (const std::size_t kept : {std::size_t{3}, std::size_t{1}}) {
    SCOPED_TRACE(kept);
    // The second round copies the same names again, and the exclusive create would refuse them if
    // the files of the first round were still there.
    fs::remove_all(fs::path(dest));
    fs::create_directories(fs::path(dest));
    testing::memoryFS counting(disk());
    sizeTotal t = totalCTLSize(files, counting, kept);
    EXPECT_EQ(t.Total, 6);
    copyResult r = copyCTLFiles(t.Sources, dest, counting);
    ASSERT_TRUE(r.Errors.empty()) << r.Errors.front().text();
    ASSERT_EQ(r.Copied.size(), 3u);
    EXPECT_EQ(readAll(paths::join({dest, "c"})), "333");
    std::vector<std::string> want = {files[0], files[1], files[2]};
    // With one file kept open, the check opens all three sources and closes the last two again, so
    // the copy has to open those once more: five opens instead of three.
    if (kept == 1) want.insert(want.end(), {files[1], files[2]});
    for (std::string& w : want) w = "openSource " + w;
    EXPECT_EQ(counting.callsOf({"openSource"}), want);
  }
}

// The archive takes a name no published file has, nor its name while it is
// written; a refused create leaves no archive and is the error.
TEST_F(Copy, TheArchiveOfADownload) {
  const std::vector<std::string> files = {ctl(writeFile("src/download-01234567.zip", "taken")),
                                          ctl(writeFile("src/download-01234567_2.zip.part", "too")),
                                          ctl(writeFile("src/a.txt", "aaa"))};
  copyResult r = copyAll(files, dest);
  ASSERT_EQ(r.Copied.size(), 3u);
  auto made = archiveDownload(dest, "0123456789abcdef", r.Copied, disk());
  ASSERT_TRUE(made) << made.error().text();
  // The name takes the first eight digits of the hex name. "download-01234567.zip" is a published
  // file, and for "_2" the working name with ".part" is one, so "_3" is the first number for which
  // both names are free.
  EXPECT_EQ(made->Name, "download-01234567_3.zip");
  EXPECT_EQ(readAll(paths::join({dest, "download-01234567.zip"})), "taken");
  auto size = disk().regularFileSize(paths::join({dest, made->Name}));
  EXPECT_EQ(size, made->Size);
  EXPECT_GT(made->Size, 3 * 4096);  // three entries, each on its own 4 KiB

  testing::memoryFS refusing(disk());
  // The archive is written under its ".part" name, so that is the create to refuse. The final name
  // must not exist afterwards either.
  refusing.fail("createExclusive", "*download-fedcba98.zip.part",
                [](std::string_view p) { return Error::msg("open " + std::string(p) + ": full"); });
  auto failed = archiveDownload(dest, "fedcba9876543210", r.Copied, refusing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "open " + paths::join({dest, "download-fedcba98.zip.part"}) + ": full");
  EXPECT_EQ(disk().pathKind(paths::join({dest, "download-fedcba98.zip"}), followLinks::no),
            fileKind::missing);
}

// Entry names: a published name that needs no change keeps it; a changed one
// takes the next free name after all of those, in any letter case, as the
// copy makes published names unique. The same on every platform.
TEST(ArchiveEntryNames, UniqueAfterTheNamesThatStay) {
  // The names that need no change are set aside first, then the changed ones are numbered in their
  // order. In the row with "x_y_2", "x:y" takes "x_y", "x\y" finds both that and "x_y_2" in use
  // and gets "x_y_3", and the one with the invalid byte gets "x_y_4". The results stay in the
  // order of the published files.
  const struct {
    const char* name;
    std::vector<std::string> published, entries;
  } rows[] = {
      {"nothing to change", {"a.txt", "b.txt"}, {"a.txt", "b.txt"}},
      {"a changed name meets one that stays after it",
       {"a\\b.txt", "a_b.txt"},
       {"a_b_2.txt", "a_b.txt"}},
      {"in another letter case", {"A_B.TXT", "a:b.txt"}, {"A_B.TXT", "a_b_2.txt"}},
      {"several changed names of one kind",
       {"x:y", "x\\y", "x_y_2", "x\xffy"},
       {"x_y", "x_y_3", "x_y_2", "x_y_4"}},
      {"invalid bytes",
       {"bad\xff\xfename.bin", "\xc3", "bad\xfe\xffname.bin"},
       {"bad__name.bin", "_", "bad__name_2.bin"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<CopiedFile> copied;
    for (const std::string& n : row.published) copied.push_back({"src/" + n, n, 1, ""});
    EXPECT_EQ(archiveEntryNames(copied), row.entries);
  }
}

// Where the kernel will not copy between the two files (another file system;
// a file of /proc or /sys, whose size says 0 or 4096 whatever it holds), the
// bytes are read and written instead, and arrive whole.
TEST_F(Copy, SourcesTheKernelWillNotCopy) {
  if (paths::nativeRules() != P) GTEST_SKIP() << "the kernel's copy is Linux's";
  std::string big(5 * (1 << 20) / 2 + 7, '\0');
  std::mt19937 rng(11);
  for (char& c : big) c = static_cast<char>(rng());
  // The random part keeps runs at the same time out of each other's directory.
  const fs::path shm = fs::path("/dev/shm") / ("drovlin-copy-" + randomHexDir().value_or("x"));
  std::vector<std::string> sources = {"/proc/sys/kernel/ostype", "/proc/self/cmdline",
                                      "/sys/kernel/mm/transparent_hugepage/enabled"};
  std::error_code ec;
  // Without a usable /dev/shm the test still covers the sources under /proc and /sys. The
  // error_code keeps a refused create from throwing.
  if (fs::is_directory("/dev/shm") && fs::create_directory(shm, ec)) {
    // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file is closed before it is copied.
    std::ofstream(shm / "other-fs.bin", std::ios::binary) << big;
    sources.push_back((shm / "other-fs.bin").string());
  }
  nameMap taken;
  for (const std::string& src : sources) {
    std::ifstream in(src, std::ios::binary);
    if (!in) continue;  // not on this machine
    const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto got = copyPath(src, dest, taken);
    ASSERT_TRUE(got) << src << ": " << got.error().text();
    // An empty expectation would also match a copy that trusted a size of 0 and moved nothing, so
    // it has to be ruled out.
    EXPECT_FALSE(want.empty()) << src;
    EXPECT_EQ(got->Size, static_cast<std::int64_t>(want.size())) << src;
    EXPECT_TRUE(readAll(paths::join({dest, got->Name})) == want) << src;
  }
  fs::remove_all(shm, ec);
}

// Sources named like devices, or with a trailing dot, are copied under their
// own names, given relative to the working directory or in full.
TEST_F(Copy, DeviceNamesAndTrailingDots) {
  const testing::workingDirScope cwd(dir_);
  const std::vector<std::string> names = {"NUL", "CON", "AUX.txt", "COM1.zip", "lpt9.txt", "dot."};
  std::vector<std::string> files;
  for (const std::string& name : names) {
    const std::string rel = "src/" + name;
    ASSERT_FALSE(disk().makeDirAll("src"));
    // The file is made through the file system under test and not with a standard stream, because
    // an ordinary Windows open takes NUL for the device and drops the dot at the end of "dot.".
    auto f = disk().createExclusive(rel);
    ASSERT_TRUE(f) << f.error().text();
    EXPECT_FALSE((*f)->writeAll("bytes of " + name));
    EXPECT_FALSE((*f)->close());
    files.push_back(ctl(paths::clean(rel)));
  }
  // The same src/NUL once more, now by its full path. The earlier copy has taken the name, so this
  // one is expected as "NUL_2".
  files.push_back(ctl(paths::join({dir(), "src", "NUL"})));
  copyResult r = copyAll(files, "dl");
  EXPECT_TRUE(r.Errors.empty()) << r.Errors.front().text();
  ASSERT_EQ(r.Copied.size(), names.size() + 1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(r.Copied[i].Name, names[i]);
    auto back = disk().readFile(paths::join({"dl", names[i]}));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, "bytes of " + names[i]);
  }
  EXPECT_EQ(r.Copied.back().Name, "NUL_2");
}

// A device or a FIFO is never streamed into the download directory, and a
// file that grew after the size check is cut where the download passes 5 GB.
TEST_F(Copy, OnlyPlainFilesWithinTheLimit) {
  nameMap taken;
  if (paths::nativeRules() == P) {
    // /dev/zero never ends and /dev/null is empty, so neither the limit nor a length would be a
    // proper reason to refuse them; both have to be turned away for their kind.
    for (const std::string& dev : {std::string("/dev/zero"), std::string("/dev/null")}) {
      auto got = copyPath(dev, dest, taken);
      ASSERT_FALSE(got) << dev;
      EXPECT_EQ(got.error().text(), "not a regular file");
      EXPECT_EQ(timedSize(dev, disk()).error().text(), "not a regular file");
    }
  }
  const std::string src = writeFile("src/grown.bin", std::string(10, 'g'));
  // 4 bytes are left of the 5 GB and the file has 10, so the copy is cut. The total would be 6
  // bytes over, which one decimal still prints as 5.0 GB.
  auto cut = copyPath(src, dest, taken, 5 * GiB - 4);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), "total file size 5.0 GB is more than 5 GB");
  // Exactly 10 bytes are left now, and reaching the limit is allowed.
  auto fits = copyPath(src, dest, taken, 5 * GiB - 10);
  ASSERT_TRUE(fits) << fits.error().text();
  // The copy that was cut keeps its entry in `taken` although its file is gone, so the second try
  // gets the next number.
  EXPECT_EQ(fits->Name, "grown_2.bin");
  EXPECT_EQ(destNames(), std::vector<std::string>{"grown_2.bin"});
}

// An open that hangs for good (a FIFO without a writer) costs 2 seconds in the
// size check and 2 in the copy, and the files around it are published.
TEST_F(Copy, AHangingSourceIsReportedAfterItsTimeLimit) {
  if (paths::nativeRules() != P) GTEST_SKIP() << "a FIFO does not block an open under Wine";
  const std::string fifo = path("src/pipe");
  fs::create_directories(fs::path(path("src")));
  // The single quotes let the path go through the shell even with blanks in it.
  ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
  // Taken before anything can hang, so that the waits at the end count just the two opens this
  // test leaves behind.
  const int before = settledWorkers();
  const std::vector<std::string> files = {ctl(writeFile("src/a.txt", "A")), ctl(fifo),
                                          ctl(writeFile("src/b.txt", "B"))};

  const auto start = std::chrono::steady_clock::now();
  sizeTotal t = totalCTLSize(files, disk());
  copyResult r = copyCTLFiles(t.Sources, dest, disk());
  const auto waited = std::chrono::steady_clock::now() - start;
  std::cout << "size check and copy with a hanging source took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";

  EXPECT_FALSE(t.Err);
  EXPECT_EQ(t.Total, 2);
  // Only the lower bound is checked: the check and the copy each have to wait out the limit once.
  // An upper bound would fail on a slow machine, so the time is just printed.
  EXPECT_GE(waited, 2 * kOpenTimeLimit);
  ASSERT_EQ(r.Copied.size(), 2u);
  EXPECT_EQ(r.Copied[0].Name, "a.txt");
  EXPECT_EQ(r.Copied[1].Name, "b.txt");
  // There are two time-outs but one error: the size check passes over the pipe in silence, and the
  // copy, which tries it again, reports it.
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_EQ(r.Errors[0].text(), fifo + ": timeout opening " + fifo);
  EXPECT_TRUE(r.Errors[0].isTimeout());
  EXPECT_EQ(destNames(), (std::vector<std::string>{"a.txt", "b.txt"}));

  // The two abandoned opens still wait; a writer lets them finish, and their
  // workers close the files.
  awaitWorkers(before + 2);
  { std::fstream writer(fifo, std::ios::in | std::ios::out); }
  // Opening a FIFO for reading and writing does not block on Linux, and it gives both waiting
  // opens the writer they need, so the count has to fall back to the baseline.
  awaitWorkers(before);
}

}  // namespace
}  // namespace drovlin
