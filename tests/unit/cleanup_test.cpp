/*
 * Checks the expiry of old download directories at three levels: one directory, the subdirectories
 * of one user, and the directories of all users under a web root, and then the command that prints
 * the outcome. The tests build an in-memory tree whose entries are dated relative to the fixed
 * time kNow, plant failures on chosen paths, and run the code against that tree. They then compare
 * the returned directories and errors, or the printed lines and exit code, with what was expected.
 * The call log of the tree shows what was listed, looked up and removed, so it also proves what
 * was left untouched.
 */
#include "cleanup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakefs.h"
#include "fs.h"
#include "paths.h"

namespace drovlin {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// 24 * 365 * 56 is 490560 hours after the epoch. Being fixed, it makes ages exact, and being
// positive, it lets the subtraction of the clock's earliest time overflow, which the saturation
// checks rely on.
const timePoint kNow = timePoint(std::chrono::hours(24 * 365 * 56));

// Expected texts are built with the native separator, so the same expectations hold under Windows
// and POSIX path rules.
std::string sep() { return std::string(1, paths::separator(paths::nativeRules())); }

// A directory entry `name` in `dir` of the tree, modified `age` before kNow.
void add(testing::memoryFS& fs, const std::string& dir, const std::string& name, fileKind kind,
         nanoseconds age) {
  // The cast is needed because a system clock may tick more coarsely than a nanosecond, and such a
  // conversion is not implicit. A negative age gives an entry dated after kNow.
  fs.addEntry(paths::join({dir, name}), kind,
              kNow - std::chrono::duration_cast<timePoint::duration>(age));
}

// Every call the expiry made, in order; listings, look-ups and removals as
// "list", "stat" and "remove" with their path.
std::vector<std::string> logOf(const testing::memoryFS& fs) {
  std::vector<std::string> log;
  // Each call is copied, so fs.Calls keeps its own wording and the log can be taken again later.
  for (std::string call : fs.Calls) {
    // Only the leading operation word is exchanged: "listDir u" becomes "list u". A call that
    // starts with none of the three prefixes is kept as it is, so an unexpected operation still
    // shows up in a comparison of the whole log.
    for (const auto& [op, word] :
         {std::pair{"listDir ", "list "}, {"statEntry ", "stat "}, {"removeDirTree ", "remove "}})
      if (call.starts_with(op)) call = word + call.substr(std::string_view(op).size());
    log.push_back(std::move(call));
  }
  return log;
}

// A removal that fails inside the directory.
void removeFails(testing::memoryFS& fs, const std::string& path) {
  // The planted error names a path below the one being removed, so a test can tell the file
  // system's own text from the "delete <path>: " prefix that the expiry puts before it.
  fs.fail("removeDirTree", path, Error::sys(5, "denied").wrap("remove " + path + sep() + "x"));
}

// The limit is exclusive: at an age of exactly kDefaultKeep the directory stays, and one
// nanosecond more removes it. Files and links stay even at 48 hours, because the kind counts as
// well as the age.
TEST(ExpireDirIfOld, OnlyStrictlyOlderDirectoriesGo) {
  const std::string dir = paths::join({"www", "webfiles", "bob"});
  const struct {
    const char* name;
    fileKind kind;
    nanoseconds age;
    bool removed;
  } rows[] = {
      {"exactly the keep time stays", fileKind::directory, kDefaultKeep, false},
      {"a nanosecond older goes", fileKind::directory, kDefaultKeep + 1ns, true},
      {"a future time stays", fileKind::directory, -1h, false},
      {"young stays", fileKind::directory, 1h, false},
      {"an old file stays", fileKind::file, 48h, false},
      {"an old link stays", fileKind::link, 48h, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::memoryFS fs;
    add(fs, dir, "d", row.kind, row.age);
    const std::string path = paths::join({dir, "d"});
    auto got = expireDirIfOld(path, kNow, kDefaultKeep, fs);
    ASSERT_TRUE(got) << got.error().text();
    // This has to be an ASSERT, since the row's result is dereferenced below when a removal is
    // expected.
    ASSERT_EQ(got->has_value(), row.removed);
    // The last logged call must be the removal exactly when one is reported, so a result without a
    // deletion, or a deletion without a result, fails here.
    EXPECT_EQ(logOf(fs).back() == "remove " + path, row.removed);
    if (row.removed) {
      EXPECT_EQ((*got)->Path, path);
      EXPECT_EQ((*got)->Age, row.age);
    }
  }
}

// File times at the ends of the clock's range (a file system may hold times
// from before 1677 or after 2262; they read as the clock's earliest or latest
// time): the age never overflows, a directory dated past the range stays as
// any future one does, and one dated before it goes.
TEST(ExpireDirIfOld, TimesAtTheEndsOfTheClock) {
  using std::chrono::system_clock;
  // 1072915200 seconds are 298032 hours, and 490560 - 298032 gives the 192528 hours expected in
  // the row for 2004.
  const auto y2004 = system_clock::from_time_t(1072915200);  // 2004-01-01
  const struct {
    const char* name;
    timePoint modTime;
    std::optional<std::string> shownAge;  // none: the directory stays
  } rows[] = {
      {"the clock's latest time", timePoint::max(), std::nullopt},
      {"the latest time of ext4 (2446)", wallTimeFromUnix(15032385535, 999999999), std::nullopt},
      {"the clock's earliest time", timePoint::min(), "2562047h47m0s"},
      {"2004", y2004, "192528h0m0s"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::memoryFS fs;
    fs.addEntry(paths::join({"u", "d"}), fileKind::directory, row.modTime);
    const std::string path = paths::join({"u", "d"});
    auto got = expireDirIfOld(path, kNow, kDefaultKeep, fs);
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(got->has_value(), row.shownAge.has_value());
    if (row.shownAge) {
      // For the clock's earliest time the age is capped at the largest nanosecond count, about
      // 2562047h47m16.85s. Rounding drops the 16.85 seconds, hence 2562047h47m0s.
      EXPECT_EQ(formatDuration(roundToMinute((*got)->Age)), *row.shownAge);
    }
  }
  // Both times lie after the epoch, so this difference fits and must come out exact. The next
  // three differences do not fit in 64 bits of nanoseconds and must stop at the limit on their
  // side instead of wrapping round to the other sign.
  EXPECT_EQ(ageAt(kNow, timePoint::max()),
            kNow.time_since_epoch() - timePoint::max().time_since_epoch());
  EXPECT_EQ(ageAt(kNow, timePoint::min()), nanoseconds::max());
  EXPECT_EQ(ageAt(timePoint::max(), timePoint::min()), nanoseconds::max());
  EXPECT_EQ(ageAt(timePoint::min(), timePoint::max()), nanoseconds::min());
  EXPECT_EQ(ageAt(kNow, kNow - 5s), 5s);
}

// The error code must survive the added prefixes, as callers can read it with sysCode() whatever
// the text says.
TEST(ExpireDirIfOld, StatAndDeleteFailuresNameThePath) {
  testing::memoryFS fs;
  const std::string path = paths::join({"u", "old"});
  add(fs, "u", "old", fileKind::directory, 30h);
  removeFails(fs, path);
  auto got = expireDirIfOld(path, kNow, kDefaultKeep, fs);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "delete " + path + ": remove " + path + sep() + "x: denied");
  EXPECT_EQ(got.error().sysCode(), 5);

  // The planted removal failure is still in force, but the look-up comes first. Its error ends the
  // attempt, so the log closes with "stat" and no second removal is tried.
  fs.fail("statEntry", path, Error::sys(13, "no access"));
  got = expireDirIfOld(path, kNow, kDefaultKeep, fs);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "stat " + path + ": no access");
  EXPECT_EQ(logOf(fs).back(), "stat " + path);
}

// The entries are added out of order to show that the visiting order does not depend on insertion.
// The failed removal of "a" becomes one error, while "c" and "zz-not-hex" are still handled after
// it. The last name also shows that age decides here, not whether a name looks like a generated
// one.
TEST(ExpireSubdirs, VisitsDirectoriesInByteOrderAndGoesOnPastFailures) {
  testing::memoryFS fs;
  const std::string u = "u";
  add(fs, u, "c", fileKind::directory, 30h);
  add(fs, u, "a", fileKind::directory, 30h);
  add(fs, u, "B", fileKind::directory, 30h);  // 'B' sorts before 'a'
  add(fs, u, "file", fileKind::file, 99h);
  add(fs, u, "link", fileKind::link, 99h);
  add(fs, u, "young", fileKind::directory, 1h);
  add(fs, u, "zz-not-hex", fileKind::directory, 25h);
  removeFails(fs, paths::join({u, "a"}));

  expiryResult got = expireSubdirs(u, kNow, kDefaultKeep, fs);
  std::vector<std::string> expired;
  for (const expiredDir& d : got.Expired) expired.push_back(d.Path);
  EXPECT_EQ(expired, (std::vector<std::string>{paths::join({u, "B"}), paths::join({u, "c"}),
                                               paths::join({u, "zz-not-hex"})}));
  ASSERT_EQ(got.Errors.size(), 1u);
  EXPECT_TRUE(got.Errors[0].text().starts_with("delete " + paths::join({u, "a"}) + ": "))
      << got.Errors[0].text();
  // The whole log is compared: one listing, then a look-up and, if due, a removal for one
  // directory before the next is touched. "file" and "link" do not appear, so the listing alone
  // rules them out.
  EXPECT_EQ(logOf(fs),
            (std::vector<std::string>{
                "list u", "stat " + paths::join({u, "B"}), "remove " + paths::join({u, "B"}),
                "stat " + paths::join({u, "a"}), "remove " + paths::join({u, "a"}),
                "stat " + paths::join({u, "c"}), "remove " + paths::join({u, "c"}),
                "stat " + paths::join({u, "young"}), "stat " + paths::join({u, "zz-not-hex"}),
                "remove " + paths::join({u, "zz-not-hex"})}));
}

// A user directory that does not exist counts as nothing to do, whereas one that exists but cannot
// be listed gives an error. The two must stay distinct, or users without downloads would make a
// cleanup fail.
TEST(ExpireSubdirs, MissingAndUnlistableUserDirectories) {
  testing::memoryFS fs;
  expiryResult missing = expireSubdirs("nobody", kNow, kDefaultKeep, fs);
  EXPECT_TRUE(missing.Expired.empty());
  EXPECT_TRUE(missing.Errors.empty());

  add(fs, "locked", "old", fileKind::directory, 48h);
  fs.fail("listDir", "locked", Error::sys(13, "no access").wrap("read locked"));
  expiryResult locked = expireSubdirs("locked", kNow, kDefaultKeep, fs);
  EXPECT_TRUE(locked.Expired.empty());
  ASSERT_EQ(locked.Errors.size(), 1u);
  EXPECT_EQ(locked.Errors[0].text(), "cleanup locked: read locked: no access");
  EXPECT_EQ(locked.Errors[0].sysCode(), 13);
  EXPECT_EQ(logOf(fs).back(), "list locked");  // nothing inside was looked at
}

TEST(CleanupAllUsers, EveryUserDirectoryOnlyAndFailuresDoNotStopTheWalk) {
  testing::memoryFS fs;
  const std::string root = paths::join({"www", "webfiles"});
  add(fs, root, "alice", fileKind::directory, 1h);
  add(fs, root, "bob", fileKind::directory, 1h);
  add(fs, root, "index.html", fileKind::file, 99h);
  add(fs, root, "shared", fileKind::link, 99h);
  add(fs, paths::join({root, "alice"}), "old", fileKind::directory, 48h);
  add(fs, paths::join({root, "bob"}), "old1", fileKind::directory, 48h);
  add(fs, paths::join({root, "bob"}), "old2", fileKind::directory, 25h);
  // Planted without a wrap, so the expected text has only the "cleanup <path>: " prefix that the
  // expiry adds.
  fs.fail("listDir", paths::join({root, "alice"}), Error::sys(13, "no access"));

  // The root carries a trailing separator, yet the expected paths have no doubled one. Alice's
  // failed listing costs only her own directories, and both of Bob's are still removed.
  expiryResult got = cleanupAllUsers("www" + sep(), kNow, kDefaultKeep, fs);
  ASSERT_EQ(got.Expired.size(), 2u);
  EXPECT_EQ(got.Expired[0].Path, paths::join({root, "bob", "old1"}));
  EXPECT_EQ(got.Expired[1].Path, paths::join({root, "bob", "old2"}));
  ASSERT_EQ(got.Errors.size(), 1u);
  EXPECT_EQ(got.Errors[0].text(), "cleanup " + paths::join({root, "alice"}) + ": no access");
  for (const std::string& call : logOf(fs))
    EXPECT_EQ(call.find("shared"), std::string::npos) << call;

  // With an empty root the listing goes to the relative path "webfiles". That directory is missing
  // in this tree, which is no error.
  testing::memoryFS empty;
  expiryResult none = cleanupAllUsers("", kNow, kDefaultKeep, empty);
  EXPECT_TRUE(none.Expired.empty() && none.Errors.empty());
  EXPECT_EQ(logOf(empty), (std::vector<std::string>{"list webfiles"}));
}

// Rounding goes to the nearest minute with halves towards the future, so -30s becomes 0s but -31s
// becomes -1m0s. A carry can reach the hours: 1000h59m59s turns into 1001h0m0s.
TEST(Durations, RoundedToTheMinuteAndPrinted) {
  const struct {
    nanoseconds d;
    std::string rounded;
  } rows[] = {
      {24h, "24h0m0s"},
      {24h + 10s, "24h0m0s"},
      {30h + 29min + 30s, "30h30m0s"},  // exactly half a minute rounds up
      {30h + 29min + 30s - 1ns, "30h29m0s"},
      {25h + 3min, "25h3m0s"},
      {1000h + 59min + 59s, "1001h0m0s"},
      {5min + 10s, "5m0s"},
      {29s, "0s"},
      {30s, "1m0s"},
      {-30s, "0s"},  // halves go up, towards the future
      {-31s, "-1m0s"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(formatDuration(roundToMinute(row.d)), row.rounded) << row.d.count();
  }
  // Printing alone cuts fractions of a second rather than rounding them, and keeps a zero minutes
  // part between hours and seconds.
  EXPECT_EQ(formatDuration(7s + 900ms), "7s");
  EXPECT_EQ(formatDuration(1h + 2s), "1h0m2s");
}

// The command's lines through its seams: the clock is read once, before any line.
struct commandRun {
  int code = 0;
  std::string out;
  int clockReads = 0;
  std::vector<std::string> log;
};

// Runs the command once with output, clock and file system replaced, and gathers the result. The
// log comes from fs, which keeps its calls, so a second run on the same tree also returns the
// calls of the first.
commandRun runWith(testing::memoryFS& fs, std::string_view webdir, std::string_view user) {
  commandRun r;
  std::ostringstream err;
  passContext ctx{fs,
                  systemEnvironment(),
                  [&] {
                    ++r.clockReads;
                    // Checked inside the clock callback, the one moment at which it can be seen
                    // that no line was printed before the time was read.
                    EXPECT_TRUE(err.str().empty());
                    return kNow;
                  },
                  {},
                  {}};
  r.code = runCleanup(webdir, user, err, ctx);
  r.out = err.str();
  r.log = logOf(fs);
  return r;
}

// The user name "Bob Smith" maps to the directory "Bob_Smith". The second directory is 24h10s old
// and so past the limit, although its printed age rounds to 24h0m0s: the decision uses the exact
// age and rounding is for display.
TEST(RunCleanup, OneUserLinesAndExitCodes) {
  const std::string s = sep();
  const std::string dir = paths::join({"www", "webfiles", "Bob_Smith"});
  testing::memoryFS fs;
  add(fs, dir, "0123456789abcdef", fileKind::directory, 30h + 29min + 30s);
  add(fs, dir, "fedcba9876543210", fileKind::directory, 24h + 10s);
  add(fs, dir, "young", fileKind::directory, 2h);

  // A trailing separator shows in the header, not in the directories scanned.
  commandRun r = runWith(fs, "www" + s, "Bob Smith");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.clockReads, 1);
  EXPECT_EQ(r.out, "drovlin: cleanup www" + s + s + "webfiles" + s +
                       "Bob_Smith older than 24h0m0s\n" + "drovlin: expired " +
                       paths::join({dir, "0123456789abcdef"}) + " (30h30m0s old)\n" +
                       "drovlin: expired " + paths::join({dir, "fedcba9876543210"}) +
                       " (24h0m0s old)\n" + "drovlin: cleanup removed 2 directories\n");
  EXPECT_NE(std::find(r.log.begin(), r.log.end(), "list " + dir), r.log.end());

  testing::memoryFS failing;
  add(failing, dir, "a", fileKind::directory, 48h);
  add(failing, dir, "b", fileKind::directory, 48h);
  add(failing, dir, "c", fileKind::directory, 48h);
  removeFails(failing, paths::join({dir, "b"}));
  // "b" is visited between "a" and "c", but its error is printed after both expired lines. With an
  // error the exit code is 1 and the line with the number of removed directories is left out.
  r = runWith(failing, "www", "Bob_Smith");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "drovlin: cleanup www" + s + "webfiles" + s + "Bob_Smith older than 24h0m0s\n" +
                       "drovlin: expired " + paths::join({dir, "a"}) + " (48h0m0s old)\n" +
                       "drovlin: expired " + paths::join({dir, "c"}) + " (48h0m0s old)\n" +
                       "drovlin: cleanup: delete " + paths::join({dir, "b"}) + ": remove " +
                       paths::join({dir, "b"}) + s + "x: denied\n");
}

// A link in a user's place is neither followed nor removed, by the cleanup
// of that user as by the cleanup of all users.
TEST(RunCleanup, AUserDirectoryThatIsALinkIsLeftAlone) {
  const std::string webfiles = paths::join({"www", "webfiles"});
  const std::string dir = paths::join({webfiles, "bob"});
  testing::memoryFS fs;
  add(fs, webfiles, "bob", fileKind::link, 48h);
  add(fs, dir, "0123456789abcdef", fileKind::directory, 48h);  // what the link reaches
  // An empty user name selects all users, so both ways of reaching the link are tried. The tree is
  // shared by the two rounds, which does no harm because the log is only searched for a listing
  // that must be absent.
  for (std::string_view user : {"bob", ""}) {
    SCOPED_TRACE(user);
    commandRun r = runWith(fs, "www", user);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.ends_with("drovlin: cleanup removed 0 directories\n")) << r.out;
    EXPECT_EQ(std::find(r.log.begin(), r.log.end(), "list " + dir), r.log.end());
  }
}

TEST(RunCleanup, AllUsers) {
  const std::string s = sep();
  testing::memoryFS none;
  // An empty web root is the working directory, and the header reads so.
  commandRun r = runWith(none, "", "");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "drovlin: cleanup ." + s + "webfiles" + s +
                       "* older than 24h0m0s\ndrovlin: cleanup removed 0 directories\n");
  EXPECT_EQ(r.log, (std::vector<std::string>{"list webfiles"}));

  testing::memoryFS fs;
  const std::string root = paths::join({"w", "webfiles"});
  add(fs, root, "zed", fileKind::directory, 0s);
  add(fs, root, "amy", fileKind::directory, 0s);
  add(fs, paths::join({root, "zed"}), "1", fileKind::directory, 26h);
  add(fs, paths::join({root, "amy"}), "2", fileKind::directory, 27h);
  // The 26-hour-old directory of "zed" is due but cannot be reached. "amy" is still cleaned, and
  // the doubled "cleanup: cleanup" in the output is the command's prefix followed by the one from
  // the expiry.
  fs.fail("listDir", root + s + "zed", Error::sys(13, "no access"));
  r = runWith(fs, "w", "");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "drovlin: cleanup w" + s + "webfiles" + s + "* older than 24h0m0s\n" +
                       "drovlin: expired " + paths::join({root, "amy", "2"}) + " (27h0m0s old)\n" +
                       "drovlin: cleanup: cleanup " + paths::join({root, "zed"}) + ": no access\n");
}

}  // namespace
}  // namespace drovlin
