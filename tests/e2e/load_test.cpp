// Fifty passes for the same caller started at once, each from its own node
// directory, with a cleanup run among them: every pass gets its own download
// directory with every file whole, every node's transfer log is complete, and
// the cleanup takes only what had expired.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <regex>
#include <set>

#include "disk.h"
#include "door.h"
#include "testdir.h"

namespace {

namespace fs = std::filesystem;
using e2e::freeBytes;
using e2e::kGB;
using e2e::readAll;
using namespace std::chrono_literals;

// Node indexes run from 0 to 49, and the cleanup is launched right after pass 25.
constexpr int kPasses = 50;

class Load : public drovlin::testing::TempDirTest {
 protected:
  e2e::door d_;
};

TEST_F(Load, FiftyPassesAtOnceForOneCaller) {
  if (d_.isWindowsBuild()) GTEST_SKIP() << "fifty Wine processes at once: run on Linux only";
  if (freeBytes(dir_) < 20 * kGB) GTEST_SKIP() << "less than 20 GB free under " << dir();
  // The fixed seed gives the same file contents on every run, so a failure can be repeated with
  // the same data.
  std::mt19937 gen(7);
  const std::vector<std::pair<std::string, size_t>> files = {{"empty.txt", 0},
                                                             {"small.txt", 100},
                                                             {"page.bin", 4096},
                                                             {"mid.bin", 300000},
                                                             {"large.bin", 3000000}};
  std::string ctl = "PORT 1\r\n";
  std::string log;
  // The control file and the expected log grow in the same loop, so their entries keep the same
  // order, which the whole-text comparison below depends on.
  for (const auto& [name, size] : files) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(gen());
    writeFile("files/" + name, bytes);
    ctl += d_.nativePath(path("files/" + name)) + "\r\n";
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string tail =
        " " + std::to_string(size) + " 38400 bps 9999 cps 0 errors 0 1024 " + upper + "\r\n";
    // Each file adds three lines that differ only in the first letter, so five files make a log of
    // 15 lines.
    log += "W" + tail + "Z" + tail + "z" + tail;
  }
  for (int i = 0; i < kPasses; ++i) {
    const std::string node = "node" + std::to_string(i) + "/";
    // The drop files name the same caller and differ only in the last line, which runs from 1 to
    // 50.
    writeFile(node + "DOOR32.SYS",
              "0\r\n0\r\n38400\r\nbbs\r\n1\r\nLoad Tester\r\nLoad Tester\r\n"
              "100\r\n45\r\n1\r\n" +
                  std::to_string(i + 1) + "\r\n");
    writeFile(node + "DSZ.CTL", ctl);
  }
  // One download directory that expired long ago.
  const fs::path user = dir_ / "www" / "webfiles" / "Load_Tester";
  writeFile("www/webfiles/Load_Tester/00000000000000ff/index.html", "old");
  // Backdating has to follow the write above, because creating index.html sets the directory's
  // modification time to now.
  fs::last_write_time(user / "00000000000000ff", fs::file_time_type::clock::now() - 48h);

  const std::vector<std::string> args = {"bbs.example.com", d_.nativePath(path("www")), "*"};
  // A future from std::async blocks in its destructor until its task ends, so an ASSERT that
  // leaves the test early still waits for the runs using d_.
  std::vector<std::future<e2e::childResult>> passes;
  std::future<e2e::childResult> cleanup;
  for (int i = 0; i < kPasses; ++i) {
    const std::string cwd = path("node" + std::to_string(i));
    // Without launch::async the runs could be deferred until get() and go one after another. cwd
    // is captured by value because it dies with this iteration.
    passes.push_back(std::async(std::launch::async, [this, args, cwd] {
      return d_.run(args, "\x1b", cwd, {"DSZLOG=", "dszlog="});
    }));
    if (i == kPasses / 2)
      cleanup = std::async(std::launch::async, [this] {
        return d_.run({"-cleanup", d_.nativePath(path("www")), "Load Tester"});
      });
  }
  std::set<std::string> reported;
  for (int i = 0; i < kPasses; ++i) {
    e2e::childResult r = passes[static_cast<size_t>(i)].get();
    SCOPED_TRACE("pass " + std::to_string(i));
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.Err, m, std::regex("/Load_Tester/([0-9a-f]{16}) -> ")))
        << r.Err;
    // Two passes that reported the same directory would collapse into one entry and leave the set
    // smaller than 50.
    reported.insert(m[1]);
    const fs::path node = dir_ / ("node" + std::to_string(i));
    EXPECT_EQ(readAll(node / "dszlog"), log);
    EXPECT_EQ(readAll(node / "DSZ.LOG"), log);
  }
  // The cleanup must have ended before the directory is listed, or the expired entry might still
  // be there.
  e2e::childResult c = cleanup.get();
  EXPECT_EQ(c.ExitCode, 0) << c.Err;
  EXPECT_EQ(reported.size(), static_cast<size_t>(kPasses)) << "every pass its own directory";

  std::set<std::string> onDisk;
  for (const auto& e : fs::directory_iterator(user)) onDisk.insert(e.path().filename().string());
  // An expired directory left behind would show as an extra name, and a fresh one wrongly removed
  // as a missing name.
  EXPECT_EQ(onDisk, reported) << "the cleanup removed the expired directory and nothing else";
  for (const std::string& hex : reported) {
    for (const auto& [name, size] : files)
      EXPECT_EQ(readAll(user / hex / name), readAll(dir_ / "files" / name)) << hex << "/" << name;
    EXPECT_TRUE(fs::is_regular_file(user / hex / "index.html")) << hex;
  }
}

}  // namespace
