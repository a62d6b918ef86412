// A telnet caller's whole journey: Debian's telnet client, running in a tmux
// pane, dials the test BBS node, which negotiates as a BBS does and then
// starts the door with the socket inherited. The test reads the pane as the
// caller sees it, resizes it (the client reports the new size, whose 24 rows
// are the byte of Ctrl-X), and ends the door with ESC typed into the pane.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <iostream>
#include <random>

#include "door.h"
#include "journey.h"
#include "terminal_picture.h"
#include "testdir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A tmux server of the test's own (its own socket name), with one session
// whose pane runs one command and stays readable after it ended.
class tmuxPane {
 public:
  explicit tmuxPane(const std::string& configPath) : config_(configPath) {
    socket_ = "drovlin-journey-" + std::to_string(::getpid()) + "-" +
              std::to_string(std::random_device()());
  }
  ~tmuxPane() { tmux({"kill-server"}); }

  e2e::childResult start(const std::string& command, int width, int height) {
    return tmux({"new-session", "-d", "-s", "caller", "-x", std::to_string(width), "-y",
                 std::to_string(height), command});
  }

  /// The pane's text as the caller sees it.
  std::string screen() { return tmux({"capture-pane", "-p", "-t", "caller"}).Out; }

  /// The pane's text with its colours, as escape sequences.
  std::string screenWithColours() { return tmux({"capture-pane", "-p", "-e", "-t", "caller"}).Out; }

  /// A tmux format such as "#{pane_width}" for the pane.
  std::string show(const std::string& format) {
    std::string out = tmux({"display-message", "-p", "-t", "caller", format}).Out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  e2e::childResult resize(int width, int height) {
    return tmux({"resize-window", "-t", "caller", "-x", std::to_string(width), "-y",
                 std::to_string(height)});
  }

  e2e::childResult sendKeys(const std::string& key) {
    return tmux({"send-keys", "-t", "caller", key});
  }

 private:
  e2e::childResult tmux(std::vector<std::string> args) {
    e2e::childJob job;
    job.Argv = {"tmux", "-u", "-L", socket_, "-f", config_};
    job.Argv.insert(job.Argv.end(), args.begin(), args.end());
    job.Env = {"TMUX=", "LANG=C.UTF-8"};
    job.Timeout = 30s;
    return e2e::runChild(job);
  }

  std::string config_;
  std::string socket_;
};

class TelnetJourney : public drovlin::testing::TempDirTest {
 protected:
  // Starts the test node, which answers a telnet caller and runs the door
  // with `options` for the caller `handle` and node/DSZ.CTL; sets `port` to
  // the node's port, 0 when it wrote none.
  std::future<e2e::childResult> startNode(const std::string& handle,
                                          const std::vector<std::string>& options, int& port) {
    const std::string portFile = path("port");
    std::vector<std::string> argv = {"--port-file",     d_.nativePath(portFile),
                                     "--node-dir",      d_.nativePath(path("node")),
                                     "--handle-name",   handle,
                                     "--telnet",        "--",
                                     d_.nativeProgram()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"https://bbs.example.com", d_.nativePath(path("www")), "*"});
    auto node = std::async(std::launch::async, [this, argv] { return d_.runNode(argv); });
    port = journey::waitForPort(portFile, 120s);
    return node;
  }

  // Whether the pane came to show the end of the result screen; `screen` is
  // what it showed last.
  static bool waitForResult(tmuxPane& pane, std::string& screen) {
    return journey::pollUntil(
        [&] {
          screen = pane.screen();
          return screen.find("finished downloading.") != std::string::npos;
        },
        180s);
  }

  e2e::door d_;
};

TEST_F(TelnetJourney, CallerReadsTheResultResizesAndPressesEscape) {
  fs::create_directories(dir_ / "www");
  fs::create_directories(dir_ / "node");
  const struct {
    std::string name;
    std::string content;
    std::string size;  // as the screen shows it
  } files[] = {
      {"readme.txt", "hello\r\n", "7 bytes"},
      {"my file.zip", std::string(1536, 'z'), "1.5 KB"},
      {"Grüße aus Köln.txt", "Grüße\n", "8 bytes"},
  };
  std::string list = "PORT 1\r\n";
  std::vector<e2e::shownFile> shown;
  for (const auto& f : files) {
    list += d_.nativePath(writeFile("files/" + f.name, f.content)) + "\r\n";
    shown.push_back({f.name, f.size});
  }
  writeFile("node/DSZ.CTL", list);
  writeFile("tmux.conf", "set-option -g remain-on-exit on\nset-option -g status off\n");

  int port = 0;
  auto node = startNode("Jane Doe", {}, port);
  ASSERT_GT(port, 0) << "the node wrote no port";

  tmuxPane pane(path("tmux.conf"));
  e2e::childResult started = pane.start("telnet 127.0.0.1 " + std::to_string(port), 100, 30);
  ASSERT_EQ(started.ExitCode, 0) << started.Err;

  std::string screen;
  const bool shownAll = waitForResult(pane, screen);
  ASSERT_TRUE(shownAll) << "the pane shows:\n" << screen;

  std::vector<fs::path> dirs;
  for (const auto& e : fs::directory_iterator(dir_ / "www" / "webfiles" / "Jane_Doe"))
    dirs.push_back(e.path());
  ASSERT_EQ(dirs.size(), 1u);
  const std::string url =
      "https://bbs.example.com/webfiles/Jane_Doe/" + dirs[0].filename().string() + "/";
  const std::vector<std::string> want =
      journey::visibleLines(e2e::resultScreen("Jane_Doe", url, shown, {}));
  auto top = [&want](const std::string& s) {
    std::vector<std::string> got = journey::trimmedLines(s);
    got.resize(want.size());
    return got;
  };
  EXPECT_EQ(top(screen), want) << screen;
  std::cout << "the caller's screen, 100x30:\n" << screen << std::flush;

  // The client reports 80x24 on its own; the door must go on waiting.
  ASSERT_EQ(pane.resize(80, 24).ExitCode, 0);
  EXPECT_TRUE(journey::pollUntil(
      [&] { return pane.show("#{pane_width}x#{pane_height}") == "80x24"; }, 60s));
  // Time for the report to travel; a door that took it for Ctrl-X ends now.
  std::this_thread::sleep_for(1s);
  screen = pane.screen();
  EXPECT_EQ(node.wait_for(0s), std::future_status::timeout) << "the door ended on the resize";
  EXPECT_EQ(pane.show("#{pane_dead}"), "0");
  EXPECT_EQ(top(screen), want) << screen;
  EXPECT_EQ(screen.find("back at the BBS"), std::string::npos) << screen;

  ASSERT_EQ(pane.sendKeys("Escape").ExitCode, 0);
  EXPECT_TRUE(journey::pollUntil(
      [&] {
        screen = pane.screen();
        return screen.find("Connection closed by foreign host.") != std::string::npos;
      },
      180s))
      << screen;
  std::cout << "the caller's screen, 80x24, after ESC:\n" << screen << std::flush;
  // The node's line follows the door's last screen on the same line.
  const std::vector<std::string> after = journey::trimmedLines(screen);
  auto back = std::find(after.begin(), after.end(), "back at the BBS");
  ASSERT_NE(back, after.end()) << screen;
  EXPECT_EQ(back + 1 != after.end() ? *(back + 1) : "", "Connection closed by foreign host.");
  // telnet ends by itself when the node hangs up.
  // (Its exit status is not the door's: telnet may also die of a signal when
  // the line drops, and tmux shows no status then.)
  EXPECT_TRUE(journey::pollUntil([&] { return pane.show("#{pane_dead}") == "1"; }, 60s));
  std::string status;
  journey::pollUntil([&] { return !(status = pane.show("#{pane_dead_status}")).empty(); }, 1s);
  std::cout << "telnet's exit status: " << (status.empty() ? "none" : status) << "\n";

  e2e::childResult bbs = node.get();
  EXPECT_EQ(bbs.Out, "door exit code: 0\n") << bbs.Err;
  EXPECT_EQ(bbs.ExitCode, 0) << bbs.Err;
  EXPECT_NE(bbs.Err.find("bbsnode: telnet client: DO ECHO, DO SUPPRESS-GO-AHEAD, WILL NAWS, "
                         "window 100x30\n"),
            std::string::npos)
      << bbs.Err;
  const std::string report =
      "drovlin: " + d_.nativePath(path("www/webfiles/Jane_Doe/" + dirs[0].filename().string())) +
      " -> " + url + "\ndrovlin: waiting for ESC\n";
  EXPECT_NE(bbs.Err.find(report), std::string::npos) << bbs.Err;
  EXPECT_EQ(bbs.Err.find("wait for ESC:"), std::string::npos) << bbs.Err;
}

// -qr for a caller whose address is 78 bytes, the most that version 4 holds,
// on a pane of 80x24: once the result screen is drawn, the address line and
// the whole code are on the pane together, and zbarimg reads the address
// from a picture of the pane drawn from tmux's capture with its colours.
TEST_F(TelnetJourney, TheQrCodeAndTheAddressShareTheScreen) {
  if (!e2e::haveZbarimg()) GTEST_SKIP() << "zbarimg (Debian package zbar-tools) does not run here";
  fs::create_directories(dir_ / "www");
  fs::create_directories(dir_ / "node");
  std::string list = "PORT 1\r\n";
  for (int i = 0; i < 8; ++i)
    list += d_.nativePath(writeFile("files/part" + std::to_string(i) + ".txt", "x")) + "\r\n";
  writeFile("node/DSZ.CTL", list);
  writeFile("tmux.conf", "set-option -g remain-on-exit on\nset-option -g status off\n");
  // https://bbs.example.com/webfiles/ + 27 + / + 16 + /: 78 bytes.
  int port = 0;
  auto node = startNode("Northern Lights BBS Sysop 1", {"-qr"}, port);
  ASSERT_GT(port, 0) << "the node wrote no port";

  tmuxPane pane(path("tmux.conf"));
  e2e::childResult started = pane.start("telnet 127.0.0.1 " + std::to_string(port), 80, 24);
  ASSERT_EQ(started.ExitCode, 0) << started.Err;
  std::string screen;
  ASSERT_TRUE(waitForResult(pane, screen)) << "the pane shows:\n" << screen;
  std::vector<fs::path> dirs;
  for (const auto& e :
       fs::directory_iterator(dir_ / "www" / "webfiles" / "Northern_Lights_BBS_Sysop_1"))
    dirs.push_back(e.path());
  ASSERT_EQ(dirs.size(), 1u);
  const std::string url = "https://bbs.example.com/webfiles/Northern_Lights_BBS_Sysop_1/" +
                          dirs[0].filename().string() + "/";
  ASSERT_EQ(url.size(), 78u);

  std::string coloured = pane.screenWithColours();
  if (coloured.ends_with("\n")) coloured.pop_back();  // the last row's end, no scroll
  const e2e::terminalScreen shown = e2e::playTerminal(coloured, e2e::terminalCharset::utf8, 80, 24);
  EXPECT_TRUE(shown.showsLine("  " + url)) << screen;
  const std::string png = path("pane.png");
  ASSERT_TRUE(e2e::writeScreenPng(png, shown));
  const std::string read = e2e::zbarimg(png);
  EXPECT_EQ(read, url + "\n") << png;
  std::cout << "the caller's pane, 80x24:\n"
            << screen << "zbarimg read from the pane: " << read << std::flush;

  ASSERT_EQ(pane.sendKeys("Escape").ExitCode, 0);
  e2e::childResult bbs = node.get();
  EXPECT_EQ(bbs.Out, "door exit code: 0\n") << bbs.Err;
}

}  // namespace
