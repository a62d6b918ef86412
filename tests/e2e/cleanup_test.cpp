// The cleanup command run as a process over a real web root: download
// directories aged by their modification times, links made from this (Linux)
// side so that they exist for the Windows build under Wine too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "door.h"
#include "testdir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::door;

class Cleanup : public drovlin::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir_ / "www");
    writeFile("outside/keep.txt", "precious");
    writeFile("outside/old/inner.txt", "precious too");
    age("outside/old", 48h);
  }

  // Sets the modification time of rel to `by` before now; after the last
  // change inside it, since a change inside sets it again.
  void age(const std::string& rel, std::chrono::hours by) const {
    fs::last_write_time(dir_ / rel, fs::file_time_type::clock::now() - by);
  }

  // A download directory with two files, modified `by` before now.
  std::string download(const std::string& rel, std::chrono::hours by) const {
    writeFile(rel + "/index.html", "<html></html>\n");
    writeFile(rel + "/file.zip", "zip");
    age(rel, by);
    return rel;
  }

  // Sets the modification time of rel to unixSeconds, from this (Linux)
  // side, where the Windows build under Wine sees it too; false when the
  // file system here cannot hold that time.
  bool dateAt(const std::string& rel, std::int64_t unixSeconds) const {
    const struct timespec times[2] = {{static_cast<time_t>(unixSeconds), 0},
                                      {static_cast<time_t>(unixSeconds), 0}};
    struct stat st {};
    return ::utimensat(AT_FDCWD, path(rel).c_str(), times, 0) == 0 &&
           ::stat(path(rel).c_str(), &st) == 0 && st.st_mtim.tv_sec == unixSeconds;
  }

  void link(const std::string& target, const std::string& rel) const {
    fs::create_symlink(dir_ / target, dir_ / rel);
  }

  e2e::childResult cleanup(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"-cleanup"};
    all.insert(all.end(), args.begin(), args.end());
    e2e::childResult r = d_.run(all, "", dir());
    // The ages depend on when the program ran; rounding is a unit matter.
    r.Err = std::regex_replace(r.Err, std::regex(R"(\((30|31)h\d+m0s old\))"), "(about 30h old)");
    return r;
  }

  // rel inside the scratch directory as the door names it.
  std::string shown(const std::string& rel) const { return d_.nativePath(path(rel)); }

  std::string sep() const { return d_.isWindowsBuild() ? "\\" : "/"; }

  bool exists(const std::string& rel) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(dir_ / rel, ec));
  }

  door d_;
};

TEST_F(Cleanup, OneUserRemovesOnlyThatUsersOldDirectories) {
  const std::string oldDir = download("www/webfiles/Bob_Smith/0123456789abcdef", 30h);
  download("www/webfiles/Bob_Smith/fedcba9876543210", 1h);
  writeFile("www/webfiles/Bob_Smith/notes.txt", "stays");
  age("www/webfiles/Bob_Smith/notes.txt", 48h);
  download("www/webfiles/alice/00000000000000aa", 30h);

  e2e::childResult r = cleanup({shown("www"), " Bob Smith "});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "drovlin: cleanup " + shown("www") + sep() + "webfiles" + sep() +
                       "Bob_Smith older than 24h0m0s\n" + "drovlin: expired " + shown(oldDir) +
                       " (about 30h old)\n" + "drovlin: cleanup removed 1 directories\n");
  EXPECT_FALSE(exists(oldDir));
  EXPECT_TRUE(exists("www/webfiles/Bob_Smith/fedcba9876543210/file.zip"));
  EXPECT_TRUE(exists("www/webfiles/Bob_Smith/notes.txt"));
  EXPECT_TRUE(exists("www/webfiles/alice/00000000000000aa/file.zip"));
}

// -keep sets the age past which a directory goes, and the header says it.
TEST_F(Cleanup, AKeepTimeOfThreeDays) {
  const std::string old = download("www/webfiles/bob/0000000000000080", 80h);
  download("www/webfiles/bob/0000000000000048", 48h);
  e2e::childResult r = d_.run({"-cleanup", "-keep", "72h", shown("www")}, "", dir());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(
      r.Err.substr(0, r.Err.find('\n') + 1),
      "drovlin: cleanup " + shown("www") + sep() + "webfiles" + sep() + "* older than 72h0m0s\n");
  EXPECT_NE(r.Err.find("drovlin: expired " + shown(old) + " ("), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("drovlin: cleanup removed 1 directories\n"), std::string::npos) << r.Err;
  EXPECT_FALSE(exists(old));
  EXPECT_TRUE(exists("www/webfiles/bob/0000000000000048/file.zip"));
}

// A download directory dated 2446, the latest time ext4 holds and past the
// range of the program's clock, stays as any future-dated one does; one dated
// 2004 goes, with its age.
TEST_F(Cleanup, DirectoriesDatedFarAheadStayAndOnesFarBackGo) {
  const std::string ahead = download("www/webfiles/bob/2446", 0h);
  const std::string back = download("www/webfiles/bob/2004", 0h);
  if (!dateAt(ahead, 15032385535)) GTEST_SKIP() << "the file system here cannot hold 2446";
  ASSERT_TRUE(dateAt(back, 1072915200));  // 2004-01-01 00:00 UTC
  const auto start = std::chrono::system_clock::now();
  e2e::childResult r = d_.run({"-cleanup", shown("www")}, "", dir());
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_TRUE(exists(ahead + "/file.zip"));
  EXPECT_FALSE(exists(back));
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(r.Err, m, std::regex("drovlin: expired (.*) \\((\\d+)h\\d+m0s old\\)\n")))
      << r.Err;
  EXPECT_EQ(m[1].str(), shown(back));
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(
      start - std::chrono::system_clock::from_time_t(1072915200));
  EXPECT_LE(std::abs(std::stoll(m[2].str()) - hours.count()), 1) << r.Err;
  EXPECT_NE(r.Err.find("drovlin: cleanup removed 1 directories\n"), std::string::npos) << r.Err;
}

TEST_F(Cleanup, AllUsersLeavesFilesAndLinksInUserDirectoriesAlone) {
  download("www/webfiles/bob/1111111111111111", 30h);
  download("www/webfiles/alice/2222222222222222", 30h);
  download("www/webfiles/alice/3333333333333333", 2h);
  link("outside", "www/webfiles/alice/shared");  // a link to a directory holding an old one
  writeFile("www/webfiles/readme.txt", "not a user");
  age("www/webfiles/readme.txt", 48h);
  age("www/webfiles/alice", 48h);

  e2e::childResult r = cleanup({shown("www")});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "drovlin: cleanup " + shown("www") + sep() + "webfiles" + sep() +
                       "* older than 24h0m0s\n" + "drovlin: expired " +
                       shown("www/webfiles/alice/2222222222222222") + " (about 30h old)\n" +
                       "drovlin: expired " + shown("www/webfiles/bob/1111111111111111") +
                       " (about 30h old)\n" + "drovlin: cleanup removed 2 directories\n");
  EXPECT_FALSE(exists("www/webfiles/alice/2222222222222222"));
  EXPECT_FALSE(exists("www/webfiles/bob/1111111111111111"));
  EXPECT_TRUE(exists("www/webfiles/alice/3333333333333333/index.html"));
  EXPECT_TRUE(fs::is_symlink(path("www/webfiles/alice/shared")));
  EXPECT_EQ(drovlin::testing::readAll(path("outside/old/inner.txt")), "precious too");
  EXPECT_EQ(drovlin::testing::readAll(path("www/webfiles/readme.txt")), "not a user");
}

TEST_F(Cleanup, LinksInsideADownloadDirectoryNeverLoseTheirTargets) {
  const std::string dl = download("www/webfiles/bob/4444444444444444", 30h);
  link("outside", dl + "/dirlink");
  link("outside/keep.txt", dl + "/filelink");
  age(dl, 30h);

  e2e::childResult r = cleanup({shown("www"), "bob"});
  const std::string header =
      "drovlin: cleanup " + shown("www") + sep() + "webfiles" + sep() + "bob older than 24h0m0s\n";
  if (!d_.isWindowsBuild()) {
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, header + "drovlin: expired " + shown(dl) + " (about 30h old)\n" +
                         "drovlin: cleanup removed 1 directories\n");
    EXPECT_FALSE(exists(dl));
  } else {
    // Wine opens a link's target even when asked for the link itself, so the
    // links cannot be removed safely: they stay, and the directory is reported.
    EXPECT_EQ(r.ExitCode, 1);
    const std::string want = header + "drovlin: cleanup: delete " + shown(dl) + ": remove " +
                             shown(dl + "/dirlink") + ": ";
    EXPECT_EQ(r.Err.substr(0, want.size()), want) << r.Err;
    EXPECT_TRUE(r.Err.ends_with("\n"));
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 2) << r.Err;
    EXPECT_TRUE(fs::is_symlink(path(dl + "/dirlink")));
    EXPECT_TRUE(fs::is_symlink(path(dl + "/filelink")));
    EXPECT_FALSE(exists(dl + "/file.zip"));  // the rest of the walk went on
  }
  EXPECT_EQ(drovlin::testing::readAll(path("outside/keep.txt")), "precious");
  EXPECT_EQ(drovlin::testing::readAll(path("outside/old/inner.txt")), "precious too");
}

// A user directory that is a link to a directory outside the web root: the
// cleanup of that user leaves it alone, as the cleanup of all users does,
// and nothing where it points is touched.
TEST_F(Cleanup, AUserDirectoryThatIsALinkIsLeftAlone) {
  fs::create_directories(dir_ / "www/webfiles");
  link("outside", "www/webfiles/bob");
  download("www/webfiles/alice/5555555555555555", 30h);
  age("outside/old", 48h);
  const std::string web = shown("www") + sep() + "webfiles" + sep();
  const struct {
    std::vector<std::string> args;
    std::string err;
  } runs[] = {
      {{shown("www"), "bob"},
       "drovlin: cleanup " + web + "bob older than 24h0m0s\n" +
           "drovlin: cleanup removed 0 directories\n"},
      {{shown("www")},
       "drovlin: cleanup " + web + "* older than 24h0m0s\n" + "drovlin: expired " +
           shown("www/webfiles/alice/5555555555555555") + " (about 30h old)\n" +
           "drovlin: cleanup removed 1 directories\n"},
  };
  for (const auto& run : runs) {
    e2e::childResult r = cleanup(run.args);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, run.err);
    EXPECT_TRUE(fs::is_symlink(path("www/webfiles/bob")));
    EXPECT_EQ(drovlin::testing::readAll(path("outside/old/inner.txt")), "precious too");
    EXPECT_EQ(drovlin::testing::readAll(path("outside/keep.txt")), "precious");
  }
}

// A download directory nested 3,000 levels deep, far deeper than the door
// ever makes one, goes with a limit of 256 open descriptors.
TEST_F(Cleanup, AVeryDeepTreeIsRemovedWithFewDescriptors) {
  if (d_.isWindowsBuild())
    GTEST_SKIP() << "under Wine a path past 4,096 bytes cannot be opened at all";
  const std::string dl = "www/webfiles/bob/6666666666666666";
  fs::create_directories(dir_ / dl);
  // Made level by level relative to the one above: the whole path is far
  // longer than a path the system takes in one piece.
  int fd = ::open(path(dl).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << "level " << i;
    const int sub = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(sub, 0);
    fd = sub;
  }
  const int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
  age(dl, 30h);

  std::vector<std::string> args = {"-cleanup", shown("www"), "bob"};
  e2e::childResult r = d_.run(args, "", dir(), {}, -1, 256);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_TRUE(r.Err.ends_with("drovlin: cleanup removed 1 directories\n")) << r.Err;
  EXPECT_FALSE(exists(dl));
}

// An empty web root is the working directory, and the header says so.
TEST_F(Cleanup, AnEmptyWebRootIsTheWorkingDirectory) {
  download("webfiles/bob/7777777777777777", 30h);
  e2e::childResult r = cleanup({"", "bob"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "drovlin: cleanup ." + sep() + "webfiles" + sep() + "bob older than 24h0m0s\n" +
                       "drovlin: expired " + "webfiles" + sep() + "bob" + sep() +
                       "7777777777777777 (about 30h old)\n" +
                       "drovlin: cleanup removed 1 directories\n");
  EXPECT_FALSE(exists("webfiles/bob/7777777777777777"));
}

TEST_F(Cleanup, NoWebfilesIsNothingToDo) {
  // The web root as written, trailing separator and all, in the header.
  e2e::childResult r = cleanup({shown("www") + sep()});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "drovlin: cleanup " + shown("www") + sep() + sep() + "webfiles" + sep() +
                       "* older than 24h0m0s\ndrovlin: cleanup removed 0 directories\n");
}

}  // namespace
