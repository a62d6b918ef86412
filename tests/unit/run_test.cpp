#include "run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>

#include "fakefs.h"
#include "fs.h"
#include "paths.h"
#include "screen.h"
#include "stop.h"
#include "templates.h"
#include "testdir.h"

namespace drovlin {
namespace {

TEST(ProgName, LastElementOfTheProgramPath) {
  const struct {
    std::string path, want;
  } cases[] = {
      {"C:\\DOORS\\drovlin.exe", "drovlin.exe"},
      {"/usr/local/bin/drovlin", "drovlin"},
      {"./drovlin", "drovlin"},
      {"drovlin", "drovlin"},
      {"C:drovlin.exe", "drovlin.exe"},
      {"D:\\doors/mixed\\door.exe", "door.exe"},
      {"C:\\DOORS\\door\\", "door"},
      {"/opt/door//", "door"},
      {"", "drovlin"},
      {".", "drovlin"},
      {"C:\\DOORS\\.", "drovlin"},
      {"C:", "drovlin"},
      {"\\\\", "drovlin"},
  };
  for (const auto& c : cases) EXPECT_EQ(progNameOf(c.path), c.want) << c.path;
}

struct runResult {
  int code;
  std::string err;
  std::string out;
};

runResult runWith(std::vector<std::string> args) {
  std::ostringstream out, err;
  int code = run(args, out, err, systemContext());
  return {code, err.str(), out.str()};
}

TEST(Run, UsageLinesUseTheProgramName) {
  setProgramPath("C:\\DOORS\\drovlin.exe");
  runResult r = runWith({});
  setProgramPath("");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n', r.err.find('\n') + 1) + 1),
            "usage: drovlin.exe [options] <weburl> <webdir> <username> [ctlfile]\n"
            "       drovlin.exe -cleanup <webdir> [username]\n");
  EXPECT_NE(r.err.find("\n  Windows: drovlin.exe https://bbs.example.com C:\\WWW %handle "
                       "@C:\\NODE\\DSZ.CTL\n"),
            std::string::npos);
}

TEST(Run, CommandLinesRefusedBeforeAnyWork) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string errStart;
  } cases[] = {
      {"option after positional is positional",
       {"u", "d", "-local"},
       1,
       "drovlin: DOOR32.SYS not found\n"},
      {"blank address", {"-local", " ", "d", "u"}, 2, "drovlin: web address is required\n"},
      {"cleanup alone", {"-cleanup"}, 2, "usage: drovlin -cleanup <webdir> [username]\n"},
      {"cleanup ignores other options",
       {"-local", "-cleanup", "-ws"},
       2,
       "usage: drovlin -cleanup"},
      {"bad option", {"-x"}, 2, "drovlin: unknown option -x\n"},
      {"bad keep time",
       {"-keep", "1w", "-local", "x", "d", "u"},
       2,
       "drovlin: option -keep takes a time such as 90m, 36h, 7d or 1d12h, from 1 minute to "
       "366 days, not \"1w\"\n"},
      {"empty keep time", {"-keep=", "-cleanup", "d"}, 2, "drovlin: option -keep takes a time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runResult r = runWith(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// -version answers before anything else the command line asks for, but
// after the options are checked.
TEST(Run, VersionOnStandardOutput) {
  const std::string version = std::string("drovlin ") + DROVLIN_VERSION + "\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {"alone", {"-version"}, 0, version, ""},
      {"before a pass's arguments", {"-local", "-version", "x", "d", "u"}, 0, version, ""},
      {"with -cleanup", {"-cleanup", "-version", "d"}, 0, version, ""},
      {"switched off", {"-version=false", "-cleanup"}, 2, "", "usage: drovlin -cleanup"},
      {"bad option after it", {"-version", "-x"}, 2, "", "drovlin: unknown option -x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runResult r = runWith(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(Run, VersionThatCannotBeWrittenIsAFailure) {
  std::ostringstream out, err;
  out.setstate(std::ios::badbit);
  const std::vector<std::string> args = {"-version"};
  EXPECT_EQ(run(args, out, err, systemContext()), 1);
  EXPECT_EQ(err.str(), "drovlin: the version could not be written to standard output\n");
}

// A caller who reads every screen and presses ESC at the first read.
class scriptedCaller final : public session {
 public:
  explicit scriptedCaller(std::string& screen, std::vector<deadlineTime>* deadlines = nullptr)
      : screen_(screen), deadlines_(deadlines) {}
  Error SetWriteDeadline(deadlineTime t) override {
    if (deadlines_) deadlines_->push_back(t);
    return {};
  }
  Error Close() override {
    ++closes;
    return {};
  }
  ioResult Read(std::span<char> buf) override {
    buf[0] = '\x1b';
    return {1, Error()};
  }
  ioResult Write(std::span<const char> data) override {
    screen_.append(data.data(), data.size());
    return {data.size(), Error()};
  }
  int closes = 0;

 private:
  std::string& screen_;
  std::vector<deadlineTime>* deadlines_;
};

class Pass : public testing::TempDirTest {
 protected:
  // Runs a -local pass over one file with the free space given.
  runResult pass(std::int64_t freeBytes) {
    fs_.FreeBytes = freeBytes;
    passContext ctx = context();
    ctx.OpenSession = [this](sessionMode mode, const std::optional<DropFile>& drop)
        -> std::expected<std::unique_ptr<session>, Error> {
      EXPECT_EQ(mode, sessionMode::console);
      EXPECT_FALSE(drop.has_value());
      return std::make_unique<scriptedCaller>(screen);
    };
    const testing::workingDirScope cwd(dir_);
    const std::vector<std::string> args = {"-local", "bbs.example.com", www(), "Bob Smith",
                                           writeFile("src/a.txt", "hello")};
    std::ostringstream out, err;
    const int code = run(args, out, err, ctx);
    const std::vector<std::string> asked = fs_.callsOf({"diskFree"});
    askedFree = asked.empty() ? "" : asked.back().substr(std::string_view("diskFree ").size());
    return {code, err.str(), out.str()};
  }

  // The process's working directory without its variables, so that the
  // transfer log goes to the scratch directory whatever DSZLOG says here.
  struct noVariables final : environment {
    std::optional<std::string> getEnv(std::string_view) const override { return std::nullopt; }
    std::expected<std::string, Error> workingDir() const override {
      return systemEnvironment().workingDir();
    }
  };

  // The context with a caller on the console who reads every screen.
  passContext callerContext() {
    passContext ctx = context();
    ctx.OpenSession =
        [this](sessionMode,
               const std::optional<DropFile>&) -> std::expected<std::unique_ptr<session>, Error> {
      return std::make_unique<scriptedCaller>(screen);
    };
    return ctx;
  }

  // The system's context with that file system and environment.
  // The fake file system's pattern for the files named `name`.
  static std::string named(const std::string& name) {
    return "*" + std::string(1, paths::separator(paths::nativeRules())) + name;
  }
  // The disk is full for the files named `name`.
  void fullDisk(const std::string& name) {
    fs_.fail("write", named(name), [](std::string_view p) {
      return Error::sys(28, "no space left on device").wrap("write " + std::string(p));
    });
  }
  passContext context() {
    passContext ctx = systemContext();
    return passContext{fs_, env_, ctx.Now, ctx.HexName, ctx.OpenSession};
  }

  // The real system, but for the free space, which the test says.
  testing::memoryFS fs_{systemFileSystem()};
  // The disk itself, for what a test looks at after the pass: fs_ would
  // write those calls down.
  static fileSystem& disk() { return systemFileSystem(); }
  noVariables env_;
  std::string www() const { return path("www"); }
  std::string userDir() const { return paths::join({www(), "webfiles", "Bob_Smith"}); }

  std::string screen;
  std::string askedFree;
};

// A caller whose client or terminal stops reading cannot hold the node:
// each screen written gets the pass's bound as its deadline, the caller's
// time left or -wait, the shorter.
TEST_F(Pass, ScreenWritesTakeTheCallersTimeLeftOrTheWait) {
  using std::chrono::minutes, std::chrono::seconds;
  const std::string drop =
      writeFile("node/DOOR32.SYS", "2\n5\n38400\nBBS\n1\nBob Smith\nbob\n10\n7\n1\n1\n");
  writeFile("node/DSZ.CTL", writeFile("src/a.txt", "hello") + "\n");
  const struct {
    const char* name;
    std::vector<std::string> options;
    sessionMode mode;
    std::chrono::nanoseconds bound;
  } cases[] = {
      {"the time left on a connection", {"-door32", drop}, sessionMode::socket, minutes(7)},
      {"-wait shorter than the time left",
       {"-door32", drop, "-wait", "2m"},
       sessionMode::socket,
       minutes(2)},
      {"-wait on the console",
       {"-local", "-door32", drop, "-wait", "90s"},
       sessionMode::console,
       seconds(90)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<deadlineTime> deadlines;
    passContext ctx = context();
    ctx.OpenSession =
        [&](sessionMode mode,
            const std::optional<DropFile>&) -> std::expected<std::unique_ptr<session>, Error> {
      EXPECT_EQ(mode, c.mode);
      return std::make_unique<scriptedCaller>(screen, &deadlines);
    };
    const testing::workingDirScope cwd(dir_);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"bbs.example.com", www(), "*", "@" + path("node/DSZ.CTL")});
    std::ostringstream out, err;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(run(args, out, err, ctx), 0) << err.str();
    const auto after = std::chrono::steady_clock::now();
    ASSERT_EQ(deadlines.size(), 2u);  // the prologue and the result screen
    for (deadlineTime t : deadlines) {
      EXPECT_GE(t, before + c.bound);
      EXPECT_LE(t, after + c.bound);
    }
  }
}

// Asked to end while it copies (a SIGTERM from the BBS, whose handler notes
// it as the hook does here when the first file is begun), the pass stops the
// copy, takes the download back, writes no transfer log and no result screen,
// and ends with 1 (main then ends the program by the signal).
TEST_F(Pass, AskedToEndDuringTheCopyTakesTheDownloadBack) {
  if (paths::nativeRules() == paths::Rules::windows)
    GTEST_SKIP() << "only a POSIX program is asked to end by a signal";
  // The pass runs in a process of its own, so that the request it notes
  // stays there; that process checks what the pass left.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto passAskedToEnd = [this] {
    std::string list;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
      list += writeFile(std::string("src/") + name, "hello") + "\n";
    writeFile("list.ctl", list);
    fs_.FreeBytes = std::int64_t{20} << 30;
    fs_.BeforeCall = [](std::string_view op, std::string_view p) {
      if (op == "createExclusive" && p.ends_with("a.txt")) (void)deferStop(SIGTERM);
    };
    const testing::workingDirScope cwd(dir_);
    const std::vector<std::string> args = {"-local", "bbs.example.com", www(), "Bob Smith",
                                           "@" + path("list.ctl")};
    std::ostringstream out;
    const int code = run(args, out, std::cerr, callerContext());
    auto left = disk().listDir(userDir());
    if (!left || !left->empty()) std::cerr << "the download stays\n";
    if (disk().pathKind(path("dszlog"), followLinks::no) != fileKind::missing)
      std::cerr << "a transfer log\n";
    if (screen != screenPrologue) std::cerr << "a screen after the prologue\n";
    std::exit(code);
  };
  EXPECT_EXIT(passAskedToEnd(), ::testing::ExitedWithCode(1),
              "drovlin: asked to end by signal " + std::to_string(SIGTERM) +
                  ": the download was taken back\n$");
}

TEST_F(Pass, TooLittleFreeSpaceShowsTheErrorAndRemovesTheNewDirectory) {
  const runResult r = pass((std::int64_t{20} << 30) - 1);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(screen, std::string(screenPrologue) +
                        errorScreen("destination drive has 20.0 GB free; 20 GB is required"));
  EXPECT_EQ(r.err, "drovlin: waiting for ESC\n");
  EXPECT_EQ(paths::dir(askedFree), userDir());
  EXPECT_EQ(disk().pathKind(userDir(), followLinks::no), fileKind::directory);
  auto left = disk().listDir(userDir());
  ASSERT_TRUE(left) << left.error().text();
  EXPECT_TRUE(left->empty()) << left->front().Name;
  EXPECT_EQ(disk().pathKind(path("dszlog"), followLinks::no), fileKind::missing);
}

// The disk fills up while the index page is written: the page is a problem on
// the result screen, which still lists the file, and the pass goes on.
TEST_F(Pass, ADiskFullAtTheIndexPageIsAProblem) {
  fullDisk("index.html");
  const runResult r = pass(std::int64_t{20} << 30);
  EXPECT_EQ(r.code, 0) << r.err;
  auto dirs = disk().listDir(userDir());
  ASSERT_TRUE(dirs && dirs->size() == 1u);
  const std::string dl = paths::join({userDir(), dirs->front().Name});
  const std::string url = "https://bbs.example.com/webfiles/Bob_Smith/" + dirs->front().Name + "/";
  const std::string problem =
      "write " + paths::join({dl, "index.html"}) + ": no space left on device";
  const std::vector<CopiedFile> copied = {{path("src/a.txt"), "a.txt", 5}};
  const std::vector<Error> problems = {Error::msg(problem)};
  EXPECT_EQ(
      screen,
      std::string(screenPrologue) +
          renderScreen({.User = "Bob_Smith", .URL = url, .Copied = copied, .Problems = problems}));
  EXPECT_EQ(disk().readFile(path("dszlog")).value_or("").substr(0, 2), "W ")
      << "the log is written";
}

// The disk fills up at the checksum file: a problem on the screen, and the
// file is still published, listed and logged.
TEST_F(Pass, ADiskFullAtTheChecksumFileIsAProblem) {
  fullDisk("SHA256SUMS");
  const std::string ctl = writeFile("list.ctl", writeFile("src/a.txt", "one") + "\n");
  passContext ctx = callerContext();
  const testing::workingDirScope cwd(dir_);
  std::ostringstream out, err;
  EXPECT_EQ(
      run({{"-sha256", "-local", "bbs.example.com", www(), "Bob Smith", "@" + ctl}}, out, err, ctx),
      0)
      << err.str();
  auto dirs = disk().listDir(userDir());
  ASSERT_TRUE(dirs && dirs->size() == 1u);
  const std::string dl = paths::join({userDir(), dirs->front().Name});
  const std::string url = "https://bbs.example.com/webfiles/Bob_Smith/" + dirs->front().Name + "/";
  const std::vector<CopiedFile> copied = {{path("src/a.txt"), "a.txt", 3}};
  const std::vector<Error> problems = {
      Error::msg("write " + paths::join({dl, "SHA256SUMS"}) + ": no space left on device")};
  EXPECT_EQ(
      screen,
      std::string(screenPrologue) +
          renderScreen({.User = "Bob_Smith", .URL = url, .Copied = copied, .Problems = problems}));
  const std::string page = disk().readFile(paths::join({dl, "index.html"})).value_or("");
  EXPECT_NE(page.find("a.txt"), std::string::npos);
  EXPECT_EQ(page.find("SHA-256"), std::string::npos);
  EXPECT_NE(disk().readFile(path("dszlog")).value_or("").find("A.TXT"), std::string::npos);
}

// The create of one copy is refused: that file is a problem, the files
// around it are published, listed, logged and shown.
TEST_F(Pass, ACreateRefusedDuringTheCopyIsAProblem) {
  fs_.fail("createExclusive", named("b.txt"), [](std::string_view p) {
    return Error::sys(13, "permission denied").wrap("open " + std::string(p));
  });
  const std::string ctl =
      writeFile("list.ctl", writeFile("src/a.txt", "one") + "\n" + writeFile("src/b.txt", "two") +
                                "\n" + writeFile("src/c.txt", "three") + "\n");
  passContext ctx = callerContext();
  const testing::workingDirScope cwd(dir_);
  std::ostringstream out, err;
  EXPECT_EQ(run({{"-local", "bbs.example.com", www(), "Bob Smith", "@" + ctl}}, out, err, ctx), 0)
      << err.str();
  auto dirs = disk().listDir(userDir());
  ASSERT_TRUE(dirs && dirs->size() == 1u);
  const std::string dl = paths::join({userDir(), dirs->front().Name});
  const std::string url = "https://bbs.example.com/webfiles/Bob_Smith/" + dirs->front().Name + "/";
  const std::vector<CopiedFile> copied = {{path("src/a.txt"), "a.txt", 3},
                                          {path("src/c.txt"), "c.txt", 5}};
  const std::vector<Error> problems = {Error::msg(paths::clean(path("src/b.txt")) + ": open " +
                                                  paths::join({dl, "b.txt"}) +
                                                  ": permission denied")};
  EXPECT_EQ(
      screen,
      std::string(screenPrologue) +
          renderScreen({.User = "Bob_Smith", .URL = url, .Copied = copied, .Problems = problems}));
  auto names = disk().listDir(dl);
  ASSERT_TRUE(names) << names.error().text();
  std::vector<std::string> published;
  for (const dirEntry& e : *names) published.push_back(e.Name);
  EXPECT_EQ(published, (std::vector<std::string>{"a.txt", "c.txt", "index.html"}));
  const std::string page = disk().readFile(paths::join({dl, "index.html"})).value_or("");
  EXPECT_NE(page.find("c.txt"), std::string::npos);
  EXPECT_EQ(page.find("b.txt"), std::string::npos);
  EXPECT_EQ(disk().readFile(path("dszlog")).value_or("").find("B.TXT"), std::string::npos);
  EXPECT_NE(disk().readFile(path("dszlog")).value_or("").find("C.TXT"), std::string::npos);
}

// With -keep at a fixed clock the built-in screen says when the files
// expire; a screen template that is missing gives that built-in screen and
// one line on standard error; a page template is filled in.
TEST_F(Pass, TemplatesAndTheExpiryAtAFixedClock) {
  using namespace std::chrono;
  const std::string page = writeFile("page.html", "<p>@USER@ @COUNT@ @KEEP@ @EXPIRES@</p>\n");
  const std::string missing = path("gone.ans");
  passContext ctx = context();
  ctx.Now = [] { return sys_days{2026y / 12 / 31} + 23h + 30min + 10s; };
  ctx.OpenSession =
      [this](sessionMode,
             const std::optional<DropFile>&) -> std::expected<std::unique_ptr<session>, Error> {
    return std::make_unique<scriptedCaller>(screen);
  };
  const testing::workingDirScope cwd(dir_);
  std::ostringstream out, err;
  EXPECT_EQ(run({{"-keep", "1h", "-screen", missing, "-page", page, "-title", "Cool BBS", "-local",
                  "bbs.example.com", www(), "Bob Smith", writeFile("src/a.txt", "hello")}},
                out, err, ctx),
            0)
      << err.str();
  auto dirs = disk().listDir(userDir());
  ASSERT_TRUE(dirs && dirs->size() == 1u);
  const std::string dl = paths::join({userDir(), dirs->front().Name});
  const std::string url = "https://bbs.example.com/webfiles/Bob_Smith/" + dirs->front().Name + "/";
  const std::vector<CopiedFile> copied = {{path("src/a.txt"), "a.txt", 5}};
  EXPECT_EQ(screen,
            prologueScreen("Cool BBS") + renderScreen(passLook{.User = "Bob_Smith",
                                                               .URL = url,
                                                               .Title = "Cool BBS",
                                                               .Expires = "2027-01-01 00:30 UTC",
                                                               .ShowExpiry = true,
                                                               .Copied = copied}));
  auto gone = readTemplate(missing, systemFileSystem());
  ASSERT_FALSE(gone);
  EXPECT_NE(err.str().find("drovlin: screen template " + missing + ": " + gone.error().text() +
                           "; the built-in screen is shown\n"),
            std::string::npos)
      << err.str();
  EXPECT_EQ(disk().readFile(paths::join({dl, "index.html"})).value_or(""),
            "<p>Bob_Smith 1 1 hour 2027-01-01 00:30 UTC</p>\n");
}

// Neither the file nor the page could be published: there is no address to
// give, so the caller sees the error screen and nothing is credited.
TEST_F(Pass, NothingPublishedShowsTheErrorAndNoAddress) {
  fs_.fail("createExclusive", named("a.txt"), [](std::string_view p) {
    return Error::sys(13, "permission denied").wrap("open " + std::string(p));
  });
  fullDisk("index.html");
  const runResult r = pass(std::int64_t{20} << 30);
  EXPECT_EQ(r.code, 1);
  auto dirs = disk().listDir(userDir());
  ASSERT_TRUE(dirs && dirs->size() == 1u);
  const std::string dl = paths::join({userDir(), dirs->front().Name});
  const std::string why = "nothing could be published: " + paths::clean(path("src/a.txt")) +
                          ": open " + paths::join({dl, "a.txt"}) + ": permission denied";
  EXPECT_EQ(screen, std::string(screenPrologue) + errorScreen(why));
  EXPECT_EQ(r.err, "drovlin: " + dl + ": " + why + "\ndrovlin: waiting for ESC\n");
  for (const char* log : {"dszlog", "DSZ.LOG"})
    EXPECT_EQ(disk().pathKind(path(log), followLinks::no), fileKind::missing) << log;
}

// A store's root the rules refuse ends the pass on the error screen, as
// other faults of the configuration do, and on standard error.
TEST_F(Pass, ARefusedStoreRootShowsTheErrorScreen) {
  const struct {
    std::string root, why;
  } rows[] = {
      {"s3://files//door", "web root \"s3://files//door\": the prefix has an empty segment"},
      {"s3://Files/door",
       "web root \"s3://Files/door\": a bucket name holds only lower-case letters, digits, '.' "
       "and '-'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.root);
    screen.clear();
    passContext ctx = callerContext();
    const testing::workingDirScope cwd(dir_);
    std::ostringstream out, err;
    EXPECT_EQ(run({{"-local", "bbs.example.com", row.root, "Bob", writeFile("src/a.txt", "x")}},
                  out, err, ctx),
              1);
    EXPECT_EQ(screen, std::string(screenPrologue) + errorScreen(row.why));
    EXPECT_EQ(err.str(), "drovlin: " + row.why + "\ndrovlin: waiting for ESC\n");
  }
}

// A web root that reads like a mistyped store is published to as the local
// directory it names, with one line on standard error first.
TEST_F(Pass, AMistypedStoreIsALocalDirectoryWithAWarning) {
  passContext ctx = callerContext();
  const testing::workingDirScope cwd(dir_);
  std::ostringstream out, err;
  const int code =
      run({{"-local", "bbs.example.com", "S3:/files", "Bob", writeFile("src/a.txt", "x")}}, out,
          err, ctx);
  EXPECT_TRUE(
      err.str().starts_with("drovlin: web root \"S3:/files\" is a local directory: an "
                            "object store is written s3://BUCKET\n"))
      << err.str();
  if (paths::nativeRules() == paths::Rules::windows) return;  // no ':' in a Windows name
  EXPECT_EQ(code, 0) << err.str();
  EXPECT_EQ(disk().pathKind(path("S3:/files/webfiles/Bob"), followLinks::no), fileKind::directory);
}

TEST_F(Pass, EnoughFreeSpacePublishes) {
  const runResult r = pass(std::int64_t{20} << 30);
  EXPECT_EQ(r.code, 0) << r.err;
  auto dirs = disk().listDir(userDir());
  ASSERT_TRUE(dirs) << dirs.error().text();
  ASSERT_EQ(dirs->size(), 1u);
  const std::string dl = paths::join({userDir(), dirs->front().Name});
  EXPECT_EQ(askedFree, dl);
  const std::string url = "https://bbs.example.com/webfiles/Bob_Smith/" + dirs->front().Name + "/";
  EXPECT_EQ(r.err,
            "drovlin: wrote 3 DSZ log line(s) to dszlog\n"
            "drovlin: wrote 3 DSZ log line(s) to DSZ.LOG\n"
            "drovlin: " +
                dl + " -> " + url + "\ndrovlin: waiting for ESC\n");
  for (const char* log : {"dszlog", "DSZ.LOG"}) {
    EXPECT_EQ(disk().readFile(path(log)).value_or(""),
              "W 5 38400 bps 9999 cps 0 errors 0 1024 A.TXT\r\n"
              "Z 5 38400 bps 9999 cps 0 errors 0 1024 A.TXT\r\n"
              "z 5 38400 bps 9999 cps 0 errors 0 1024 A.TXT\r\n")
        << log;
  }
  EXPECT_EQ(disk().readFile(paths::join({dl, "a.txt"})).value_or(""), "hello");
  EXPECT_EQ(disk().pathKind(paths::join({dl, "index.html"}), followLinks::no), fileKind::file);
  EXPECT_NE(screen.find(url), std::string::npos);
}

}  // namespace
}  // namespace drovlin
