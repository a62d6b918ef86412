// Whole console passes under faults and hostile input: a copy the system
// stops part-way, a log target on a full device, drop files, control files
// and arguments made to break a parser, and names made to break out of the
// download directory, the index page or the caller's screen. Each ends in a
// clear error or a correct pass, never a crash or a hang, and nothing lands
// outside the download directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "disk.h"
#include "door.h"
#include "screens.h"
#include "testdir.h"

namespace {

namespace fs = std::filesystem;
using e2e::door;
using e2e::freeBytes;
using e2e::kGB;
using e2e::readAll;

constexpr std::int64_t kMB = std::int64_t{1} << 20;

// Every path under `root`, relative to it, links not followed.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec))
    out.insert(fs::relative(it->path(), root).generic_string());
  return out;
}

class Faults : public drovlin::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (freeBytes(dir_) < 20 * kGB) GTEST_SKIP() << "less than 20 GB free under " << dir();
    fs::create_directories(dir_ / "www");
    writeFile("a.txt", "first file\r\n");
  }

  // A pass in the scratch directory; the transfer log stays there.
  e2e::childResult pass(const std::vector<std::string>& args, std::vector<std::string> env = {},
                        long long fileSizeLimit = -1) {
    env.insert(env.begin(), {"DSZLOG=", "dszlog="});
    return d_.run(args, "\x1b", dir(), env, fileSizeLimit);
  }

  e2e::childResult local(const std::string& user, const std::vector<std::string>& rest,
                         std::vector<std::string> env = {}, long long fileSizeLimit = -1) {
    std::vector<std::string> args = {"-local", "bbs.example.com", d_.nativePath(path("www")), user};
    args.insert(args.end(), rest.begin(), rest.end());
    return pass(args, std::move(env), fileSizeLimit);
  }

  // The download directories made for every user, as webfiles/<user>/<hex>.
  std::vector<fs::path> downloadDirs() const {
    std::vector<fs::path> dirs;
    std::error_code ec;
    for (const auto& u : fs::directory_iterator(dir_ / "www" / "webfiles", ec))
      for (const auto& d : fs::directory_iterator(u.path(), ec)) dirs.push_back(d.path());
    return dirs;
  }

  door d_;
};

// The system stops the copy of one file part-way (a file size limit of
// 1 MiB: the write fails with EFBIG rather than killing the door); that file
// is a problem and its partial copy is gone, the files around it are
// published, and the source is whole.
TEST_F(Faults, ACopyStoppedPartWayIsAProblemAndTheRestIsPublished) {
  if (d_.isWindowsBuild()) GTEST_SKIP() << "past the file size limit the system ends Wine itself";
  const std::string big(2 * kMB, 'b');
  writeFile("big.bin", big);
  writeFile("c.txt", "third");
  writeFile("list.ctl", "a.txt\r\nbig.bin\r\nc.txt\r\n");
  e2e::childResult r = local("sysop", {"@list.ctl"}, {}, kMB);
  ASSERT_FALSE(r.TimedOut);
  ASSERT_EQ(r.ExitCode, 0) << "the door must not die of the limit\n" << r.Err;
  std::vector<fs::path> dirs = downloadDirs();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(readAll(dirs[0] / "a.txt"), "first file\r\n");
  EXPECT_EQ(readAll(dirs[0] / "c.txt"), "third");
  EXPECT_EQ(readAll(dir_ / "big.bin"), big);
  EXPECT_FALSE(fs::exists(dirs[0] / "big.bin")) << "the partial copy must not stay on the web";
  EXPECT_NE(r.Out.find("  Problems:\r\n    big.bin: "), std::string::npos) << r.Out;
  const std::string index = readAll(dirs[0] / "index.html");
  EXPECT_EQ(index.find("big.bin"), std::string::npos) << "no link to a file not copied";
  EXPECT_NE(index.find("href=\"c.txt\""), std::string::npos) << index;
  const std::string log = readAll(dir_ / "dszlog");
  EXPECT_NE(log.find("C.TXT"), std::string::npos) << log;
  EXPECT_EQ(log.find("BIG.BIN"), std::string::npos) << log;
}

// The archive passes the file size limit that every file keeps: no partial
// archive stays, the caller sees a Problems line, the sysop's page says the
// archive failed (and no file), and the files are published and credited as
// without -zip.
TEST_F(Faults, AnArchiveStoppedPartWayLeavesNoArchive) {
  if (d_.isWindowsBuild()) GTEST_SKIP() << "past the file size limit the system ends Wine itself";
  std::string list;
  for (int i = 0; i < 5; ++i) {
    writeFile("f" + std::to_string(i) + ".bin", std::string(40000, static_cast<char>('0' + i)));
    list += "f" + std::to_string(i) + ".bin\r\n";
  }
  writeFile("list.ctl", list);
  writeFile("page.html", "<ul>@FILES@</ul>@PROBLEMS@");
  e2e::childResult r = pass({"-zip", "-page", d_.nativePath(path("page.html")), "-local",
                             "bbs.example.com", d_.nativePath(path("www")), "sysop", "@list.ctl"},
                            {}, 100000);
  ASSERT_FALSE(r.TimedOut);
  ASSERT_EQ(r.ExitCode, 0) << "the door must not die of the limit\n" << r.Err;
  std::vector<fs::path> dirs = downloadDirs();
  ASSERT_EQ(dirs.size(), 1u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dirs[0]))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f0.bin", "f1.bin", "f2.bin", "f3.bin", "f4.bin",
                                             "index.html"}));
  EXPECT_NE(r.Out.find("  Problems:\r\n    write "), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find(".zip.part: "), std::string::npos) << r.Out;
  const std::string index = readAll(dirs[0] / "index.html");
  EXPECT_EQ(index.find(".zip"), std::string::npos);
  EXPECT_TRUE(index.ends_with(
      "</ul><p class=\"problems\">The archive of all the files could not be made.</p>\n"))
      << index;
  EXPECT_NE(readAll(dir_ / "dszlog").find("F4.BIN"), std::string::npos);
}

// DSZLOG names a device that is always full: that target is reported, the
// others hold every record, and the pass ends as usual.
TEST_F(Faults, ALogTargetOnAFullDeviceIsReportedAndTheOthersWritten) {
  const std::string full = d_.nativePath("/dev/full");
  e2e::childResult r = local("sysop", {"a.txt"}, {"DSZLOG=" + full});
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Err.find("drovlin: "), std::string::npos);
  EXPECT_NE(r.Err.find(full), std::string::npos) << "the failed target is named\n" << r.Err;
  const std::string want =
      "W 12 38400 bps 9999 cps 0 errors 0 1024 A.TXT\r\n"
      "Z 12 38400 bps 9999 cps 0 errors 0 1024 A.TXT\r\n"
      "z 12 38400 bps 9999 cps 0 errors 0 1024 A.TXT\r\n";
  EXPECT_EQ(readAll(dir_ / "dszlog"), want);
  EXPECT_EQ(readAll(dir_ / "DSZ.LOG"), want);
  EXPECT_NE(r.Out.find("Your files are ready on the web"), std::string::npos) << r.Out;
}

std::string lines(const std::string& first, int count, const std::string& stem) {
  std::string s = first;
  for (int i = 0; i < count; ++i) s += stem + std::to_string(i) + ".txt\r\n";
  return s;
}

std::string dropFile(const std::string& handle, const std::string& extra = {}) {
  return "0\r\n0\r\n38400\r\nbbs\r\n1\r\nJane Doe\r\n" + handle + "\r\n100\r\n45\r\n1\r\n1\r\n" +
         extra;
}

// Drop files, control files and arguments full of invalid UTF-8, NUL bytes,
// 1 MB lines and 100,000 lines: each gives a clear error or a correct pass
// that publishes a.txt, within the time a test allows and without a crash.
TEST_F(Faults, HostileInputGivesAClearErrorOrACorrectPass) {
  const std::string mb(kMB, 'x');
  // A Windows command line holds at most 32,767 characters.
  const size_t longArg = d_.isWindowsBuild() ? 30000 : 100000;
  std::vector<std::string> words(d_.isWindowsBuild() ? 5000 : 20001, "a.txt");
  words[0] = "sysop";
  struct hostile {
    const char* name;
    std::string door32;             // DOOR32.SYS in the working directory; empty: -local
    std::string ctl;                // list.ctl, named by "@list.ctl" after the user
    std::vector<std::string> args;  // the user and what follows it
    int exitCode;
    std::string shows;      // on standard output or error
    bool publishes = true;  // a.txt is published
  };
  const std::string bad = "bad\xff\xfe \xc0\xaf \xed\xa0\x80 \xf8\x88\x80\x80\x80";
  const hostile cases[] = {
      {"list with invalid UTF-8",
       "",
       "a.txt\r\n" + bad + "\r\n",
       {"sysop", "@list.ctl"},
       0,
       "Your files are ready"},
      {"list with NUL bytes",
       "",
       std::string("a.txt\r\na.txt\0evil\r\n\0\0\r\n", 23),
       {"sysop", "@list.ctl"},
       0,
       "Your files are ready"},
      {"list with a 1 MB line",
       "",
       "a.txt\r\n" + mb + "\r\n",
       {"sysop", "@list.ctl"},
       0,
       "Your files are ready"},
      {"list of 100,000 lines",
       "",
       lines(lines("a.txt\r\n", 99000, "; comment "), 1000, "missing/"),
       {"sysop", "@list.ctl"},
       0,
       "999.txt: "},
      {"drop file with invalid UTF-8",
       dropFile(bad),
       "a.txt\r\n",
       {"*", "@list.ctl"},
       0,
       "Your files are ready"},
      {"drop file with NUL bytes",
       std::string("0\0", 2) + dropFile("Jane").substr(1),
       "a.txt\r\n",
       {"*", "@list.ctl"},
       1,
       "comm type",
       false},
      {"drop file with a 1 MB handle",
       dropFile(mb),
       "a.txt\r\n",
       {"*", "@list.ctl"},
       0,
       "Your files are ready"},
      {"drop file of 100,000 lines",
       dropFile("Jane", lines("", 100000, "line")),
       "a.txt\r\n",
       {"*", "@list.ctl"},
       0,
       "Your files are ready"},
      {"user of invalid UTF-8", "", "a.txt\r\n", {bad, "@list.ctl"}, 0, "Your files are ready"},
      {"user of 100 KB (30 KB on Windows)",
       "",
       "a.txt\r\n",
       {std::string(longArg, 'u'), "@list.ctl"},
       0,
       "Your files are ready"},
      {"control argument of 20,000 words (5,000 on Windows)", "", "", words, 0, "(none copied)",
       false},
  };
  for (const hostile& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "www" / "webfiles");
    fs::remove(dir_ / "DOOR32.SYS");
    writeFile("list.ctl", c.ctl);
    std::vector<std::string> args;
    if (c.door32.empty()) {
      args = {"-local"};
    } else {
      writeFile("DOOR32.SYS", c.door32);
    }
    args.insert(args.end(), {"bbs.example.com", d_.nativePath(path("www"))});
    args.insert(args.end(), c.args.begin(), c.args.end());
    e2e::childResult r = pass(args);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, c.exitCode) << r.Err.substr(0, 2000);
    EXPECT_NE((r.Out + r.Err).find(c.shows), std::string::npos)
        << r.Out.substr(0, 2000) << r.Err.substr(0, 2000);
    if (c.publishes) {
      std::vector<fs::path> dirs = downloadDirs();
      ASSERT_EQ(dirs.size(), 1u);
      EXPECT_EQ(readAll(dirs[0] / "a.txt"), "first file\r\n");
      EXPECT_LE(dirs[0].parent_path().filename().string().size(), 255u);
    }
  }
}

// A drop file saved with a byte-order mark is read as it is meant: the
// caller's handle names the download directory.
TEST_F(Faults, ADropFileWithAByteOrderMarkIsRead) {
  writeFile("DOOR32.SYS", "\xEF\xBB\xBF" + dropFile("Jane Doe"));
  e2e::childResult r = pass({"bbs.example.com", d_.nativePath(path("www")), "*", "a.txt"});
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_TRUE(fs::is_directory(dir_ / "www" / "webfiles" / "Jane_Doe")) << r.Err;
}

// File names that hold terminal commands reach the caller's screen with each
// control character shown as '?'; names that look like other schemes link to
// the download directory itself.
TEST_F(Faults, NamesCannotCommandTheTerminalOrLeaveThePage) {
  // A missing source puts its name into the Problems list on both builds.
  const std::vector<std::string> controlNames = {"\x1b]0;owned\x07title.txt", "\x1b[2Jerase.txt",
                                                 "\xc2\x9b"
                                                 "31mC1.txt",
                                                 "del\x7f.txt"};
  std::string list = "a.txt\r\n";
  for (const std::string& n : controlNames) list += "\"missing/" + n + "\"\r\n";
  std::vector<std::string> schemes;
  if (!d_.isWindowsBuild()) {  // names with ':' exist on Linux only
    schemes = {"javascript:alert(document.domain)", "http:evil.example"};
    for (const std::string& n : schemes) {
      writeFile(n, "x");
      list += n + "\r\n";
    }
    writeFile("\x1b[2Jshown.txt", "y");
    list += "\x1b[2Jshown.txt\r\n";
  }
  writeFile("list.ctl", list);
  e2e::childResult r = local("sysop", {"@list.ctl"});
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  for (const char* raw : {"\x07", "\x1b]", "\x7f", "\xc2\x9b"})
    EXPECT_EQ(r.Out.find(raw), std::string::npos) << testing::PrintToString(raw);
  // The prologue and the result screen clear the screen; no name does.
  size_t clears = 0;
  for (size_t at = r.Out.find("\x1b[2J"); at != std::string::npos;
       at = r.Out.find("\x1b[2J", at + 1))
    ++clears;
  EXPECT_EQ(clears, 2u);
  EXPECT_NE(r.Out.find("?]0;owned?title.txt"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("?31mC1.txt"), std::string::npos) << r.Out;
  if (d_.isWindowsBuild()) return;
  EXPECT_NE(r.Out.find("    ?[2Jshown.txt"), std::string::npos) << r.Out;
  std::vector<fs::path> dirs = downloadDirs();
  ASSERT_EQ(dirs.size(), 1u);
  const std::string index = readAll(dirs[0] / "index.html");
  EXPECT_NE(index.find("href=\"javascript%3Aalert%28document.domain%29\""), std::string::npos)
      << index;
  EXPECT_NE(index.find("href=\"http%3Aevil.example\""), std::string::npos) << index;
  EXPECT_EQ(index.find("href=\"javascript:"), std::string::npos) << index;
  EXPECT_EQ(index.find("href=\"http:"), std::string::npos) << index;
  for (const std::string& n : schemes) EXPECT_EQ(readAll(dirs[0] / n), "x") << n;
}

// User names and listed files made to climb out: every new entry lies in
// webfiles/<one name>/<16 hex>/, beside the transfer logs in the working
// directory.
TEST_F(Faults, NothingLandsOutsideTheDownloadDirectory) {
  std::vector<std::string> users = {
      "..",          "../..",       "../../outside", "a/../../b",
      "..\\..\\b",   "C:\\Windows", "C:evil",        "\\\\server\\share",
      "name:stream", "CON",         "nul.txt",       "COM1",
      ".",           "...",         "/etc",          "a/b"};
  std::string list = "a.txt\r\n";
  if (!d_.isWindowsBuild()) {  // such names exist on Linux only
    for (const char* n : {"..\\..\\evil.txt", "C:evil.txt", "a:stream.txt", "CON", "..."}) {
      writeFile(std::string("odd/") + n, n);
      list += std::string("\"odd/") + n + "\"\r\n";
    }
  }
  writeFile("list.ctl", list);
  const std::set<std::string> before = tree(dir_);
  const std::regex inside(R"(www/webfiles(/[^/]+(/[0-9a-f]{16}(/[^/]+)?)?)?)");
  for (const std::string& user : users) {
    SCOPED_TRACE(user);
    e2e::childResult r = local(user, {"@list.ctl"});
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out.find("Problems"), std::string::npos) << r.Out;
  }
  for (const std::string& p : tree(dir_)) {
    if (before.contains(p) || p == "www/webfiles" || p == "dszlog" || p == "DSZ.LOG") continue;
    EXPECT_TRUE(std::regex_match(p, inside)) << p;
  }
  EXPECT_EQ(downloadDirs().size(), users.size());
}

// The download directory's name is the output of the kernel's random
// generator, as strace sees the door read it.
TEST_F(Faults, DownloadDirectoryNamesComeFromTheSecureGenerator) {
  if (d_.isWindowsBuild()) GTEST_SKIP() << "strace sees Wine, not the program's calls";
  const std::string trace = path("trace");
  const char* program = std::getenv("DROVLIN_PROGRAM");
  ASSERT_NE(program, nullptr);
  e2e::childJob job;
  job.Argv = {"strace",          "-f",        "-qq",   "-xx",   "-e",
              "trace=getrandom", "-o",        trace,   program, "-local",
              "bbs.example.com", path("www"), "sysop", "a.txt"};
  job.Input = "\x1b";
  job.Cwd = dir();
  // A sanitizer build's leak check cannot run under ptrace; its other checks can.
  const char* asan = std::getenv("ASAN_OPTIONS");
  job.Env = {"DSZLOG=", "dszlog=",
             "ASAN_OPTIONS=" + (asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0"};
  e2e::childResult r = e2e::runChild(job);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  std::vector<fs::path> dirs = downloadDirs();
  ASSERT_EQ(dirs.size(), 1u);
  const std::string hex = dirs[0].filename().string();
  // getrandom("\x01\x23...", 8, 0) = 8, its bytes in the order they were given.
  std::string shown;
  for (size_t i = 0; i < hex.size(); i += 2) shown += "\\x" + hex.substr(i, 2);
  const std::string calls = readAll(trace);
  EXPECT_NE(calls.find("getrandom(\"" + shown + "\", 8, 0) = 8"), std::string::npos) << hex << "\n"
                                                                                     << calls;
}

// A user directory that is a link (made from the Linux side, so that it
// exists for the Windows build too) would publish wherever it points: the
// pass shows the error screen, exits with 1 and publishes nothing.
TEST_F(Faults, AUserDirectoryThatIsALinkPublishesNothing) {
  fs::create_directories(dir_ / "outside");
  fs::create_directories(dir_ / "www/webfiles");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "www/webfiles/sysop");
  e2e::childResult r = local("sysop", {"a.txt"});
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  const std::string why = "user directory " + d_.nativePath(path("www/webfiles/sysop")) +
                          " is a link or not a plain directory";
  EXPECT_NE(r.Out.find(why), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("Your files are ready"), std::string::npos) << r.Out;
  EXPECT_TRUE(tree(dir_ / "outside").empty());
  EXPECT_TRUE(fs::is_symlink(dir_ / "www/webfiles/sysop"));
  EXPECT_FALSE(fs::exists(dir_ / "dszlog"));
}

const std::string kRecordsA =
    "W 12 38400 bps 9999 cps 0 errors 0 1024 A.TXT\r\n"
    "Z 12 38400 bps 9999 cps 0 errors 0 1024 A.TXT\r\n"
    "z 12 38400 bps 9999 cps 0 errors 0 1024 A.TXT\r\n";

// A FIFO with no reader as DSZLOG or as a control file's "Log" line: the
// door never waits for a reader, reports that target and writes the others.
TEST_F(Faults, AFIFOAsALogTargetNeverHoldsThePass) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  const std::string fifo = d_.nativePath(path("fifo"));
  writeFile("list.ctl", "Log " + fifo + "\r\na.txt\r\n");
  const struct {
    const char* name;
    std::vector<std::string> rest;
    std::vector<std::string> env;
  } cases[] = {
      {"DSZLOG", {"a.txt"}, {"DSZLOG=" + fifo}},
      {"a Log line", {"@list.ctl"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "www/webfiles");
    fs::remove(dir_ / "dszlog");
    const auto began = std::chrono::steady_clock::now();
    e2e::childResult r = local("sysop", c.rest, c.env);
    ASSERT_FALSE(r.TimedOut) << "the door hung in the open";
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("Your files are ready on the web"), std::string::npos) << r.Out;
    std::vector<fs::path> dirs = downloadDirs();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(readAll(dirs[0] / "a.txt"), "first file\r\n");
    EXPECT_NE(r.Err.find("drovlin: dszlog " + fifo + ": open " + fifo + ": not a regular file\n"),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(readAll(dir_ / "dszlog"), kRecordsA);
    EXPECT_EQ(readAll(dir_ / "DSZ.LOG"), kRecordsA);
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
  }
}

// A file name holding line feeds and carriage returns cannot forge records:
// each control character is a '?', and the name gives its three lines.
TEST_F(Faults, AFileNameCannotForgeTransferLogRecords) {
  if (d_.isWindowsBuild()) GTEST_SKIP() << "such a name cannot be opened under Wine";
  const std::string name = "x\nW 99999 19200 bps 9999 cps 0 errors 0 1024 EVIL.ZIP\r\nz";
  writeFile(name, "12345");
  e2e::childResult r = local("sysop", {path(name)});
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  const std::string tail =
      " 5 38400 bps 9999 cps 0 errors 0 1024 X?W 99999 19200 BPS 9999 CPS 0 ERRORS 0 1024 "
      "EVIL.ZIP??Z\r\n";
  EXPECT_EQ(readAll(dir_ / "dszlog"), "W" + tail + "Z" + tail + "z" + tail);
}

// A "Log" line naming the control file, a source of the pass or a file in the
// published tree leaves that file as it was; the pass is otherwise correct.
TEST_F(Faults, ALogLineNeverOverwritesWhatThePassReadsOrPublishes) {
  writeFile("www/webfiles/sysop/own.html", "<p>the sysop's page</p>\n");
  const struct {
    const char* name;
    std::string logPath;  // relative to the scratch directory
    std::string reason;
  } cases[] = {
      {"the control file", "list.ctl", "it is the control file of this pass"},
      {"a source", "a.txt", "it is the source of a file this pass published"},
      {"a page in the published tree", "www/webfiles/sysop/own.html",
       "it lies in the published directory " + d_.nativePath(path("www/webfiles"))},
      {"a new file in the published tree", "www/webfiles/log.txt",
       "it lies in the published directory " + d_.nativePath(path("www/webfiles"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = d_.nativePath(path(c.logPath));
    const std::string ctl = "Log " + target + "\r\na.txt\r\n";
    writeFile("list.ctl", ctl);
    e2e::childResult r = local("sysop", {"@" + d_.nativePath(path("list.ctl"))},
                               {"DSZLOG=" + d_.nativePath(path("logs/DSZLOG.TXT"))});
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Err.find("drovlin: dszlog " + target + ": skipped, " + c.reason + "\n"),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(readAll(dir_ / "list.ctl"), ctl);
    EXPECT_EQ(readAll(dir_ / "a.txt"), "first file\r\n");
    EXPECT_EQ(readAll(dir_ / "www/webfiles/sysop/own.html"), "<p>the sysop's page</p>\n");
    EXPECT_FALSE(fs::exists(dir_ / "www/webfiles/log.txt"));
    EXPECT_EQ(readAll(dir_ / "logs/DSZLOG.TXT"), kRecordsA);
    EXPECT_EQ(readAll(dir_ / "dszlog"), kRecordsA);
    EXPECT_NE(r.Out.find("Your files are ready on the web"), std::string::npos) << r.Out;
  }
}

// Windows takes "\\.\Z:\..." for the same file as "\\?\Z:\...": a web root
// and DSZLOG in that form give a whole page and a whole log, and a cleanup
// through such a root removes what has expired.
TEST_F(Faults, DeviceFormPathsAreOrdinaryPaths) {
  if (!d_.isWindowsBuild()) GTEST_SKIP() << "a Windows path form";
  const std::string web = "\\\\.\\" + d_.nativePath(path("www"));
  const std::string log = "\\\\.\\" + d_.nativePath(path("logs/DSZLOG.TXT"));
  // One download directory through the ordinary form, one through the device form.
  ASSERT_EQ(local("sysop", {"a.txt"}).ExitCode, 0);
  e2e::childResult r =
      pass({"-local", "bbs.example.com", web, "sysop", "a.txt"}, {"DSZLOG=" + log});
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out.find("Problems"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Err.find("dszlog " + log + ":"), std::string::npos) << r.Err;
  EXPECT_EQ(readAll(dir_ / "logs/DSZLOG.TXT"), kRecordsA);
  std::vector<fs::path> dirs = downloadDirs();
  ASSERT_EQ(dirs.size(), 2u);
  for (const fs::path& d : dirs) {
    EXPECT_NE(readAll(d / "index.html").find("href=\"a.txt\""), std::string::npos) << d;
    fs::last_write_time(d, fs::file_time_type::clock::now() - std::chrono::hours(30));
  }

  e2e::childResult c = d_.run({"-cleanup", web, "sysop"}, "", dir());
  EXPECT_EQ(c.ExitCode, 0) << c.Err;
  EXPECT_TRUE(c.Err.ends_with("drovlin: cleanup removed 2 directories\n")) << c.Err;
  EXPECT_TRUE(downloadDirs().empty());
}

}  // namespace
