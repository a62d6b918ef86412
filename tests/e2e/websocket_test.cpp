// Whole passes with -ws against WebSocket clients nobody here wrote: the test
// BBS node completes the caller's upgrade, then starts the door with the
// socket inherited; Python's websockets and Node's ws play the caller.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "node_run.h"
#include "screens.h"
#include "source_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct client {
  const char* name;
  std::vector<std::string> argv;  // the port and the scenario follow
};

const client kPython{
    "Python websockets",
    {"/usr/bin/python3", drovlin::testing::sourceDir() + "/tests/web/ws_client.py"}};
const client kNode{"Node ws", {"node", drovlin::testing::sourceDir() + "/tests/web/ws_client.mjs"}};

class WebSocketRun : public e2e::nodeRunTest {
 protected:
  // One pass: the node with the door behind it, and `c` playing `scenario`.
  void pass(const client& c, const std::string& scenario) {
    SCOPED_TRACE(std::string(c.name) + ", " + scenario);
    const std::string portFile = path("port-" + scenario);
    fs::remove_all(dir_ / "www" / "webfiles");
    std::vector<std::string> argv = {"--port-file",
                                     d_.nativePath(portFile),
                                     "--node-dir",
                                     d_.nativePath(path("node")),
                                     "--minutes",
                                     "45",
                                     "--handle-name",
                                     "Jane Doe",
                                     "--websocket",
                                     "--",
                                     d_.nativeProgram(),
                                     "-ws",
                                     "https://bbs.example.com",
                                     d_.nativePath(path("www")),
                                     "*"};
    // Keys typed ahead are typed while the BBS is still starting the door.
    if (scenario == "early") argv.insert(argv.begin(), {"--start-delay-ms", "500"});
    auto node = std::async(std::launch::async, [this, argv] { return d_.runNode(argv); });
    for (int i = 0; i < 1200 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(50ms);
    std::ifstream in(portFile);
    int port = 0;
    in >> port;
    ASSERT_GT(port, 0) << "the node wrote no port";

    e2e::childJob job;
    job.Argv = c.argv;
    job.Argv.push_back(std::to_string(port));
    job.Argv.push_back(scenario);
    job.Timeout = 240s;
    const auto began = std::chrono::steady_clock::now();
    e2e::childResult caller = e2e::runChild(job);
    const auto called = std::chrono::steady_clock::now();
    e2e::childResult bbs = node.get();

    // Each side's own words, and how long each took, when the call failed.
    auto seconds = [](auto d) {
      return std::chrono::duration_cast<std::chrono::seconds>(d).count();
    };
    EXPECT_EQ(caller.ExitCode, 0) << "the client ran " << seconds(called - began) << " s"
                                  << (caller.TimedOut ? " and was stopped" : "") << ":\n"
                                  << caller.Err << caller.Out << "the node ran "
                                  << seconds(std::chrono::steady_clock::now() - began) << " s"
                                  << (bbs.TimedOut ? " and was stopped" : "") << ":\n"
                                  << bbs.Err;
    std::vector<std::string> got = lines(caller.Out);
    std::vector<std::string> want = {"message " + hex(e2e::kPrologue),
                                     "message " + hex(resultScreen())};
    if (scenario == "esc") want.push_back("pong");
    if (scenario == "early") want.insert(want.end(), {"pong", "still waiting"});
    if (scenario == "close") {
      ASSERT_EQ(got.size(), 3u) << caller.Out;
      EXPECT_EQ(got[2].rfind("closed ", 0), 0u) << got[2];
      got.pop_back();
    } else {
      want.push_back("after " + hex("back at the BBS\r\n"));
    }
    EXPECT_EQ(got, want);

    EXPECT_EQ(bbs.Out, "door exit code: 0\n") << bbs.Err;
    EXPECT_NE(bbs.Err.find("drovlin: waiting for ESC\n"), std::string::npos) << bbs.Err;
    if (scenario == "close") {
      EXPECT_NE(bbs.Err.find("drovlin: waiting for ESC\n"
                             "drovlin: wait for ESC: the caller closed the WebSocket: EOF\n"),
                std::string::npos)
          << bbs.Err;
    } else {
      EXPECT_EQ(bbs.Err.find("wait for ESC:"), std::string::npos) << bbs.Err;
    }
  }

  // The result screen for the one download directory of the pass.
  std::string resultScreen() {
    std::vector<fs::path> dirs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "www" / "webfiles" / "Jane_Doe", ec))
      dirs.push_back(e.path());
    if (dirs.size() != 1) return "one download directory expected";
    const std::string hexName = dirs[0].filename().string();
    return e2e::resultScreen("Jane_Doe",
                             "https://bbs.example.com/webfiles/Jane_Doe/" + hexName + "/",
                             {{"readme.txt", "7 bytes"}}, {});
  }
};

TEST_F(WebSocketRun, PythonWebsockets) {
  for (const char* scenario : {"esc", "ctrlx", "ctrlc", "close"}) pass(kPython, scenario);
}

// Keys and a ping sent before the door shows the address: the ping is
// answered, the keys do not end the wait, a key sent after the screen does.
TEST_F(WebSocketRun, KeysTypedAheadDoNotEndTheWait) { pass(kPython, "early"); }

TEST_F(WebSocketRun, NodeWs) {
  for (const char* scenario : {"esc", "ctrlx", "ctrlc", "close"}) pass(kNode, scenario);
}

}  // namespace
