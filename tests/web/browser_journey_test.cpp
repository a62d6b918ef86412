// A web-terminal caller's whole journey: a page with xterm.js, served by
// nginx, connects over WebSocket to the test BBS node, which completes the
// upgrade and starts the door with -ws. Chromium, driven by Playwright
// (tests/web/browser.mjs), reads the public address from the terminal, opens
// the index page that nginx serves from the web root, downloads every file
// through its links and presses ESC in the terminal. A BBS that publishes to
// an object store takes the same journey with s3rver, started by the test,
// as the store that also serves the page. The same harness opens an index
// page of hostile file names and clicks every link, and shows the sysop's
// own screen and page from the example templates in docs/templates: the
// page is checked with axe-core on a phone and a desktop window in the light
// and the dark colour scheme, as is the built-in page (reported only).
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "door.h"
#include "journey.h"
#include "source_dir.h"
#include "terminal_picture.h"
#include "testdir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using drovlin::testing::readAll;

// nginx on a loopback port of its own, serving `root`, with its
// configuration, logs and temporary files in `dir`.
class webServer {
 public:
  /// False (with nginx's log in `why`) when nginx did not come up.
  bool start(const fs::path& dir, const fs::path& root, std::string& why) {
    fs::create_directories(dir / "tmp");
    // Workers run as the test's own user, so they read what the test made.
    const passwd* pw = ::getpwuid(::geteuid());
    const group* gr = ::getgrgid(::getegid());
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = journey::freeLoopbackPort();
      const std::string d = dir.string();
      std::ofstream(dir / "nginx.conf")
          << "daemon off;\n"
          << "worker_processes 1;\n"
          << (pw && gr ? "user " + std::string(pw->pw_name) + " " + gr->gr_name + ";\n" : "")
          << "pid " << d << "/nginx.pid;\n"
          << "error_log " << d << "/error.log;\n"
          << "events { worker_connections 64; }\n"
          << "http {\n"
          << "  include /etc/nginx/mime.types;\n"
          << "  default_type application/octet-stream;\n"
          << "  access_log " << d << "/access.log;\n"
          << "  client_body_temp_path " << d << "/tmp/body;\n"
          << "  proxy_temp_path " << d << "/tmp/proxy;\n"
          << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n"
          << "  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
          << "  scgi_temp_path " << d << "/tmp/scgi;\n"
          << "  server {\n"
          << "    listen 127.0.0.1:" << port_ << ";\n"
          << "    root " << root.string() << ";\n"
          << "    location ^~ /webfiles/ {\n"
          << "      index index.html;\n"
          << "      autoindex off;\n"
          << "      add_header X-Content-Type-Options nosniff;\n"
          << "    }\n"
          << "    location /terminal/ { index terminal.html; }\n"
          << "    location = /server-of-the-test { return 200 \"" << d << "\"; }\n"
          << "  }\n"
          << "}\n";
      const std::string log = (dir / "nginx.out").string();
      if (!nginx_.start(
              {"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"}, log))
        break;
      // Ours answers with its own directory: another server that holds the
      // port while ours is still trying to bind it does not.
      const auto ours = [&] {
        return journey::httpGet(port_, "/server-of-the-test").ends_with("\r\n\r\n" + d);
      };
      if (journey::pollUntil([&] { return ours() || !nginx_.running(); }, 60s) &&
          nginx_.running() && ours())
        return true;
      nginx_.stop();
      why = readAll(log) + readAll(d + "/error.log");
    }
    return false;
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  journey::backgroundProcess nginx_;
  int port_ = 0;
};

// The tab-separated lines of browser.mjs: fields of the lines that begin
// with `kind`.
std::vector<std::vector<std::string>> fields(const std::string& out, const std::string& kind) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream l(line);
    for (std::string piece; std::getline(l, piece, '\t');) f.push_back(piece);
    if (!f.empty() && f[0] == kind) rows.emplace_back(f.begin() + 1, f.end());
  }
  return rows;
}

std::string field(const std::string& out, const std::string& kind) {
  auto rows = fields(out, kind);
  return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

// The browser's whole run; the node of a web-terminal call outlives it, so
// that a journey that takes long on a busy machine ends with the browser's
// own account of where it stood.
constexpr auto kBrowserLimit = 600s;

e2e::childResult runBrowser(const std::string& scenario, const std::string& url,
                            const std::string& outDir, const std::vector<std::string>& more = {}) {
  e2e::childJob job;
  job.Argv = {"node", drovlin::testing::sourceDir() + "/tests/web/browser.mjs", scenario, url,
              outDir};
  job.Argv.insert(job.Argv.end(), more.begin(), more.end());
  job.Timeout = kBrowserLimit;
  return e2e::runChild(job);
}

// The names of the entries of `dir` (none when it cannot be listed).
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  return names;
}

// `t` as the door writes a time: "YYYY-MM-DD HH:MM", in UTC.
std::string utcMinute(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

// A file the caller downloads: its name, its bytes and its size as the
// screen shows it.
struct sourceFile {
  std::string name;
  std::string content;
  std::string size;
};

const std::vector<sourceFile> kTwoFiles = {
    {"readme.txt", "hello\r\n", "7 bytes"},
    {"my notes.txt", "a name with a blank\n", "20 bytes"},
};

// The example templates, for the sysop's own look.
std::string exampleTemplate(const e2e::door& d, const std::string& name) {
  return d.nativePath(drovlin::testing::sourceDir() + "/docs/templates/" + name);
}

// The views of a page that browser.mjs's "look" takes: the window and the
// colour scheme the browser prefers.
const std::vector<std::string> kPhoneAndDesktop = {"390x844-light", "390x844-dark",
                                                   "1280x800-light", "1280x800-dark"};

// What browser.mjs's "look" reported, one line of a person's words each:
// axe-core's run, its findings and the page's width in each view.
void printLook(const std::string& page, const std::string& out) {
  for (const auto& a : fields(out, "axe"))
    if (a.size() == 5)
      std::cout << page << ", " << a[0] << ": axe-core " << a[1] << ", " << a[2]
                << " rules passed, " << a[3] << " violated, " << a[4] << " to review\n";
  for (const char* kind : {"violation", "review"})
    for (const auto& v : fields(out, kind))
      if (v.size() == 7)
        std::cout << page << ", " << v[0] << ": " << kind << " " << v[1] << " (" << v[2] << "), "
                  << v[3] << " element(s): " << v[4] << "\n    at: " << v[5] << "\n    " << v[6]
                  << "\n";
  for (const auto& l : fields(out, "layout"))
    if (l.size() == 5)
      std::cout << page << ", " << l[0] << ": " << l[1] << " px wide in a " << l[2]
                << " px window, text " << l[4] << " on " << l[3] << "\n";
  std::cout << std::flush;
}

class BrowserJourney : public drovlin::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir_ / "www");
    fs::create_directories(dir_ / "node");
    fs::create_directories(dir_ / "browser");
    std::string why;
    ASSERT_TRUE(web_.start(dir_ / "nginx", dir_ / "www", why)) << "nginx did not start:\n" << why;
  }

  // Where a pass publishes: the door's weburl and web root, the directory on
  // this machine that holds the download directories' `webfiles` (the web
  // root, or the store's data under its prefix), the page's name that the
  // address ends in, what the door's environment adds, and Jane Doe's
  // download directory of a name as the door's line for the sysop gives it.
  struct site {
    std::string webUrl;
    std::string webRoot;
    fs::path local;
    std::string page;  // empty when the server serves a directory's index.html
    std::vector<std::string> env;
    std::function<std::string(const std::string& hexName)> logged;
  };

  // The web root on disk that nginx serves.
  site disk() const {
    return {web_.origin(),
            d_.nativePath(path("www")),
            dir_ / "www",
            "",
            {},
            [this](const std::string& hexName) {
              return d_.nativePath(path("www/webfiles/Jane_Doe/" + hexName));
            }};
  }

  // What a web-terminal caller's journey left.
  struct webCall {
    e2e::childResult browser;
    e2e::childResult bbs;  // the node's output, the door's included
    std::string hexName;   // the download directory's name
    std::string url;       // its public address
  };

  // The web-terminal caller Jane Doe calls the test node, which runs the door
  // with -ws and `options` for the files of node/DSZ.CTL, publishing to
  // `to`; the browser's journey runs until the terminal shows `lastText`.
  void callFromTheWebTerminal(const site& to, const std::vector<std::string>& options,
                              const std::string& lastText, webCall& call) {
    // The BBS's web terminal page, beside the downloads in the web root.
    const fs::path xterm = drovlin::testing::sourceDir() + "/tests/web/node_modules/@xterm/xterm";
    fs::create_directories(dir_ / "www" / "terminal");
    fs::copy_file(drovlin::testing::sourceDir() + "/tests/web/terminal.html",
                  dir_ / "www/terminal/terminal.html");
    fs::copy_file(xterm / "lib/xterm.js", dir_ / "www/terminal/xterm.js");
    fs::copy_file(xterm / "css/xterm.css", dir_ / "www/terminal/xterm.css");

    const std::string portFile = path("port");
    std::vector<std::string> argv = {"--port-file",      d_.nativePath(portFile),
                                     "--node-dir",       d_.nativePath(path("node")),
                                     "--handle-name",    "Jane Doe",
                                     "--websocket",      "--",
                                     d_.nativeProgram(), "-ws"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {to.webUrl, to.webRoot, "*"});
    auto node = std::async(std::launch::async, [this, argv, env = to.env] {
      return d_.runNode(argv, kBrowserLimit + 60s, env);
    });
    const int port = journey::waitForPort(portFile, 120s);
    ASSERT_GT(port, 0) << "the node wrote no port";

    call.browser = runBrowser("journey", web_.origin() + "/terminal/?port=" + std::to_string(port),
                              path("browser"), {lastText});
    call.bbs = node.get();
    ASSERT_EQ(call.browser.ExitCode, 0) << call.browser.Err << call.browser.Out << "\nthe node:\n"
                                        << call.bbs.Err;
    const std::vector<std::string> dirs = entries(to.local / "webfiles" / "Jane_Doe");
    ASSERT_EQ(dirs.size(), 1u);
    call.hexName = dirs[0];
    call.url = to.webUrl + "/webfiles/Jane_Doe/" + call.hexName + "/" + to.page;
    std::cout << "the address on the web terminal: " << field(call.browser.Out, "address") << "\n"
              << std::flush;
  }

  // The browser found `files` linked on the page, in order, and downloaded
  // each through its link, the same as its source.
  void expectDownloads(const webCall& call, const std::vector<sourceFile>& files) {
    auto links = fields(call.browser.Out, "link");
    ASSERT_EQ(links.size(), files.size()) << call.browser.Out;
    for (size_t i = 0; i < links.size(); ++i) {
      SCOPED_TRACE(files[i].name);
      ASSERT_EQ(links[i].size(), 5u) << call.browser.Out;
      EXPECT_EQ(links[i][1], files[i].name);  // the link's text
      EXPECT_EQ(links[i][2], files[i].name);  // the name the browser saves it under
      EXPECT_EQ(links[i][4], "ok");
      const std::string saved = readAll(path("browser/download-" + std::to_string(i)));
      EXPECT_TRUE(saved == files[i].content)
          << "downloaded " << saved.size() << " bytes, the source has " << files[i].content.size();
      std::cout << "download " << links[i][3] << ": " << saved.size() << " bytes, "
                << (saved == files[i].content ? "identical to" : "DIFFERENT from")
                << " the source\n";
    }
    EXPECT_EQ(fields(call.browser.Out, "dialog").size(), 0u) << call.browser.Out;
  }

  // Jane Doe's whole journey for `files`, published to `to`: the terminal
  // shows the result screen as the door drew it, the page at the address
  // she read gives every file through its link, and ESC ends the door. The
  // screenshots are kept with their names after `shots`.
  void downloadEveryFile(const site& to, const std::vector<sourceFile>& files,
                         const std::string& shots) {
    std::vector<e2e::shownFile> shown;
    for (const auto& f : files) shown.push_back({f.name, f.size});
    writeNodeList(files);
    webCall call;
    ASSERT_NO_FATAL_FAILURE(callFromTheWebTerminal(to, {}, "finished downloading.", call));

    // The terminal shows the result screen as the door drew it.
    const std::vector<std::string> want =
        journey::visibleLines(e2e::resultScreen("Jane_Doe", call.url, shown, {}));
    const std::string screen = readAll(path("browser/screen.txt"));
    std::vector<std::string> got = journey::trimmedLines(screen);
    got.resize(want.size());
    EXPECT_EQ(got, want) << screen;
    std::cout << "the web terminal's screen:\n" << screen << "\n" << std::flush;

    // The index page at the address the caller read, and every file through its link.
    const std::string& out = call.browser.Out;
    EXPECT_EQ(field(out, "address"), call.url);
    EXPECT_EQ(field(out, "status"), "200");
    EXPECT_EQ(field(out, "title"), "MVX BBS Downloads");
    EXPECT_EQ(field(out, "heading"), "Downloads for Jane_Doe");
    expectDownloads(call, files);

    // ESC in the terminal ends the door; the node's line follows on the terminal.
    const e2e::childResult& bbs = call.bbs;
    const std::string after = readAll(path("browser/after.txt"));
    EXPECT_NE(after.find("finished downloading.\n\nback at the BBS"), std::string::npos) << after;
    EXPECT_EQ(bbs.Out, "door exit code: 0\n") << bbs.Err;
    EXPECT_EQ(bbs.ExitCode, 0) << bbs.Err;
    EXPECT_NE(bbs.Err.find("drovlin: " + to.logged(call.hexName) + " -> " + call.url +
                           "\ndrovlin: waiting for ESC\n"),
              std::string::npos)
        << bbs.Err;
    EXPECT_EQ(bbs.Err.find("wait for ESC:"), std::string::npos) << bbs.Err;

    keepScreenshot("terminal.png", shots + "terminal");
    keepScreenshot("index.png", shots + "index");
  }

  // The browser downloaded, through the page's links, the archive, `files`
  // and the checksum file of a pass with -zip -sha256, into one folder as a
  // caller does, the checksum file saved as `sumsSavedAs`: sha256sum checks
  // every download there, and the archive unpacks to the sources, as each
  // file is its source.
  void expectArchiveAndChecksums(const webCall& call, const std::vector<sourceFile>& files,
                                 const std::string& sumsSavedAs) {
    const auto links = fields(call.browser.Out, "link");
    ASSERT_EQ(links.size(), files.size() + 2) << call.browser.Out;
    const fs::path folder = dir_ / "downloads";
    fs::create_directories(folder);
    for (size_t i = 0; i < links.size(); ++i) {
      ASSERT_EQ(links[i].size(), 5u) << call.browser.Out;
      EXPECT_EQ(links[i][4], "ok") << links[i][2];
      fs::copy_file(path("browser/download-" + std::to_string(i)), folder / links[i][2]);
    }
    const std::string archive = "download-" + call.hexName.substr(0, 8) + ".zip";
    EXPECT_EQ(links.front()[2], archive);
    EXPECT_TRUE(links.back()[3].ends_with("/SHA256SUMS")) << links.back()[3];
    EXPECT_EQ(links.back()[2], sumsSavedAs);

    const std::string check =
        "cd '" + folder.string() + "' && sha256sum -c --strict '" + sumsSavedAs + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << readAll((folder / sumsSavedAs).string());
    const fs::path unpacked = dir_ / "unpacked";
    const std::string unzip =
        "unzip -q '" + (folder / archive).string() + "' -d '" + unpacked.string() + "'";
    ASSERT_EQ(std::system(unzip.c_str()), 0);
    for (const sourceFile& f : files) {
      EXPECT_TRUE(readAll((unpacked / f.name).string()) == f.content) << f.name;
      EXPECT_TRUE(readAll((folder / f.name).string()) == f.content) << f.name;
    }
    std::cout << "downloaded through the page: ";
    for (const auto& l : links) std::cout << l[2] << " ";
    std::cout << "\n" << std::flush;
  }

  // node/DSZ.CTL listing `files` (written to the scratch directory) and then
  // the names in `missing`, which the node directory does not hold.
  void writeNodeList(const std::vector<sourceFile>& files,
                     const std::vector<std::string>& missing = {}) {
    std::string list = "PORT 1\r\n";
    for (const sourceFile& f : files)
      list += d_.nativePath(writeFile("files/" + f.name, f.content)) + "\r\n";
    for (const std::string& m : missing) list += m + "\r\n";
    writeFile("node/DSZ.CTL", list);
  }

  // A pass on the console (-local) in the node directory with `options`, for
  // `user` and the files listed in `list`, ESC typed at once: the address at
  // which nginx serves its page, or "" when it made no single download
  // directory.
  std::string publishOnTheConsole(std::vector<std::string> options, const std::string& user,
                                  const std::string& list) {
    options.insert(options.begin(), "-local");
    options.insert(options.end(),
                   {web_.origin(), d_.nativePath(path("www")), user, "@" + d_.nativePath(list)});
    e2e::childResult door = d_.run(options, "\x1b", path("node"));
    EXPECT_EQ(door.ExitCode, 0) << door.Err;
    const std::vector<std::string> users = entries(dir_ / "www" / "webfiles");
    if (users.size() != 1) return "";
    const std::vector<std::string> dirs = entries(dir_ / "www" / "webfiles" / users[0]);
    if (dirs.size() != 1) return "";
    return web_.origin() + "/webfiles/" + users[0] + "/" + dirs[0] + "/";
  }

  // The page of a pass with `options` for a caller with a long handle: a
  // short name, a long one without a blank, and one that cannot be copied.
  std::string publishSamplePage(const std::vector<std::string>& options) {
    std::string list;
    for (const char* name :
         {"readme.txt", "a-long-file-name-without-any-blank-that-a-phone-has-to-wrap.zip"})
      list += d_.nativePath(writeFile(std::string("files/") + name, "sample\n")) + "\r\n";
    list += "missing.txt\r\n";
    return publishOnTheConsole(options, "The Midnight Modem Rider", writeFile("list.ctl", list));
  }

  // Copies the browser's screenshot `from` to the screenshot directory as
  // BUILD-`name`.png and says where.
  void keepScreenshot(const std::string& from, const std::string& name) {
    const fs::path to = fs::path(journey::screenshotDir()) /
                        ((d_.isWindowsBuild() ? "wine-" : "linux-") + name + ".png");
    fs::copy_file(path("browser/" + from), to, fs::copy_options::overwrite_existing);
    std::cout << "screenshot: " << to.string() << "\n";
  }

  e2e::door d_;
  webServer web_;
};

// `size` random bytes, the same each time.
std::string randomBytes(size_t size) {
  std::mt19937 bytes(13);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(bytes());
  return s;
}

// A small file, one with a blank in its name, one with letters beyond ASCII,
// and 3 MB of random bytes.
std::vector<sourceFile> fourFiles() {
  std::vector<sourceFile> files = kTwoFiles;
  files.push_back({"Grüße aus Köln.txt", "Grüße\n", "8 bytes"});
  files.push_back({"archive.bin", randomBytes(3 * 1024 * 1024 + 517), "3.0 MB"});
  return files;
}

TEST_F(BrowserJourney, WebTerminalCallerDownloadsEveryFile) {
  downloadEveryFile(disk(), fourFiles(), "");
}

// With -zip and -sha256 the caller downloads the archive, each file and the
// checksum file through the page's links: the archive unpacks to the
// sources, and sha256sum checks every download in the caller's folder.
TEST_F(BrowserJourney, WebTerminalCallerDownloadsTheArchiveAndTheChecksums) {
  std::vector<sourceFile> files = kTwoFiles;
  files.push_back({"Grüße aus Köln.txt", "Grüße\n", "8 bytes"});
  files.push_back({"R&D.bin", std::string(200000, 'r'), "195.3 KB"});
  writeNodeList(files);

  webCall call;
  ASSERT_NO_FATAL_FAILURE(
      callFromTheWebTerminal(disk(), {"-zip", "-sha256"}, "finished downloading.", call));
  // nginx serves a name without an extension as application/octet-stream.
  expectArchiveAndChecksums(call, files, "SHA256SUMS");
}

// The sysop's own look from the example templates, as a web-terminal caller
// sees it: the screen in xterm.js with every code filled in (the Ctrl-Z and
// the SAUCE record after it not sent), then the page and its downloads.
TEST_F(BrowserJourney, ExampleScreenOnTheWebTerminal) {
  writeNodeList(kTwoFiles, {"missing.txt"});
  const auto start = std::chrono::system_clock::now();
  webCall call;
  ASSERT_NO_FATAL_FAILURE(
      callFromTheWebTerminal(disk(),
                             {"-title", "Cool BBS", "-screen", exampleTemplate(d_, "result.ans"),
                              "-page", exampleTemplate(d_, "index.html"), "-keep", "72h"},
                             "when you are done.", call));
  const auto end = std::chrono::system_clock::now();

  const std::string screen = readAll(path("browser/screen.txt"));
  std::vector<std::string> got = journey::trimmedLines(screen);
  // The times between which the files' expiry falls, and the system's words
  // for the missing file, are what varies on the screen.
  std::smatch expiry;
  std::string stamp = "YYYY-MM-DD HH:MM";
  if (got.size() > 6 &&
      std::regex_match(got[6], expiry,
                       std::regex(R"(.* until at least (\d{4}-\d\d-\d\d \d\d:\d\d) UTC\.)")))
    stamp = expiry[1];
  EXPECT_LE(utcMinute(start + 72h), stamp);
  EXPECT_LE(stamp, utcMinute(end + 72h + 1min));
  const std::string problem = "    missing.txt: ";
  const std::string border(73, '=');
  const std::vector<std::string> want = {
      "",
      "  .-" + border + "-.",
      "  |  Cool BBS",
      "  `-" + border + "-'",
      "",
      "  Caller Jane_Doe, your 2 file(s) (27 bytes) are on the web.",
      "  The link works for 3 days, until at least " + stamp + " UTC.",
      "",
      "  Files:",
      "    readme.txt                        7 bytes",
      "    my notes.txt                      20 bytes",
      "",  // the archive's line, empty without -zip
      "",  // the checksum file's, empty without -sha256
      "  Problems:",
      got.size() > 14 && got[14].starts_with(problem) ? got[14] : problem + "(the system's reason)",
      "",
      "  Open the address in a browser, on this machine or on your phone:",
      "  " + call.url,
      "  Press ESCAPE or Ctrl-X when you are done.",
  };
  std::string below;  // the rows under the screen: blank, with no SAUCE record shown
  for (size_t i = want.size(); i < got.size(); ++i) below += got[i];
  got.resize(want.size());
  EXPECT_EQ(got, want) << screen;
  EXPECT_EQ(below, "") << screen;
  std::cout << "the web terminal's screen:\n" << screen << "\n" << std::flush;

  // The caller reads the address, opens the sysop's page and downloads each file.
  EXPECT_EQ(field(call.browser.Out, "address"), call.url);
  EXPECT_EQ(field(call.browser.Out, "title"), "Cool BBS: downloads for Jane_Doe");
  EXPECT_EQ(field(call.browser.Out, "heading"), "Downloads for Jane_Doe");
  expectDownloads(call, kTwoFiles);
  EXPECT_NE(readAll(path("browser/after.txt")).find("back at the BBS"), std::string::npos);
  EXPECT_EQ(call.bbs.Out, "door exit code: 0\n") << call.bbs.Err;

  keepScreenshot("terminal.png", "example-screen");
}

// -qr on the web terminal of 80x24: the address line and the code are on the
// screen together, and zbarimg reads the address from the browser's
// screenshot of the terminal; the address then leads to the files.
TEST_F(BrowserJourney, QrCodeOnTheWebTerminal) {
  if (!e2e::haveZbarimg()) GTEST_SKIP() << "zbarimg (Debian package zbar-tools) does not run here";
  writeNodeList(kTwoFiles);
  webCall call;
  ASSERT_NO_FATAL_FAILURE(callFromTheWebTerminal(disk(), {"-qr"}, "finished downloading.", call));
  const std::string screen = readAll(path("browser/screen.txt"));
  const std::vector<std::string> lines = journey::trimmedLines(screen);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  " + call.url), lines.end()) << screen;
  const std::string read = e2e::zbarimg(path("browser/terminal.png"));
  EXPECT_EQ(read, call.url + "\n");
  std::cout << "zbarimg read from the screenshot: " << read << std::flush;
  expectDownloads(call, kTwoFiles);
  EXPECT_EQ(call.bbs.Out, "door exit code: 0\n") << call.bbs.Err;
  keepScreenshot("terminal.png", "qr");
}

// The example page on a phone and on a desktop, in the light and the dark
// colour scheme, for a caller with a long handle from a BBS with a long name,
// without and with the archive's and the checksum file's links: axe-core
// finds nothing, the page never grows wider than the window, the scheme
// changes its colours, and it holds no script and asks for nothing from
// elsewhere.
TEST_F(BrowserJourney, ExamplePageIsAccessibleOnPhoneAndDesktop) {
  const std::string title = "The Rusty Nail BBS, Home of the Northern ANSI Scene";
  const struct {
    const char* name;
    std::vector<std::string> options;
  } cases[] = {{"example-page", {}}, {"example-page-zip-sha256", {"-zip", "-sha256"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"-title", title, "-page", exampleTemplate(d_, "index.html"),
                                        "-keep",  "72h"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    fs::remove_all(dir_ / "www" / "webfiles");  // the case before's download
    const std::string page = publishSamplePage(options);
    ASSERT_NE(page, "");
    e2e::childResult browser = runBrowser("look", page, path("browser"), kPhoneAndDesktop);
    ASSERT_EQ(browser.ExitCode, 0) << browser.Err << browser.Out;
    printLook(std::string("the page ") + c.name, browser.Out);

    ASSERT_EQ(fields(browser.Out, "axe").size(), kPhoneAndDesktop.size()) << browser.Out;
    EXPECT_EQ(fields(browser.Out, "violation").size(), 0u) << browser.Out;
    std::map<std::string, std::string> background;
    for (const auto& l : fields(browser.Out, "layout")) {
      ASSERT_EQ(l.size(), 5u) << browser.Out;
      EXPECT_LE(std::stoi(l[1]), std::stoi(l[2])) << l[0] << ": the page is wider than the window";
      background[l[0]] = l[3];
    }
    EXPECT_NE(background["390x844-light"], background["390x844-dark"]);
    EXPECT_NE(background["1280x800-light"], background["1280x800-dark"]);
    for (const auto& r : fields(browser.Out, "request")) {
      ASSERT_FALSE(r.empty());
      EXPECT_EQ(r[0].rfind(web_.origin() + "/", 0), 0u) << "a request to another origin";
    }
    const std::string html = readAll(path("browser/page.html"));
    EXPECT_EQ(html.find("<script"), std::string::npos) << html;
    EXPECT_FALSE(std::regex_search(html, std::regex("@[A-Z]+@"))) << "a code left unfilled\n"
                                                                  << html;
    EXPECT_NE(html.find("Published by " + title + "."), std::string::npos) << html;

    for (const std::string& view : kPhoneAndDesktop)
      keepScreenshot(view + ".png",
                     c.name + std::string("-") + std::regex_replace(view, std::regex("x\\d+"), ""));
  }
}

// The built-in page, checked the same way: what axe-core finds is printed for
// the record, not held against it (its bytes are fixed).
TEST_F(BrowserJourney, BuiltInPageAccessibilityReport) {
  const std::string page = publishSamplePage({"-title", "Cool BBS", "-keep", "72h"});
  ASSERT_NE(page, "");
  e2e::childResult browser =
      runBrowser("look", page, path("browser"), {"390x844-light", "1280x800-light"});
  ASSERT_EQ(browser.ExitCode, 0) << browser.Err << browser.Out;
  printLook("the built-in page", browser.Out);
  EXPECT_EQ(fields(browser.Out, "axe").size(), 2u) << browser.Out;
  EXPECT_NE(readAll(path("browser/page.html")).find("Your files stay online until at least"),
            std::string::npos);
}

// Names that would be markup or a script address if the page took them as
// such. Linux only: a Windows file name cannot hold < > " or :.
TEST_F(BrowserJourney, HostileNamesOnTheIndexPageStayText) {
  if (d_.isWindowsBuild()) GTEST_SKIP() << "these names cannot be Windows file names";
  const std::vector<std::string> names = {"<img src=x onerror=alert(1)>.txt",
                                          "<script>alert(1)<script>.txt", "a\"quote'.txt",
                                          "javascript:alert(1)"};
  std::string list;
  for (const std::string& n : names) list += writeFile("files/" + n, n + "\n") + "\r\n";
  const std::string page = publishOnTheConsole({}, "Eve", writeFile("list.ctl", list));
  ASSERT_EQ(page.rfind(web_.origin() + "/webfiles/Eve/", 0), 0u) << page;

  const std::string out = path("browser");
  e2e::childResult browser = runBrowser("index", page, out);
  ASSERT_EQ(browser.ExitCode, 0) << browser.Err << browser.Out;
  std::cout << browser.Out;

  const std::string html = readAll(out + "/page.html");
  for (const char* escaped : {"&lt;img src=x onerror=alert(1)&gt;.txt",
                              "&lt;script&gt;alert(1)&lt;script&gt;.txt", "a&#34;quote&#39;.txt"})
    EXPECT_NE(html.find(escaped), std::string::npos) << escaped << "\n" << html;
  EXPECT_EQ(html.find("<img"), std::string::npos) << html;
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;

  EXPECT_EQ(fields(browser.Out, "dialog").size(), 0u) << browser.Out;
  auto links = fields(browser.Out, "link");
  ASSERT_EQ(links.size(), names.size()) << browser.Out;
  for (size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_EQ(links[i].size(), 7u);
    EXPECT_EQ(links[i][0], names[i]);  // the link's text, as the page shows it
    EXPECT_EQ(links[i][2], names[i]);  // the download attribute
    EXPECT_EQ(links[i][3].rfind(page, 0), 0u) << "the link leaves the page's directory";
    EXPECT_EQ(links[i][5].rfind(page, 0), 0u) << "the download came from elsewhere";
    EXPECT_EQ(links[i][6], page) << "the click navigated away";
  }
  for (const auto& r : fields(browser.Out, "request")) {
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].rfind(web_.origin() + "/", 0), 0u) << "a request to another origin";
  }
}

// A BBS that publishes to an object store: s3rver, started by the test,
// holds the downloads under the prefix "door" of the bucket "files" and
// serves them to the browser as a public bucket does; the door has the
// store's endpoint and keys in its environment, and nginx still serves the
// web terminal.
class BrowserJourneyToAStore : public BrowserJourney {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrowserJourney::SetUp());
    if (!journey::s3Server::installed())
      GTEST_SKIP() << "s3rver is not installed in tests/store/node_modules (scripts/setup "
                      "installs it)";
    std::string why;
    ASSERT_TRUE(s3_.start(path("s3rver"), path("s3rver.out"), why)) << "s3rver did not start:\n"
                                                                    << why;
  }

  void TearDown() override {
    s3_.stop();
    BrowserJourney::TearDown();
  }

  // The store's prefix, published at s3rver's address of the bucket; the
  // address on the screen names the page, since a store serves no index
  // document for a bare prefix.
  site store() const {
    return {
        s3_.endpoint() + "/files/door",
        "s3://files/door",
        dir_ / "s3rver/files/door",
        "index.html",
        s3_.doorEnvironment(),
        [](const std::string& hexName) { return "s3://files/door/webfiles/Jane_Doe/" + hexName; }};
  }

  journey::s3Server s3_;
};

TEST_F(BrowserJourneyToAStore, WebTerminalCallerDownloadsEveryFile) {
  downloadEveryFile(store(), fourFiles(), "store-");
}

// With -zip and -sha256 from the store, the caller's folder of downloads
// checks as one from a disk. The first file is large enough for the archive
// to take most of its bytes from that file's object in the store (a copied
// part of the archive's multipart upload) rather than from the door.
TEST_F(BrowserJourneyToAStore, WebTerminalCallerDownloadsTheArchiveAndTheChecksums) {
  std::vector<sourceFile> files = {{"R&D.bin", randomBytes(12 * 1024 * 1024 + 7), "12.0 MB"}};
  files.insert(files.end(), kTwoFiles.begin(), kTwoFiles.end());
  writeNodeList(files);
  webCall call;
  ASSERT_NO_FATAL_FAILURE(
      callFromTheWebTerminal(store(), {"-zip", "-sha256"}, "finished downloading.", call));
  EXPECT_EQ(field(call.browser.Out, "address"), call.url);
  EXPECT_EQ(field(call.browser.Out, "status"), "200");
  // The store serves the checksum file as text/plain, so Chromium saves it
  // with the extension of that type.
  expectArchiveAndChecksums(call, files, "SHA256SUMS.txt");
  EXPECT_EQ(call.bbs.Out, "door exit code: 0\n") << call.bbs.Err;
  keepScreenshot("index.png", "store-index-zip-sha256");
}

}  // namespace
