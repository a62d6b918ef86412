#include "dszlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fakefs.h"
#include "testdir.h"

namespace drovlin {
namespace {

namespace fs = std::filesystem;
using paths::Rules;
constexpr Rules W = Rules::windows;
constexpr Rules P = Rules::posix;

std::string_view name(Rules rules) { return rules == W ? "windows" : "posix"; }

std::string joinLines(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += "[" + s + "]";
  return out;
}

// A process in memory beside a file system in memory, whose paths resolve
// as the Windows rules make them absolute against the working directory,
// unless `links` says where they lead.
struct fakeSystem final : testing::memoryFS, environment {
  std::map<std::string, std::string> env;
  std::optional<std::string> cwd;
  std::map<std::string, std::string> links;   // path -> where it resolves to
  mutable std::vector<std::string> envCalls;  // every question about the process

  fakeSystem() {
    Resolve = [this](std::string_view p) {
      auto it = links.find(std::string(p));
      if (it != links.end()) return it->second;
      return cwd ? paths::absFrom(W, p, *cwd) : paths::clean(W, p);
    };
  }
  std::optional<std::string> getEnv(std::string_view n) const override {
    envCalls.push_back("getEnv " + std::string(n));
    auto it = env.find(std::string(n));
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  std::expected<std::string, Error> workingDir() const override {
    envCalls.push_back("workingDir");
    if (!cwd) return std::unexpected(Error::msg("getwd: gone"));
    return *cwd;
  }
  // A target that cannot be opened (a directory, say).
  void failOpen(const std::string& path) {
    fail("createTruncate", path, Error::sys(21, "open " + path + ": is a directory"));
  }
};

// ---- Targets ----

struct TargetRow {
  Rules rules;
  std::optional<std::string> dszlog;  // DSZLOG
  std::string_view ctl;
  std::string_view drop;
  std::optional<std::string> cwd;  // none: the working directory cannot be told
  std::string_view ctlText;        // the control file's text; none when empty
  std::vector<std::string> want;
};

TEST(DSZLogTargets, Lists) {
  const std::string_view noLog = "PORT 1\r\nC:\\FILES\\A.ZIP\r\n";
  const std::string_view opus =
      "PORT 1\r\nLog\r\nLOG   C:\\OPUS\\LOGS\\DSZ LOG.TXT\r\nLog D:\\OTHER.LOG\r\nC:\\A.ZIP\r\n";
  const TargetRow rows[] = {
      // The names in the working directory and beside the control and drop files.
      {W,
       std::nullopt,
       R"(C:\NODE1\DSZ.CTL)",
       R"(C:\NODE1\DOOR32.SYS)",
       R"(C:\BBS)",
       noLog,
       {"dszlog", "DSZ.LOG", R"(C:\NODE1\dszlog)", R"(C:\NODE1\DSZ.LOG)"}},
      {W,
       R"(C:\NODE1\DSZLOG.TXT)",
       R"(C:\NODE1\DSZ.CTL)",
       R"(C:\NODE1\DOOR32.SYS)",
       R"(C:\BBS)",
       noLog,
       {R"(C:\NODE1\DSZLOG.TXT)", "DSZLOG.TXT", "dszlog", "DSZ.LOG", R"(C:\NODE1\dszlog)",
        R"(C:\NODE1\DSZ.LOG)"}},
      // In the node directory every other name has the key of one of these.
      {W,
       R"(C:\NODE1\DSZLOG.TXT)",
       R"(C:\NODE1\DSZ.CTL)",
       R"(C:\NODE1\DOOR32.SYS)",
       R"(C:\NODE1)",
       noLog,
       {R"(C:\NODE1\DSZLOG.TXT)", "dszlog", "DSZ.LOG"}},
      {W,
       " \t ",
       R"(C:\NODE1\DSZ.CTL)",
       R"(C:\NODE1\DOOR32.SYS)",
       R"(C:\BBS)",
       noLog,
       {"dszlog", "DSZ.LOG", R"(C:\NODE1\dszlog)", R"(C:\NODE1\DSZ.LOG)"}},
      // The first "Log" line with a path counts.
      {W,
       std::nullopt,
       R"(C:\NODE1\DSZ.CTL)",
       R"(C:\NODE1\DOOR32.SYS)",
       R"(C:\BBS)",
       opus,
       {"dszlog", "DSZ.LOG", R"(C:\OPUS\LOGS\DSZ LOG.TXT)", "DSZ LOG.TXT", R"(C:\NODE1\dszlog)",
        R"(C:\NODE1\DSZ.LOG)"}},
      // Single-file mode: no control file to read; the drop file's directory only.
      {W,
       std::nullopt,
       "",
       R"(C:\NODE1\DOOR32.SYS)",
       R"(C:\BBS)",
       "",
       {"dszlog", "DSZ.LOG", R"(C:\NODE1\dszlog)", R"(C:\NODE1\DSZ.LOG)"}},
      // Console mode without -door32 and a relative control file.
      {W,
       std::nullopt,
       "DSZ.CTL",
       "",
       R"(C:\BBS)",
       opus,
       {"dszlog", "DSZ.LOG", R"(C:\OPUS\LOGS\DSZ LOG.TXT)", "DSZ LOG.TXT"}},
      {W, "x.log", "DSZ.CTL", "", R"(C:\BBS)", noLog, {"x.log", "dszlog", "DSZ.LOG"}},
      // Every source of names at once: twelve targets.
      {W,
       R"(F:\LOGS\X.LOG)",
       R"(D:\LISTS\DSZ.CTL)",
       R"(C:\NODE1\DOOR32.SYS)",
       R"(C:\BBS)",
       "Log E:\\L\\OPUS.LOG\r\n",
       {R"(F:\LOGS\X.LOG)", "X.LOG", "dszlog", "DSZ.LOG", R"(E:\L\OPUS.LOG)", "OPUS.LOG",
        R"(D:\LISTS\X.LOG)", R"(D:\LISTS\dszlog)", R"(D:\LISTS\DSZ.LOG)", R"(C:\NODE1\X.LOG)",
        R"(C:\NODE1\dszlog)", R"(C:\NODE1\DSZ.LOG)"}},
      // Letter case and cancelling "." and ".." make one target; the first spelling stays.
      {W,
       R"(c:\node1\sub\..\.\Dszlog)",
       R"(C:\NODE1\DSZ.CTL)",
       "C:/NODE1/DOOR32.SYS",
       R"(C:\NODE1)",
       noLog,
       {R"(c:\node1\sub\..\.\Dszlog)", "DSZ.LOG"}},
      {W, "  DSZLOG  ", "", "", R"(C:\BBS)", "", {"DSZLOG", "DSZ.LOG"}},
      // Without a working directory the cleaned texts are the keys.
      {W,
       R"(C:\BBS\DSZLOG)",
       "",
       R"(C:\BBS\DOOR32.SYS)",
       std::nullopt,
       "",
       {R"(C:\BBS\DSZLOG)", "DSZLOG", "DSZ.LOG", R"(C:\BBS\DSZ.LOG)"}},

      // POSIX: letter case makes different files.
      {P,
       std::nullopt,
       "/node1/DSZ.CTL",
       "/node1/DOOR32.SYS",
       "/bbs",
       noLog,
       {"dszlog", "DSZ.LOG", "/node1/dszlog", "/node1/DSZ.LOG"}},
      {P,
       "/node1/DSZLOG.TXT",
       "/node1/DSZ.CTL",
       "/node1/DOOR32.SYS",
       "/node1",
       noLog,
       {"/node1/DSZLOG.TXT", "dszlog", "DSZ.LOG"}},
      {P,
       "/node1/dszlog.txt",
       "/node1/dsz.ctl",
       "/node1/DOOR32.SYS",
       "/bbs",
       noLog,
       {"/node1/dszlog.txt", "dszlog.txt", "dszlog", "DSZ.LOG", "/node1/dszlog", "/node1/DSZ.LOG"}},
      {P, "DSZLOG", "", "", "/bbs", "", {"DSZLOG", "dszlog", "DSZ.LOG"}},
      {P,
       "/node1/sub/../dszlog",
       "",
       "../node1/DOOR32.SYS",
       "/node1",
       "",
       {"/node1/sub/../dszlog", "DSZ.LOG"}},
      {P,
       std::nullopt,
       "/node1/dsz.ctl",
       "",
       "/bbs",
       "log /var/log/bbs dsz.log\n",
       {"dszlog", "DSZ.LOG", "/var/log/bbs dsz.log", "bbs dsz.log", "/node1/dszlog",
        "/node1/DSZ.LOG"}},
      // A backslash is an ordinary character.
      {P,
       R"(C:\NODE1\DSZLOG.TXT)",
       "",
       R"(C:\NODE1\DOOR32.SYS)",
       "/bbs",
       "",
       {R"(C:\NODE1\DSZLOG.TXT)", "dszlog", "DSZ.LOG"}},
  };
  for (const TargetRow& r : rows) {
    fakeSystem f;
    if (r.dszlog) f.env["DSZLOG"] = *r.dszlog;
    f.cwd = r.cwd;
    if (!r.ctlText.empty()) f.addFile(std::string(r.ctl), r.ctlText);
    const std::vector<std::string> got = dszLogTargets(r.rules, r.ctl, r.drop, f, f);
    EXPECT_EQ(joinLines(got), joinLines(r.want))
        << name(r.rules) << " DSZLOG=" << r.dszlog.value_or("(unset)") << " ctl=" << r.ctl
        << " drop=" << r.drop << " cwd=" << r.cwd.value_or("(none)");
  }
}

TEST(DSZLogName, DSZLOGThenLowerCaseThenTheDefault) {
  struct Row {
    std::map<std::string, std::string> env;
    std::string_view want;
  };
  const Row rows[] = {
      {{}, "dszlog"},
      {{{"DSZLOG", "  C:\\LOGS\\DSZ.LOG\t"}}, R"(C:\LOGS\DSZ.LOG)"},
      {{{"dszlog", "/var/log/dsz.log"}}, "/var/log/dsz.log"},
      {{{"DSZLOG", "/a.log"}, {"dszlog", "/b.log"}}, "/a.log"},
      {{{"DSZLOG", " "}, {"dszlog", "/b.log"}}, "/b.log"},
      {{{"DSZLOG", ""}, {"dszlog", "\u3000"}}, "dszlog"},
  };
  for (const Row& r : rows) {
    fakeSystem f;
    f.env = r.env;
    EXPECT_EQ(dszLogName(f), r.want) << ::testing::PrintToString(r.env);
  }
}

TEST(OpusLogPath, FirstLogLineWithAPath) {
  struct Row {
    std::string_view text;
    std::string_view want;
  };
  const Row rows[] = {
      {"Log C:\\A.LOG", R"(C:\A.LOG)"},
      {"PORT 1\r\n  LOG\tC:\\MY LOGS\\A B.LOG  \r\nC:\\F\\X.ZIP\r\n", R"(C:\MY LOGS\A B.LOG)"},
      {"log\r\nLog  first\r\nLog second\r\n", "first"},
      // Lines end at CR LF, LF or a lone CR.
      {"PORT 1\rLog a.log\rLog b.log", "a.log"},
      {"\n\n  \nlOg x y\n", "x y"},
      // A second word is needed, and a blank or a tab before it.
      {"Log\u3000only\r\nLog real.log\r\n", "real.log"},
      {"Log\u3000only\r\n", ""},
      {"Logfile x.log\r\nC:\\FILES\\LOG A.ZIP\r\n", ""},
      {"", ""},
  };
  for (const Row& r : rows) {
    fakeSystem f;
    f.addFile("C:\\NODE\\DSZ.CTL", r.text);
    EXPECT_EQ(opusLogPath("C:\\NODE\\DSZ.CTL", f), r.want)
        << ::testing::PrintToString(std::string(r.text));
  }

  fakeSystem f;
  EXPECT_EQ(opusLogPath("missing.ctl", f), "");
  EXPECT_EQ(opusLogPath("", f), "");
  EXPECT_EQ(joinLines(f.Calls), "[readFile missing.ctl]") << "an empty path is not read";
}

// ---- Records ----

TEST(FormatDSZLogLines, RecordsByteForByte) {
  struct Row {
    Rules rules;
    std::string_view name;
    std::int64_t size;
    std::int64_t speed;
    std::string_view tail;  // what follows the protocol letter
  };
  const Row rows[] = {
      {W, "report.txt", 1234, 0, " 1234 38400 bps 9999 cps 0 errors 0 1024 REPORT.TXT\r\n"},
      {P, "report.txt", 1234, -1, " 1234 38400 bps 9999 cps 0 errors 0 1024 REPORT.TXT\r\n"},
      {W, "a.zip", 0, 1, " 0 1 bps 9999 cps 0 errors 0 1024 A.ZIP\r\n"},
      {W, "a.zip", 1, 115200, " 1 115200 bps 9999 cps 0 errors 0 1024 A.ZIP\r\n"},
      {W, "MY Report.pdf", 6442450944, 38400,
       " 6442450944 38400 bps 9999 cps 0 errors 0 1024 MY REPORT.PDF\r\n"},
      {W, "say \"hi\".txt", 5, 2400, " 5 2400 bps 9999 cps 0 errors 0 1024 SAY HI.TXT\r\n"},
      {P,
       "zo\xc3\xab stra\xc3\x9f"
       "e.txt",
       3, 9600,
       " 3 9600 bps 9999 cps 0 errors 0 1024 ZO\xc3\x8b STRA\xc3\x9f"
       "E.TXT\r\n"},
      // The last element only; a backslash separates under the Windows rules alone.
      {W, R"(C:\FILES\a.zip)", 7, 0, " 7 38400 bps 9999 cps 0 errors 0 1024 A.ZIP\r\n"},
      {P, "files/a.zip", 7, 0, " 7 38400 bps 9999 cps 0 errors 0 1024 A.ZIP\r\n"},
      {P, R"(a\b.zip)", 7, 0, " 7 38400 bps 9999 cps 0 errors 0 1024 A\\B.ZIP\r\n"},
      // Control characters never break a record apart: one '?' each.
      {P, "x\nW 99999 19200 bps\r.zip", 2, 0,
       " 2 38400 bps 9999 cps 0 errors 0 1024 X?W 99999 19200 BPS?.ZIP\r\n"},
      {P, std::string_view("a\0\x01\x1f\x7f b", 7), 1, 0,
       " 1 38400 bps 9999 cps 0 errors 0 1024 A???? B\r\n"},
  };
  for (const Row& r : rows) {
    const auto got = formatDSZLogLines(r.rules, r.name, r.size, r.speed);
    const std::string tail(r.tail);
    EXPECT_EQ(got[0], "W" + tail) << name(r.rules) << " " << r.name;
    EXPECT_EQ(got[1], "Z" + tail) << name(r.rules) << " " << r.name;
    EXPECT_EQ(got[2], "z" + tail) << name(r.rules) << " " << r.name;
  }
}

TEST(DSZLogFileNames, DownloadNameThenADifferentShortName) {
  struct Row {
    Rules rules;
    std::string_view source;
    std::string_view name;
    std::string_view shortName;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {W,
       R"(C:\F\Long File Name.zip)",
       "Long File Name.zip",
       "LONGFI~1.ZIP",
       {"Long File Name.zip", "LONGFI~1.ZIP"}},
      {W, R"(C:\F\a.zip)", "a.zip", "A.ZIP", {"a.zip"}},
      {W, R"(C:\F\A.ZIP)", "A_2.ZIP", "A.ZIP", {"A_2.ZIP", "A.ZIP"}},
      {W, R"(C:\F\x.zip)", " \t", "", {"x.zip"}},
      {W, R"(C:\F\x.zip)", " a.zip ", " LONG~1.ZIP ", {"a.zip", "LONG~1.ZIP"}},
      {W, "", "   ", "", {}},
      {P, "/f/x.zip", "", "", {"x.zip"}},
      {P, "/f/x.zip", "x.zip", "", {"x.zip"}},
  };
  for (const Row& r : rows) {
    fakeSystem f;
    if (!r.shortName.empty()) f.ShortNames[std::string(r.source)] = r.shortName;
    EXPECT_EQ(joinLines(dszLogFileNames(r.rules, r.source, r.name, f)), joinLines(r.want))
        << name(r.rules) << " " << r.source << " as " << r.name;
  }

  fakeSystem f;
  EXPECT_EQ(joinLines(dszLogFileNames(W, "", "a.zip", f)), "[a.zip]");
  EXPECT_TRUE(f.Calls.empty()) << "no short name is asked for without a source";
}

// ---- Writing the log ----

const std::string kRecordsAB =
    "W 5 57600 bps 9999 cps 0 errors 0 1024 A.TXT\r\n"
    "Z 5 57600 bps 9999 cps 0 errors 0 1024 A.TXT\r\n"
    "z 5 57600 bps 9999 cps 0 errors 0 1024 A.TXT\r\n"
    "W 1234 57600 bps 9999 cps 0 errors 0 1024 LONG NAME REPORT.PDF\r\n"
    "Z 1234 57600 bps 9999 cps 0 errors 0 1024 LONG NAME REPORT.PDF\r\n"
    "z 1234 57600 bps 9999 cps 0 errors 0 1024 LONG NAME REPORT.PDF\r\n"
    "W 1234 57600 bps 9999 cps 0 errors 0 1024 LONGNA~1.PDF\r\n"
    "Z 1234 57600 bps 9999 cps 0 errors 0 1024 LONGNA~1.PDF\r\n"
    "z 1234 57600 bps 9999 cps 0 errors 0 1024 LONGNA~1.PDF\r\n";

class AppendDSZLog : public ::testing::Test {
 protected:
  AppendDSZLog() {
    f_.env["DSZLOG"] = R"(C:\LOGS\DSZLOG.TXT)";
    f_.cwd = R"(C:\BBS)";
    f_.ShortNames[R"(C:\FILES\Long Name Report.pdf)"] = "LONGNA~1.PDF";
  }

  Error append(std::span<const CopiedFile> files) {
    return appendDSZLog(W, files, 57600, R"(C:\NODE1\DSZ.CTL)", R"(C:\NODE1\DOOR32.SYS)", webFiles_,
                        err_, f_, f_);
  }

  const std::vector<CopiedFile> files_ = {
      {R"(C:\FILES\a.txt)", "a.txt", 5},
      {R"(C:\FILES\Long Name Report.pdf)", "Long Name Report.pdf", 1234},
  };
  const std::vector<std::string> targets_ = {
      R"(C:\LOGS\DSZLOG.TXT)", "DSZLOG.TXT",         "dszlog", "DSZ.LOG", R"(C:\NODE1\DSZLOG.TXT)",
      R"(C:\NODE1\dszlog)",    R"(C:\NODE1\DSZ.LOG)"};
  std::string webFiles_;
  fakeSystem f_;
  std::ostringstream err_;
};

TEST_F(AppendDSZLog, EveryTargetGetsTheSameRecords) {
  EXPECT_FALSE(append(files_));
  std::string report;
  for (const std::string& t : targets_) {
    EXPECT_EQ(f_.contents(t).value_or(""), kRecordsAB) << t;
    report += "drovlin: wrote 9 DSZ log line(s) to " + t + "\n";
  }
  EXPECT_EQ(f_.files().size(), targets_.size());
  EXPECT_EQ(err_.str(), report);
  // Directories are made for the targets that have one, every file is closed,
  // and each file's short name is asked for once, not once per target.
  int dirs = 0;
  int closes = 0;
  int shortNames = 0;
  for (const std::string& c : f_.Calls) {
    dirs += c.starts_with("makeDirAll ");
    closes += c.starts_with("close ");
    shortNames += c.starts_with("shortBaseName ");
  }
  EXPECT_EQ(dirs, 4);
  EXPECT_EQ(closes, 7);
  EXPECT_EQ(shortNames, static_cast<int>(files_.size()));
}

TEST_F(AppendDSZLog, ALargePassGoesOutInFewWritesOfWholeRecords) {
  f_.env.clear();
  std::vector<CopiedFile> many;
  std::string want;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "file" + std::to_string(i) + ".zip";
    many.push_back({R"(C:\FILES\)" + name, name, i});
    for (const std::string& r : formatDSZLogLines(W, name, i, 57600)) want += r;
  }
  EXPECT_FALSE(append(many));
  EXPECT_EQ(f_.contents("DSZ.LOG").value_or(""), want);
  // 9,000 records of about 50 bytes, in batches of at most 64 KiB each, for
  // each of the six targets.
  EXPECT_LE(f_.Writes.size(), 6u * 8u);
  for (const std::string& w : f_.Writes) {
    EXPECT_TRUE(w.ends_with("\r\n"));
    EXPECT_LE(w.size(), 64u * 1024u);
  }
}

TEST_F(AppendDSZLog, NothingCopiedTouchesNothing) {
  EXPECT_FALSE(append({}));
  EXPECT_TRUE(f_.Calls.empty()) << joinLines(f_.Calls);
  EXPECT_TRUE(f_.envCalls.empty()) << joinLines(f_.envCalls);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(AppendDSZLog, FailedTargetsAreReportedAndTheOthersWritten) {
  f_.failOpen("dszlog");                                                // a directory, say
  f_.fail("makeDirAll", R"(C:\LOGS)", Error::sys(5, "access denied"));  // no room for the directory
  std::size_t fourLines = 0;
  for (int i = 0; i < 4; ++i) fourLines = kRecordsAB.find('\n', fourLines) + 1;
  f_.Room[R"(C:\NODE1\DSZLOG.TXT)"] =
      static_cast<std::int64_t>(fourLines + 10);  // the disk fills up
  f_.fail("close", R"(C:\NODE1\DSZ.LOG)",
          Error::sys(5, "close " + std::string(R"(C:\NODE1\DSZ.LOG)") +
                            ": I/O error"));  // the last one fails to close
  Error e = append(files_);
  EXPECT_EQ(e.text(), R"(close C:\NODE1\DSZ.LOG: I/O error)");

  EXPECT_EQ(err_.str(),
            "drovlin: dszlog C:\\LOGS\\DSZLOG.TXT: access denied\n"
            "drovlin: wrote 9 DSZ log line(s) to DSZLOG.TXT\n"
            "drovlin: dszlog dszlog: open dszlog: is a directory\n"
            "drovlin: wrote 9 DSZ log line(s) to DSZ.LOG\n"
            "drovlin: dszlog C:\\NODE1\\DSZLOG.TXT: write C:\\NODE1\\DSZLOG.TXT: no space left on "
            "device\n"
            "drovlin: wrote 9 DSZ log line(s) to C:\\NODE1\\dszlog\n"
            "drovlin: dszlog C:\\NODE1\\DSZ.LOG: close C:\\NODE1\\DSZ.LOG: I/O error\n");
  EXPECT_EQ(f_.kindOf(R"(C:\LOGS\DSZLOG.TXT)"), fileKind::missing);
  EXPECT_EQ(f_.kindOf("dszlog"), fileKind::missing);
  // What reached the file before the disk filled up stays, and the file is closed.
  EXPECT_EQ(f_.contents(R"(C:\NODE1\DSZLOG.TXT)").value_or(""),
            kRecordsAB.substr(0, fourLines + 10));
  EXPECT_NE(std::find(f_.Calls.begin(), f_.Calls.end(), R"(close C:\NODE1\DSZLOG.TXT)"),
            f_.Calls.end());
  EXPECT_EQ(f_.contents("DSZ.LOG").value_or(""), kRecordsAB);
}

TEST_F(AppendDSZLog, TheLastFailureIsReturned) {
  f_.failOpen("DSZLOG.TXT");
  f_.failOpen(R"(C:\NODE1\dszlog)");
  EXPECT_EQ(append(files_).text(), R"(open C:\NODE1\dszlog: is a directory)");
}

// A target that is a file the pass read, or lies in the published tree, is
// passed over with a line of its own, whatever spelling or link reaches it;
// the others are written, and nothing is reported as failed.
TEST_F(AppendDSZLog, FilesThePassReadsAndThePublishedTreeAreNeverTargets) {
  webFiles_ = R"(C:\WWW\webfiles)";
  f_.env["DSZLOG"] = R"(c:\node1\x\..\dsz.ctl)";  // the control file, in other spelling
  // The "Log" line of the control file names a path that a link turns into
  // a file under the web root's webfiles.
  f_.addFile(R"(C:\NODE1\DSZ.CTL)", "Log C:\\PUB\\log.txt\r\n");
  f_.links[R"(C:\PUB\log.txt)"] = R"(C:\WWW\WEBFILES\sysop\log.txt)";
  // "dszlog" in the working directory is the drop file through a link, and
  // "DSZ.LOG" there is a source of this pass.
  f_.links["dszlog"] = R"(C:\NODE1\DOOR32.SYS)";
  f_.links["DSZ.LOG"] = R"(C:\FILES\A.TXT)";
  f_.addSizedFile("DSZ.LOG", 5);
  // A file of another size is never the source, whatever it resolves to.
  f_.links[R"(C:\NODE1\dszlog)"] = R"(C:\FILES\Long Name Report.pdf)";
  f_.addSizedFile(R"(C:\NODE1\dszlog)", 99);

  EXPECT_FALSE(append(files_));
  EXPECT_EQ(err_.str(),
            "drovlin: dszlog c:\\node1\\x\\..\\dsz.ctl: skipped, it is the control file of "
            "this pass\n"
            "drovlin: wrote 9 DSZ log line(s) to dsz.ctl\n"
            "drovlin: dszlog dszlog: skipped, it is the drop file of this pass\n"
            "drovlin: dszlog DSZ.LOG: skipped, it is the source of a file this pass published\n"
            "drovlin: dszlog C:\\PUB\\log.txt: skipped, it lies in the published directory "
            "C:\\WWW\\webfiles\n"
            "drovlin: wrote 9 DSZ log line(s) to log.txt\n"
            "drovlin: wrote 9 DSZ log line(s) to C:\\NODE1\\dszlog\n"
            "drovlin: wrote 9 DSZ log line(s) to C:\\NODE1\\DSZ.LOG\n");
  const std::vector<std::string> opened = f_.callsOf({"createTruncate"});
  for (const char* skipped : {R"(c:\node1\x\..\dsz.ctl)", "dszlog", "DSZ.LOG", R"(C:\PUB\log.txt)"})
    EXPECT_EQ(std::count(opened.begin(), opened.end(), "createTruncate " + std::string(skipped)), 0)
        << skipped;
  EXPECT_EQ(f_.contents(R"(C:\NODE1\dszlog)").value_or(""), kRecordsAB);
}

// The real file system, in a scratch directory.
class DSZLogFiles : public testing::TempDirTest {};

TEST_F(DSZLogFiles, TruncatesAnOldLogAndCreatesMissingDirectories) {
  const std::string old = writeFile("node/DSZ.LOG", std::string(500, 'o'));
  const std::vector<CopiedFile> files = {{"", "report.txt", 1234}};
  const std::string want =
      "W 1234 38400 bps 9999 cps 0 errors 0 1024 REPORT.TXT\r\n"
      "Z 1234 38400 bps 9999 cps 0 errors 0 1024 REPORT.TXT\r\n"
      "z 1234 38400 bps 9999 cps 0 errors 0 1024 REPORT.TXT\r\n";
  const Rules rules = paths::nativeRules();
  EXPECT_FALSE(writeDSZLogFile(rules, old, files, 0, systemFileSystem()));
  const std::string deep = path("logs/a/b/dsz.log");
  EXPECT_FALSE(writeDSZLogFile(rules, deep, files, 0, systemFileSystem()));
  for (const std::string& p : {old, deep}) {
    std::ifstream in(fs::path(p), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), want) << p;
  }

  Error e = writeDSZLogFile(rules, path("node"), files, 0, systemFileSystem());
  EXPECT_TRUE(e.text().starts_with("open " + path("node") + ": ")) << e.text();
  EXPECT_NE(e.sysCode(), 0) << e.text();
}

}  // namespace
}  // namespace drovlin
