// The transfer log of whole console passes: a node directory with a drop
// file and DSZ.CTL, DSZLOG set, and the log files the pass leaves behind,
// byte for byte, with the report lines on standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "disk.h"
#include "door.h"
#include "testdir.h"

namespace {

namespace fs = std::filesystem;
using e2e::freeBytes;
using e2e::kGB;
using e2e::readAll;

// One file makes three lines that differ only in the first letter. records("REPORT.TXT", 1234,
// 38400) begins "W 1234 38400 bps 9999 cps 0 errors 0 1024 REPORT.TXT", then repeats it with Z and
// z.
std::string records(const std::string& name, std::int64_t size, std::int64_t baud) {
  const std::string tail = " " + std::to_string(size) + " " + std::to_string(baud) +
                           " bps 9999 cps 0 errors 0 1024 " + name + "\r\n";
  return "W" + tail + "Z" + tail + "z" + tail;
}

const std::string kLongName = "Long File Name Report.zip";
const std::string kOldLog = "old record\r\n";

// A node directory (drop file and DSZ.CTL), the listed files, the web root,
// and the working directory "work" the pass runs in.
class TransferLog : public drovlin::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // GTEST_SKIP leaves SetUp here and the test body does not run, so nothing below may be assumed
    // made.
    if (freeBytes(dir_) < 20 * kGB) GTEST_SKIP() << "less than 20 GB free under " << dir();
    fs::create_directories(dir_ / "www");
    fs::create_directories(dir_ / "work");
    writeFile("node/DOOR32.SYS", "0\r\n0\r\n38400\r\n");
    writeFile("files/report.txt", std::string(1234, 'r'));
    writeFile("files/" + kLongName, "0123456789");
    // 40 times 12 bytes is 480, more than the 162 bytes a pass over report.txt alone logs, so
    // writing over the old log without cutting it short would leave a visible tail.
    for (int i = 0; i < 40; ++i) oldLog_ += kOldLog;
    writeFile("node/DSZ.LOG", oldLog_);
  }

  // Call this before pass(), whose arguments name no files: the list reaches the door only through
  // this file. The quotes keep the spaces of kLongName inside one path.
  void listFiles(const std::vector<std::string>& rels) {
    std::string ctl = "PORT 1\r\n";
    for (const std::string& r : rels) ctl += "\"" + d_.nativePath(path(r)) + "\"\r\n";
    writeFile("node/DSZ.CTL", ctl);
  }

  // The ESC given as input ends the wait that closes a pass. Running in "work" keeps the targets
  // with relative names apart from those beside the drop file.
  e2e::childResult pass() {
    return d_.run({"-local", "-door32", d_.nativePath(path("node/DOOR32.SYS")), "bbs.example.com",
                   d_.nativePath(path("www")), "sysop"},
                  "\x1b", path("work"),
                  {"DSZLOG= " + d_.nativePath(path("logs/new/DSZLOG.TXT")) + " "});
  }

  // The targets in order: as the door names them, and where they are here.
  struct target {
    std::string shown;
    fs::path file;
  };
  // The order counts: the tests build the expected standard error by walking this list. SetUp
  // makes neither "logs" nor "logs/new", so the first target also needs its directories created,
  // and its path lacks the blanks that pass() puts around the DSZLOG value.
  std::vector<target> targets() const {
    return {
        {d_.nativePath(path("logs/new/DSZLOG.TXT")), dir_ / "logs/new/DSZLOG.TXT"},
        {"DSZLOG.TXT", dir_ / "work/DSZLOG.TXT"},
        {"dszlog", dir_ / "work/dszlog"},
        {"DSZ.LOG", dir_ / "work/DSZ.LOG"},
        {d_.nativePath(path("node/DSZLOG.TXT")), dir_ / "node/DSZLOG.TXT"},
        {d_.nativePath(path("node/dszlog")), dir_ / "node/dszlog"},
        {d_.nativePath(path("node/DSZ.LOG")), dir_ / "node/DSZ.LOG"},
    };
  }

  // The directory's name is not known beforehand, so it is read from disk after the pass. Any
  // count but one returns a sentence that fails the caller's comparison and says why.
  std::string reportLine() const {
    std::vector<fs::path> dirs;
    for (const auto& e : fs::directory_iterator(dir_ / "www" / "webfiles" / "sysop"))
      dirs.push_back(e.path());
    if (dirs.size() != 1) return "one download directory expected";
    const std::string hex = dirs[0].filename().string();
    return "drovlin: " + d_.nativePath(dirs[0].string()) +
           " -> https://bbs.example.com/webfiles/sysop/" + hex + "/\n";
  }

  e2e::door d_;
  std::string oldLog_;
};

TEST_F(TransferLog, EveryTargetHoldsTheSameRecordsAndAnOldLogIsReplaced) {
  listFiles({"files/report.txt", "files/" + kLongName});
  e2e::childResult r = pass();
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;

  std::string want =
      records("REPORT.TXT", 1234, 38400) + records("LONG FILE NAME REPORT.ZIP", 10, 38400);
  if (d_.isWindowsBuild()) {
    // The long name's 8.3 name as Wine reports it follows its upper-cased name.
    const std::string log = readAll(dir_ / "node/dszlog");
    // The short name can't be predicted, so it is taken from the log. Its records come last, hence
    // rfind; were they absent, this would find the long name, whose spaces the pattern below
    // rejects.
    const std::string w = "W 10 38400 bps 9999 cps 0 errors 0 1024 ";
    const size_t at = log.rfind(w);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string shortName = log.substr(at + w.size(), log.find('\r', at) - at - w.size());
    EXPECT_TRUE(std::regex_match(shortName, std::regex("[A-Z0-9_]{1,7}~[A-Z0-9_]{1,7}\\.ZIP")))
        << shortName;
    // The pattern alone would allow 19 characters; an 8.3 name has at most 8 + 1 + 3 = 12.
    EXPECT_LE(shortName.size(), 12u) << shortName;
    want += records(shortName, 10, 38400);
  }
  // Two files at three lines each, plus three more for the short name.
  const int count = d_.isWindowsBuild() ? 9 : 6;

  std::string err;
  for (const target& t : targets()) {
    EXPECT_EQ(readAll(t.file), want) << t.file;
    err += "drovlin: wrote " + std::to_string(count) + " DSZ log line(s) to " + t.shown + "\n";
  }
  EXPECT_EQ(r.Err, err + reportLine() + "drovlin: waiting for ESC\n");
}

TEST_F(TransferLog, ATargetThatIsADirectoryIsReportedAndTheOthersWritten) {
  listFiles({"files/report.txt"});
  fs::create_directories(dir_ / "work" / "dszlog");
  e2e::childResult r = pass();
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;

  // The system's message differs between platforms; it is the same in both lines.
  const std::string failed = "drovlin: dszlog dszlog: open dszlog: ";
  const size_t at = r.Err.find(failed);
  ASSERT_NE(at, std::string::npos) << r.Err;
  const size_t eol = r.Err.find('\n', at);
  // Cuts out the text between the known prefix and the line end, to be put back into the expected
  // output below.
  const std::string message = r.Err.substr(at + failed.size(), eol - at - failed.size());
  EXPECT_FALSE(message.empty());

  std::string err;
  for (const target& t : targets()) {
    if (t.shown == "dszlog") {
      err += failed + message + "\n";
      EXPECT_TRUE(fs::is_directory(t.file));
      continue;
    }
    err += "drovlin: wrote 3 DSZ log line(s) to " + t.shown + "\n";
    EXPECT_EQ(readAll(t.file), records("REPORT.TXT", 1234, 38400)) << t.file;
  }
  // Once, with the target's name: no second line without it.
  EXPECT_EQ(r.Err, err + reportLine() + "drovlin: waiting for ESC\n");
}

TEST_F(TransferLog, APassThatCopiedNothingTouchesNoLog) {
  listFiles({"files/missing.zip"});
  struct stat before;
  // Taken before the pass: the modification time, compared to the nanosecond, also catches a
  // rewrite with identical bytes.
  ASSERT_EQ(stat(path("node/DSZ.LOG").c_str(), &before), 0);
  e2e::childResult r = pass();
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, reportLine() + "drovlin: waiting for ESC\n");

  EXPECT_EQ(readAll(dir_ / "node/DSZ.LOG"), oldLog_);
  struct stat after;
  ASSERT_EQ(stat(path("node/DSZ.LOG").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  for (const target& t : targets()) {
    // SetUp made this one log, so it alone may exist.
    if (t.file != dir_ / "node/DSZ.LOG") {
      EXPECT_FALSE(fs::exists(t.file)) << t.file;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "logs"));
}

}  // namespace
