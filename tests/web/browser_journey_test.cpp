// A web-terminal caller's whole journey: a page with xterm.js, served by
// nginx, connects over WebSocket to the test BBS node, which completes the
// upgrade and starts the door with -ws. Chromium, driven by Playwright
// (tests/web/browser.mjs), reads the public address from the terminal, opens
// the index page that nginx serves from the web root, downloads every file
// through its links and presses ESC in the terminal. The same harness opens
// an index page of hostile file names and clicks every link.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <iostream>
#include <random>
#include <sstream>

#include "../unit/testdir.h"
#include "door.h"
#include "journey.h"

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
          << "  }\n"
          << "}\n";
      const std::string log = (dir / "nginx.out").string();
      if (!nginx_.start(
              {"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"}, log))
        break;
      if (journey::pollUntil([this] { return journey::accepts(port_) || !nginx_.running(); },
                             60s) &&
          nginx_.running())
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

e2e::childResult runBrowser(const std::string& scenario, const std::string& url,
                            const std::string& outDir) {
  e2e::childJob job;
  job.argv = {"node", DROVLIN_SOURCE_DIR "/tests/web/browser.mjs", scenario, url, outDir};
  job.timeout = 600s;
  return e2e::runChild(job);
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

  e2e::door d_;
  webServer web_;
};

TEST_F(BrowserJourney, WebTerminalCallerDownloadsEveryFile) {
  // The BBS's web terminal page, beside the downloads in the web root.
  const fs::path xterm = DROVLIN_SOURCE_DIR "/tests/web/node_modules/@xterm/xterm";
  fs::create_directories(dir_ / "www" / "terminal");
  fs::copy_file(DROVLIN_SOURCE_DIR "/tests/web/terminal.html", dir_ / "www/terminal/terminal.html");
  fs::copy_file(xterm / "lib/xterm.js", dir_ / "www/terminal/xterm.js");
  fs::copy_file(xterm / "css/xterm.css", dir_ / "www/terminal/xterm.css");

  std::mt19937 bytes(13);
  std::string big(3 * 1024 * 1024 + 517, '\0');
  for (char& c : big) c = static_cast<char>(bytes());
  const struct {
    std::string name;
    std::string content;
    std::string size;  // as the screen shows it
  } files[] = {
      {"readme.txt", "hello\r\n", "7 bytes"},
      {"my notes.txt", "a name with a blank\n", "20 bytes"},
      {"Grüße aus Köln.txt", "Grüße\n", "8 bytes"},
      {"archive.bin", big, "3.0 MB"},
  };
  std::string list = "PORT 1\r\n";
  std::vector<e2e::shownFile> shown;
  for (const auto& f : files) {
    list += d_.nativePath(writeFile("files/" + f.name, f.content)) + "\r\n";
    shown.push_back({f.name, f.size});
  }
  writeFile("node/DSZ.CTL", list);

  const std::string portFile = path("port");
  std::vector<std::string> argv = {"--port-file",
                                   d_.nativePath(portFile),
                                   "--node-dir",
                                   d_.nativePath(path("node")),
                                   "--handle-name",
                                   "Jane Doe",
                                   "--websocket",
                                   "--",
                                   d_.nativeProgram(),
                                   "-ws",
                                   web_.origin(),
                                   d_.nativePath(path("www")),
                                   "*"};
  auto node = std::async(std::launch::async, [this, argv] { return d_.runNode(argv); });
  const int port = journey::waitForPort(portFile, 120s);
  ASSERT_GT(port, 0) << "the node wrote no port";

  const std::string out = path("browser");
  e2e::childResult browser =
      runBrowser("journey", web_.origin() + "/terminal/?port=" + std::to_string(port), out);
  e2e::childResult bbs = node.get();
  ASSERT_EQ(browser.exitCode, 0) << browser.err << browser.out << "\nthe node:\n" << bbs.err;

  // The terminal shows the result screen as the door drew it.
  std::vector<fs::path> dirs;
  for (const auto& e : fs::directory_iterator(dir_ / "www" / "webfiles" / "Jane_Doe"))
    dirs.push_back(e.path());
  ASSERT_EQ(dirs.size(), 1u);
  const std::string hexName = dirs[0].filename().string();
  const std::string url = web_.origin() + "/webfiles/Jane_Doe/" + hexName + "/";
  const std::vector<std::string> want =
      journey::visibleLines(e2e::resultScreen("Jane_Doe", url, shown, {}));
  const std::string screen = readAll(out + "/screen.txt");
  std::vector<std::string> got = journey::trimmedLines(screen);
  got.resize(want.size());
  EXPECT_EQ(got, want) << screen;
  std::cout << "the web terminal's screen:\n" << screen << "\n" << std::flush;

  // The index page at the address the caller read, and every file through its link.
  EXPECT_EQ(field(browser.out, "address"), url);
  EXPECT_EQ(field(browser.out, "status"), "200");
  EXPECT_EQ(field(browser.out, "title"), "MVX BBS Downloads");
  EXPECT_EQ(field(browser.out, "heading"), "Downloads for Jane_Doe");
  auto links = fields(browser.out, "link");
  ASSERT_EQ(links.size(), std::size(files)) << browser.out;
  for (size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    ASSERT_EQ(links[i].size(), 5u) << browser.out;
    EXPECT_EQ(links[i][1], files[i].name);  // the link's text
    EXPECT_EQ(links[i][2], files[i].name);  // the name the browser saves it under
    EXPECT_EQ(links[i][4], "ok");
    const std::string saved = readAll(out + "/download-" + std::to_string(i));
    EXPECT_TRUE(saved == files[i].content)
        << "downloaded " << saved.size() << " bytes, the source has " << files[i].content.size();
    std::cout << "download " << links[i][3] << ": " << saved.size() << " bytes, "
              << (saved == files[i].content ? "identical to" : "DIFFERENT from") << " the source\n";
  }
  EXPECT_EQ(fields(browser.out, "dialog").size(), 0u) << browser.out;

  // ESC in the terminal ends the door; the node's line follows on the terminal.
  const std::string after = readAll(out + "/after.txt");
  EXPECT_NE(after.find("finished downloading.\n\nback at the BBS"), std::string::npos) << after;
  EXPECT_EQ(bbs.out, "door exit code: 0\n") << bbs.err;
  EXPECT_EQ(bbs.exitCode, 0) << bbs.err;
  EXPECT_NE(bbs.err.find("drovlin: " + d_.nativePath(path("www/webfiles/Jane_Doe/" + hexName)) +
                         " -> " + url + "\ndrovlin: waiting for ESC\n"),
            std::string::npos)
      << bbs.err;
  EXPECT_EQ(bbs.err.find("wait for ESC:"), std::string::npos) << bbs.err;

  const std::string build = d_.isWindowsBuild() ? "wine" : "linux";
  for (const char* shot : {"terminal", "index"}) {
    const fs::path to = fs::path(journey::screenshotDir()) / (build + "-" + shot + ".png");
    fs::copy_file(out + "/" + shot + ".png", to, fs::copy_options::overwrite_existing);
    std::cout << "screenshot: " << to.string() << "\n";
  }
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
  writeFile("list.ctl", list);
  e2e::childResult door =
      d_.run({"-local", web_.origin(), path("www"), "Eve", "@" + path("list.ctl")}, "\x1b");
  ASSERT_EQ(door.exitCode, 0) << door.err;
  std::vector<fs::path> dirs;
  for (const auto& e : fs::directory_iterator(dir_ / "www" / "webfiles" / "Eve"))
    dirs.push_back(e.path());
  ASSERT_EQ(dirs.size(), 1u);
  const std::string page = web_.origin() + "/webfiles/Eve/" + dirs[0].filename().string() + "/";

  const std::string out = path("browser");
  e2e::childResult browser = runBrowser("index", page, out);
  ASSERT_EQ(browser.exitCode, 0) << browser.err << browser.out;
  std::cout << browser.out;

  const std::string html = readAll(out + "/page.html");
  for (const char* escaped : {"&lt;img src=x onerror=alert(1)&gt;.txt",
                              "&lt;script&gt;alert(1)&lt;script&gt;.txt", "a&#34;quote&#39;.txt"})
    EXPECT_NE(html.find(escaped), std::string::npos) << escaped << "\n" << html;
  EXPECT_EQ(html.find("<img"), std::string::npos) << html;
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;

  EXPECT_EQ(fields(browser.out, "dialog").size(), 0u) << browser.out;
  auto links = fields(browser.out, "link");
  ASSERT_EQ(links.size(), names.size()) << browser.out;
  for (size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_EQ(links[i].size(), 7u);
    EXPECT_EQ(links[i][0], names[i]);  // the link's text, as the page shows it
    EXPECT_EQ(links[i][2], names[i]);  // the download attribute
    EXPECT_EQ(links[i][3].rfind(page, 0), 0u) << "the link leaves the page's directory";
    EXPECT_EQ(links[i][5].rfind(page, 0), 0u) << "the download came from elsewhere";
    EXPECT_EQ(links[i][6], page) << "the click navigated away";
  }
  for (const auto& r : fields(browser.out, "request")) {
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].rfind(web_.origin() + "/", 0), 0u) << "a request to another origin";
  }
}

}  // namespace
