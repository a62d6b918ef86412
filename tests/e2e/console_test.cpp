// Whole passes of the built program on the console (-local): the screens on
// standard output byte for byte, the published files on disk, the report
// lines on standard error and the exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <tuple>

#include "disk.h"
#include "door.h"
#include "screens.h"
#include "source_dir.h"
#include "terminal_picture.h"
#include "testdir.h"
#include "zipcheck.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::door;
using e2e::freeBytes;
using e2e::kGB;
using e2e::readAll;

class ConsoleRun : public drovlin::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir_ / "www");
  }

  e2e::childResult runDoor(const std::vector<std::string>& positional, std::string input) {
    std::vector<std::string> args = {"-local", "bbs.example.com/", d_.nativePath(path("www")),
                                     " sysop "};
    args.insert(args.end(), positional.begin(), positional.end());
    // The transfer log goes to the scratch directory alone, whatever DSZLOG
    // says where the tests run.
    return d_.run(args, std::move(input), dir(), {"DSZLOG=", "dszlog="});
  }

  // The public address of a download directory of the user.
  static std::string addressOf(const fs::path& download) {
    return "https://bbs.example.com/webfiles/sysop/" + download.filename().string() + "/";
  }

  // Each file under `root` with its size, one a line.
  static std::string writtenUnder(const fs::path& root) {
    std::string out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec))
      if (it->is_regular_file(ec))
        out += it->path().string() + ": " + std::to_string(it->file_size(ec)) + " bytes\n";
    return out;
  }

  // The download directories made under www for the user.
  std::vector<fs::path> downloadDirs() const {
    std::vector<fs::path> dirs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "www" / "webfiles" / "sysop", ec))
      dirs.push_back(e.path());
    return dirs;
  }

  // The one download directory of a pass that finished with 0; empty, after
  // a failure, when there is none or more than one.
  fs::path theDownload(const e2e::childResult& r) const {
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    const std::vector<fs::path> dirs = downloadDirs();
    EXPECT_EQ(dirs.size(), 1u);
    return r.TimedOut || dirs.size() != 1 ? fs::path() : dirs[0];
  }

  // A -zip pass over `names` (files/<name>, written by the caller) and the
  // archive's outside readers: each entry, named as in `entries` (as its file
  // when that is empty), equal to its source.
  void checkArchiveOf(const std::vector<std::string>& names,
                      drovlin::testing::outsideReaders which = {},
                      const std::vector<std::string>& entries = {}) {
    std::string ctl;
    std::vector<std::pair<std::string, std::string>> manifest;
    std::uintmax_t bytes = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& n = names[i];
      ctl += "\"" + d_.nativePath(path("files/" + n)) + "\"\r\n";
      manifest.emplace_back(entries.empty() ? n : entries[i], path("files/" + n));
      bytes += fs::file_size(path("files/" + n));
    }
    writeFile("list.ctl", ctl);
    // The door reads every byte twice (the copy, the archive) and checks
    // each against its CRC: its time follows the data, and a busy machine
    // stretches it. A minute, and two more for each GiB.
    const auto limit = 60s + 2min * static_cast<int>(bytes >> 30);
    const auto began = std::chrono::steady_clock::now();
    e2e::childResult r = d_.run(
        {"-zip", "-local", "bbs.example.com", d_.nativePath(path("www")), "sysop", "@list.ctl"},
        "\x1b", dir(), {"DSZLOG=", "dszlog="}, -1, -1, limit);
    ASSERT_FALSE(r.TimedOut) << "the door was stopped after "
                             << std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::steady_clock::now() - began)
                                    .count()
                             << " s with " << (bytes >> 20) << " MiB to publish; it had written:\n"
                             << writtenUnder(dir_ / "www") << r.Err;
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    std::vector<fs::path> dirs = downloadDirs();
    ASSERT_EQ(dirs.size(), 1u);
    const fs::path zip =
        dirs[0] / ("download-" + dirs[0].filename().string().substr(0, 8) + ".zip");
    ASSERT_TRUE(fs::exists(zip)) << r.Out << r.Err;
    fs::create_directories(dir_ / "readers");
    drovlin::testing::checkWithOutsideReaders(zip.string(), manifest, path("readers"), which);
  }

  door d_;
};

// Splits `screen` around the one system message it holds, which differs
// between platforms: `before` and `after` must match exactly around it.
void expectAroundMessage(const std::string& screen, const std::string& before,
                         const std::string& after) {
  ASSERT_GE(screen.size(), before.size() + after.size()) << testing::PrintToString(screen);
  EXPECT_EQ(screen.substr(0, before.size()), before);
  EXPECT_EQ(screen.substr(screen.size() - after.size()), after);
  std::string message = screen.substr(before.size(), screen.size() - before.size() - after.size());
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

TEST_F(ConsoleRun, PublishesTheListAndShowsTheAddress) {
  writeFile("files/readme.txt", "hello\r\n");
  writeFile("files/data.bin", std::string(1280, 'x'));
  writeFile("files/Zo\xc3\xab & it's [1].txt", "z");
  writeFile("list.ctl",
            "PORT 1\r\nfiles/readme.txt\r\nfiles/missing.zip\r\nfiles/data.bin\r\n"
            "\"files/Zo\xc3\xab & it's [1].txt\"\r\n");
  const bool roomy = freeBytes(dir_ / "www") >= 20 * kGB;

  e2e::childResult r = runDoor({"@list.ctl"}, "abc\x1b");
  ASSERT_FALSE(r.TimedOut);
  std::vector<fs::path> dirs = downloadDirs();

  if (!roomy) {
    // Too little room here for a finished pass: the refusal is what shows.
    EXPECT_EQ(r.ExitCode, 1);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.Out, m, std::regex("destination drive has [^\r]+ free; 20 GB is required")));
    EXPECT_EQ(r.Out, e2e::kPrologue + e2e::errorScreen(m.str()));
    EXPECT_TRUE(dirs.empty()) << "the empty download directory must be removed";
    GTEST_SKIP() << "less than 20 GB free under " << dir() << ": checked the refusal only";
  }

  EXPECT_EQ(r.ExitCode, 0);
  ASSERT_EQ(dirs.size(), 1u);
  const std::string hex = dirs[0].filename().string();
  EXPECT_TRUE(std::regex_match(hex, std::regex("[0-9a-f]{16}"))) << hex;
  const std::string url = "https://bbs.example.com/webfiles/sysop/" + hex + "/";
  // The transfer log in the working directory: three records per file, and
  // under Wine three more for the one name that is no 8.3 name.
  const std::string logged =
      "drovlin: wrote " + std::string(d_.isWindowsBuild() ? "12" : "9") + " DSZ log line(s) to ";
  EXPECT_EQ(r.Err, logged + "dszlog\n" + logged +
                       "DSZ.LOG\ndrovlin: " + d_.nativePath(dirs[0].string()) + " -> " + url +
                       "\ndrovlin: waiting for ESC\n");
  EXPECT_EQ(readAll(dir_ / "dszlog"), readAll(dir_ / "DSZ.LOG"));
  EXPECT_TRUE(readAll(dir_ / "dszlog")
                  .starts_with("W 7 38400 bps 9999 cps 0 errors 0 1024 README.TXT\r\n"));

  const std::string missing = d_.isWindowsBuild() ? "files\\missing.zip" : "files/missing.zip";
  std::string expected =
      e2e::kPrologue + e2e::resultScreen("sysop", url,
                                         {{"readme.txt", "7 bytes"},
                                          {"data.bin", "1.2 KB"},
                                          {"Zo\xc3\xab & it's [1].txt", "1 bytes"}},
                                         {"@@"});
  size_t at = expected.find("@@");
  expectAroundMessage(r.Out, expected.substr(0, at) + missing + ": open ", expected.substr(at + 2));

  EXPECT_EQ(readAll(dirs[0] / "readme.txt"), "hello\r\n");
  EXPECT_EQ(readAll(dirs[0] / "data.bin"), std::string(1280, 'x'));
  EXPECT_EQ(readAll(dirs[0] / "Zo\xc3\xab & it's [1].txt"), "z");
  std::string index = readAll(dirs[0] / "index.html");
  EXPECT_NE(index.find("href=\"readme.txt\""), std::string::npos) << index;
  EXPECT_NE(index.find("href=\"Zo%C3%AB%20%26%20it%27s%20%5B1%5D.txt\""), std::string::npos)
      << index;
}

// The moment `keep` after `t`, as a caller is shown it: UTC, to the minute.
std::string expiryAfter(std::chrono::system_clock::time_point t, std::chrono::minutes keep) {
  const std::time_t when = std::chrono::system_clock::to_time_t(t + keep);
  std::tm utc{};
  gmtime_r(&when, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &utc);
  return buf;
}

// text with every "@<code>@" of `values` replaced, each once per place.
std::string filled(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [code, value] : values) {
    for (size_t at = text.find(code); at != std::string::npos;
         at = text.find(code, at + value.size()))
      text.replace(at, code.size(), value);
  }
  return text;
}

// The example templates of the sysop's guide, with a title and a keep time:
// the caller gets the art with its codes filled in (up to its Ctrl-Z, lone
// line feeds made CR LF), and the page is the HTML with its codes filled in;
// the codes of the options not given are empty.
TEST_F(ConsoleRun, TheExampleTemplatesWithATitleAndAKeepTime) {
  if (freeBytes(dir_ / "www") < 20 * kGB) GTEST_SKIP() << "less than 20 GB free under " << dir();
  const std::string art =
      readAll(fs::path(drovlin::testing::sourceDir()) / "docs/templates/result.ans");
  const std::string html =
      readAll(fs::path(drovlin::testing::sourceDir()) / "docs/templates/index.html");
  writeFile("files/R&D.txt", std::string(1024, 'r'));
  writeFile("files/b.bin", std::string(512, 'b'));
  writeFile("list.ctl", "files/R&D.txt\r\nfiles/b.bin\r\n");
  std::vector<std::string> args = {
      "-title",
      "Cool BBS",
      "-keep",
      "36h",
      "-screen",
      d_.nativePath(drovlin::testing::sourceDir() + "/docs/templates/result.ans"),
      "-page",
      d_.nativePath(drovlin::testing::sourceDir() + "/docs/templates/index.html"),
      "-local",
      "bbs.example.com/",
      d_.nativePath(path("www")),
      " sysop ",
      "@list.ctl"};
  const auto before = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
  e2e::childResult r = d_.run(args, "\x1b", dir(), {"DSZLOG=", "dszlog="});
  const auto after = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::vector<fs::path> dirs = downloadDirs();
  ASSERT_EQ(dirs.size(), 1u);
  const std::string url = addressOf(dirs[0]);
  EXPECT_EQ(r.Err.find("template"), std::string::npos) << r.Err;

  // The directory was made between the two readings of the clock.
  const std::string expires = expiryAfter(before, std::chrono::hours(36));
  const std::string orLater = expiryAfter(after, std::chrono::hours(36));
  std::string screenArt = art.substr(0, art.find('\x1a'));
  screenArt = filled(screenArt, {{"\n", "\r\n"}});
  // Without -zip, -sha256 and -qr their codes are empty.
  const std::vector<std::pair<std::string, std::string>> common = {
      {"@TITLE@", "Cool BBS"}, {"@USER@", "sysop"}, {"@COUNT@", "2"}, {"@SIZE@", "1.5 KB"},
      {"@KEEP@", "36 hours"},  {"@URL@", url},      {"@ZIP@", ""},    {"@ZIPSIZE@", ""},
      {"@SUMS@", ""},          {"@QR@", ""}};
  auto screenWith = [&](const std::string& when) {
    std::vector<std::pair<std::string, std::string>> v = common;
    v.push_back({"@EXPIRES@", when});
    v.push_back({"@FILES@", "    R&D.txt" + std::string(25, ' ') + "  1.0 KB\r\n" + "    b.bin" +
                                std::string(27, ' ') + "  512 bytes\r\n"});
    v.push_back({"@PROBLEMS@", ""});
    return "\x1b[0m\x1b[2J\x1b[H\x1b[1;36m  Cool BBS Web Download\r\n\r\n\x1b[1;37m  Copying "
           "files...\r\n\x1b[0m" +
           filled(screenArt, v);
  };
  EXPECT_TRUE(r.Out == screenWith(expires) || r.Out == screenWith(orLater))
      << testing::PrintToString(r.Out) << "\n"
      << testing::PrintToString(screenWith(expires));

  auto pageWith = [&](const std::string& when) {
    std::vector<std::pair<std::string, std::string>> v = common;
    v.push_back({"@EXPIRES@", when});
    v.push_back({"@FILES@",
                 "<ul>\n<li><a href=\"R%26D.txt\" download=\"R&amp;D.txt\">R&amp;D.txt</a> "
                 "<span class=\"meta\">(1.0 KB)</span></li>\n<li><a href=\"b.bin\" "
                 "download=\"b.bin\">b.bin</a> <span class=\"meta\">(512 bytes)</span></li>\n"
                 "</ul>\n"});
    v.push_back({"@PROBLEMS@", ""});
    return filled(html, v);
  };
  const std::string page = readAll(dirs[0] / "index.html");
  EXPECT_TRUE(page == pageWith(expires) || page == pageWith(orLater)) << page;
}

// The same example templates serve -zip, -sha256 and -qr: the screen names
// the archive and the checksum file after the files and ends with the
// address and its code, which a reader decodes from a picture of the last
// 24 lines; the page links the archive and the checksum file.
TEST_F(ConsoleRun, TheExampleTemplatesShowTheArchiveTheChecksumsAndTheCode) {
  if (freeBytes(dir_ / "www") < 20 * kGB) GTEST_SKIP() << "less than 20 GB free under " << dir();
  writeFile("files/R&D.txt", std::string(1024, 'r'));
  writeFile("files/b.bin", std::string(512, 'b'));
  writeFile("list.ctl", "files/R&D.txt\r\nfiles/b.bin\r\n");
  e2e::childResult r =
      d_.run({"-zip", "-sha256", "-qr", "-screen",
              d_.nativePath(drovlin::testing::sourceDir() + "/docs/templates/result.ans"), "-page",
              d_.nativePath(drovlin::testing::sourceDir() + "/docs/templates/index.html"), "-local",
              "bbs.example.com/", d_.nativePath(path("www")), " sysop ", "@list.ctl"},
             "\x1b", dir(), {"DSZLOG=", "dszlog="});
  const fs::path dl = theDownload(r);
  ASSERT_FALSE(dl.empty());
  const std::string url = addressOf(dl);
  EXPECT_EQ(r.Err.find("template"), std::string::npos) << r.Err;
  const std::string zip = "download-" + dl.filename().string().substr(0, 8) + ".zip";
  ASSERT_TRUE(fs::exists(dl / zip));
  ASSERT_TRUE(fs::exists(dl / "SHA256SUMS"));
  const auto zipBytes = static_cast<double>(fs::file_size(dl / zip));
  ASSERT_GT(zipBytes, 1024.0);
  char zipSize[32];
  std::snprintf(zipSize, sizeof zipSize, "%.1f KB", zipBytes / 1024);

  EXPECT_NE(
      r.Out.find("  512 bytes\r\n\x1b[0;32m    " + zip + "  " + zipSize + "\r\n    SHA256SUMS\r\n"),
      std::string::npos)
      << testing::PrintToString(r.Out);
  const std::string esc = "\x1b[1;36m  Press ESCAPE or Ctrl-X when you are done.\x1b[0m\r\n";
  ASSERT_TRUE(r.Out.ends_with(esc)) << testing::PrintToString(r.Out);
  EXPECT_NE(r.Out.find("\x1b[1;33m  " + url + "\r\n"), std::string::npos);
  EXPECT_EQ(r.Out.find("@QR@"), std::string::npos);
  const e2e::terminalScreen shown = e2e::playTerminal(r.Out, e2e::terminalCharset::utf8);
  EXPECT_TRUE(shown.showsLine("  " + url)) << testing::PrintToString(shown.Text);
  EXPECT_TRUE(shown.showsLine("  Press ESCAPE or Ctrl-X when you are done."));
  if (e2e::haveZbarimg()) {
    const std::string png = path("example-screen.png");
    ASSERT_TRUE(e2e::writeScreenPng(png, shown));
    EXPECT_EQ(e2e::zbarimg(png), url + "\n") << png;
  }

  const std::string page = readAll(dl / "index.html");
  for (const std::string& want :
       {"<a class=\"more\" href=\"" + zip + "\" download>All files in one archive: " + zip + " (" +
            zipSize + ")</a>\n",
        std::string("<a class=\"more\" href=\"SHA256SUMS\" download>SHA-256 checksums of the "
                    "files: SHA256SUMS</a>\n"),
        std::string("</a> <span class=\"meta\">(512 bytes)</span> <span class=\"meta\">SHA-256 "
                    "<code>")})
    EXPECT_NE(page.find(want), std::string::npos) << want << "\n" << page;
  // No code is left as written.
  for (const char* code : {"@ZIP@", "@ZIPSIZE@", "@SUMS@", "@FILES@", "@URL@"})
    EXPECT_EQ(page.find(code), std::string::npos) << code;
}

// A name that holds a control reordering the text after it (U+202E makes
// "invoice<U+202E>gnp.exe" read "invoiceexe.png") reads on the screen and
// the page as it is written, the control shown as '?'; the file keeps its
// name, and its link downloads it under that name.
TEST_F(ConsoleRun, ANameCannotReorderTheScreenOrThePage) {
  if (freeBytes(dir_ / "www") < 20 * kGB) GTEST_SKIP() << "less than 20 GB free under " << dir();
  const std::string name = "invoice\u202Egnp.exe";
  writeFile("files/" + name, "MZ");
  writeFile("files/x\u2067y\u2069.txt", "xy");
  writeFile("list.ctl", "files/" + name + "\r\nfiles/x\u2067y\u2069.txt\r\n");
  e2e::childResult r = runDoor({"@list.ctl"}, "\x1b");
  const fs::path dl = theDownload(r);
  ASSERT_FALSE(dl.empty());
  EXPECT_EQ(r.Out,
            e2e::kPrologue +
                e2e::resultScreen("sysop", addressOf(dl),
                                  {{"invoice?gnp.exe", "2 bytes"}, {"x?y?.txt", "2 bytes"}}, {}));
  EXPECT_EQ(readAll(dl / name), "MZ");
  const std::string page = readAll(dl / "index.html");
  EXPECT_NE(page.find("<li><a href=\"invoice%E2%80%AEgnp.exe\" download=\"" + name +
                      "\">invoice?gnp.exe</a>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<li><a href=\"x%E2%81%A7y%E2%81%A9.txt\" download=\"x\u2067y\u2069.txt\">"
                      "x?y?.txt</a>"),
            std::string::npos)
      << page;
}

// A title holding codes is shown as typed, on the screen and on the page
// alike; one that names its own code ends the pass like any other.
TEST_F(ConsoleRun, ATitleHoldingCodesIsShownAsTyped) {
  if (freeBytes(dir_ / "www") < 20 * kGB) GTEST_SKIP() << "less than 20 GB free under " << dir();
  writeFile("a.txt", "a");
  const std::string screen = d_.nativePath(writeFile("screen.ans", "[@TITLE@|@USER@]\n"));
  const std::string page = d_.nativePath(writeFile("page.html", "<h1>@TITLE@|@USER@</h1>\n"));
  for (const std::string title : {"Files of @USER@", "@TITLE@ and @TITLE@"}) {
    SCOPED_TRACE(title);
    fs::remove_all(dir_ / "www");
    e2e::childResult r = d_.run({"-title", title, "-screen", screen, "-page", page, "-local",
                                 "bbs.example.com", d_.nativePath(path("www")), "sysop", "a.txt"},
                                "\x1b", dir(), {"DSZLOG=", "dszlog="});
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_TRUE(r.Out.ends_with("[" + title + "|sysop]\r\n")) << testing::PrintToString(r.Out);
    std::vector<fs::path> dirs = downloadDirs();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(readAll(dirs[0] / "index.html"), "<h1>" + title + "|sysop</h1>\n");
  }
}

// -zip: one more file, the archive of all the files, which Info-ZIP's unzip
// and Python's zipfile read whole, each entry equal to its source; the screen
// and the page name it; the transfer log credits the files alone.
TEST_F(ConsoleRun, TheArchiveOfAllTheFiles) {
  if (freeBytes(dir_ / "www") < 20 * kGB) GTEST_SKIP() << "less than 20 GB free under " << dir();
  writeFile("files/empty.txt", "");
  writeFile("files/R&D \xc3\xa9t\xc3\xa9.txt", "summer");
  writeFile("files/data.bin", std::string(100000, 'd'));
  writeFile("list.ctl",
            "files/empty.txt\r\n\"files/R&D \xc3\xa9t\xc3\xa9.txt\"\r\nfiles/data.bin\r\n");
  e2e::childResult r = d_.run(
      {"-zip", "-local", "bbs.example.com", d_.nativePath(path("www")), "sysop", "@list.ctl"},
      "\x1b", dir(), {"DSZLOG=", "dszlog="});
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::vector<fs::path> dirs = downloadDirs();
  ASSERT_EQ(dirs.size(), 1u);
  const std::string name = "download-" + dirs[0].filename().string().substr(0, 8) + ".zip";
  const fs::path zip = dirs[0] / name;
  ASSERT_TRUE(fs::exists(zip)) << r.Out;
  EXPECT_NE(r.Out.find("    " + name), std::string::npos) << r.Out;
  EXPECT_NE(readAll(dirs[0] / "index.html").find("download=\"" + name + "\""), std::string::npos);
  EXPECT_EQ(readAll(dir_ / "dszlog").find("DOWNLOAD"), std::string::npos);
  EXPECT_FALSE(fs::exists(dirs[0] / (name + ".part")));

  const std::string quoted = "'" + zip.string() + "'";
  EXPECT_EQ(std::system(("unzip -tq " + quoted + " >/dev/null").c_str()), 0);
  const std::string check =
      "python3 -c 'import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "names = sorted(z.namelist())\n"
      "assert names == sorted([\"empty.txt\", \"R&D \\u00e9t\\u00e9.txt\", \"data.bin\"]), names\n"
      "for n in names:\n"
      "  assert z.read(n) == open(sys.argv[2] + \"/\" + n, \"rb\").read(), n\n' " +
      quoted + " '" + (dir_ / "files").string() + "'";
  EXPECT_EQ(std::system(check.c_str()), 0) << check;
}

// What a shell command writes to its standard output.
std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// -sha256: SHA256SUMS beside the files, which sha256sum checks and would
// have written the same, with the archive when there is one; the page shows
// each digest. With -zip the digests come from the archive's read, without
// it from a read of their own.
TEST_F(ConsoleRun, ChecksumsOfTheFilesAndTheArchive) {
  if (freeBytes(dir_ / "www") < 20 * kGB) GTEST_SKIP() << "less than 20 GB free under " << dir();
  std::vector<std::string> names = {"empty.txt", "R&D \xc3\xa9t\xc3\xa9.txt", "data.bin"};
  // Only a Linux name can hold a backslash, which sha256sum escapes.
  if (!d_.isWindowsBuild()) names.push_back("back\\slash.txt");
  std::string ctl;
  for (const std::string& n : names) {
    writeFile("files/" + n, n == "empty.txt"  ? ""
                            : n == "data.bin" ? std::string(3 << 20, 'd')
                                              : n);
    ctl += "\"files/" + n + "\"\r\n";
  }
  writeFile("list.ctl", ctl);
  for (bool zip : {true, false}) {
    SCOPED_TRACE(zip ? "-zip -sha256" : "-sha256");
    fs::remove_all(dir_ / "www");
    std::vector<std::string> args = {
        "-sha256", "-local", "bbs.example.com", d_.nativePath(path("www")), "sysop", "@list.ctl"};
    if (zip) args.insert(args.begin(), "-zip");
    e2e::childResult r = d_.run(args, "\x1b", dir(), {"DSZLOG=", "dszlog="});
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    std::vector<fs::path> dirs = downloadDirs();
    ASSERT_EQ(dirs.size(), 1u);
    const std::string sums = readAll(dirs[0] / "SHA256SUMS");
    std::string expectCmd = "cd '" + dirs[0].string() + "' && sha256sum --";
    for (const std::string& n : names) expectCmd += " '" + n + "'";
    if (zip) expectCmd += " download-" + dirs[0].filename().string().substr(0, 8) + ".zip";
    EXPECT_EQ(commandOutput(expectCmd), sums);
    EXPECT_EQ(
        std::system(
            ("cd '" + dirs[0].string() + "' && sha256sum -c --strict --quiet SHA256SUMS").c_str()),
        0)
        << sums;
    const std::string page = readAll(dirs[0] / "index.html");
    EXPECT_NE(page.find("SHA-256 <code>" + sums.substr(0, 64) + "</code>"), std::string::npos)
        << page;
    EXPECT_NE(page.find("download=\"SHA256SUMS\""), std::string::npos) << page;
  }
}

// The archives of both builds, read by Python's zipfile, Info-ZIP's unzip,
// 7-Zip and libarchive's bsdtar: an empty file and names with blanks, '&'
// and letters outside ASCII; then 1,000 files.
TEST_F(ConsoleRun, OutsideReadersAgreeOnTheArchive) {
  if (freeBytes(dir_ / "www") < 20 * kGB) GTEST_SKIP() << "less than 20 GB free under " << dir();
  std::vector<std::string> names = {
      "empty.txt", "my notes & letters.txt",
      "Gr\xc3\xbc\xc3\x9f"
      "e aus K\xc3\xb6ln.txt",
      "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac.doc",
      "\xe6\x97\xa5\xe6\x9c\xac.txt"};
  for (const std::string& n : names) writeFile("files/" + n, n == "empty.txt" ? "" : n + "\n");
  {
    SCOPED_TRACE("names");
    checkArchiveOf(names);
  }
  fs::remove_all(dir_ / "www");
  names.clear();
  for (int i = 1; i <= 1000; ++i) {
    names.push_back("file" + std::to_string(i) + ".dat");
    writeFile("files/" + names.back(), std::string(static_cast<size_t>(i * 7), char('a' + i % 26)));
  }
  SCOPED_TRACE("1,000 files");
  checkArchiveOf(names);
}

// Names that a reader would refuse (bytes that are not UTF-8) or unpack
// elsewhere ('\\' and ':', which readers take for folders and drives) enter
// the archive with '_' in their place, unique after the names that need no
// change: every reader reads the archive whole, and bsdtar unpacks one plain
// file per entry. The published files keep their names.
TEST_F(ConsoleRun, ArchiveEntriesUnpackAsOneFileEachInEveryReader) {
  if (d_.isWindowsBuild())
    GTEST_SKIP() << "names with '\\', ':' or bytes that are not UTF-8 exist on Linux only";
  if (freeBytes(dir_ / "www") < 20 * kGB) GTEST_SKIP() << "less than 20 GB free under " << dir();
  const std::vector<std::pair<std::string, std::string>> names = {
      // published name, entry name
      {"bad\xff\xfename.bin", "bad__name.bin"},
      {"\xc3", "_"},
      {"a\\b.txt", "a_b_2.txt"},
      {"\\abs.txt", "_abs.txt"},
      {"c:drive.txt", "c_drive.txt"},
      {"trail\\", "trail_"},
      {"a_b.txt", "a_b.txt"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e.txt",
       "Gr\xc3\xbc\xc3\x9f"
       "e.txt"},
  };
  std::vector<std::string> published, entries;
  for (const auto& [name, entry] : names) {
    writeFile("files/" + name, "the file published as " + name + "\n");
    published.push_back(name);
    entries.push_back(entry);
  }
  checkArchiveOf(published, {}, entries);
  const std::vector<fs::path> dirs = downloadDirs();
  ASSERT_EQ(dirs.size(), 1u);
  for (const std::string& name : published)
    EXPECT_EQ(readAll(dirs[0] / name), "the file published as " + name + "\n");
}

// A sparse source of 4.5 GiB: the archive needs ZIP64 for its size and for
// the offset of the entry after it, and every reader checks it whole.
TEST_F(ConsoleRun, OutsideReadersAgreeOnAnArchivePastFourGiB) {
  if (freeBytes(dir_ / "www") < 40 * kGB) GTEST_SKIP() << "less than 40 GB free under " << dir();
  writeFile("files/before.txt", "before\n");
  writeFile("files/big.bin", "");
  fs::resize_file(path("files/big.bin"), std::uintmax_t{9} << 29);
  writeFile("files/after.txt", std::string(5000, 'z'));
  // bsdtar extracts the entry behind the big one only, not 4.5 GiB more.
  // Without the readers (with sanitizers) the door still writes the archive.
  const bool readers = drovlin::testing::bigArchiveReadersRun();
  checkArchiveOf({"before.txt", "big.bin", "after.txt"},
                 {readers, readers, readers, readers, "after.txt"});
}

// -qr, in UTF-8 and with -cp437: on an 80x24 terminal the finished screen
// shows the address line and the whole code together, even below a list of
// files longer than the screen, and zbarimg reads the address from a picture
// of that screen. A longer address gets its code too (seen on a taller
// terminal), and with -cp437 a file name arrives in code page 437.
TEST_F(ConsoleRun, TheAddressAsAQrCodeThatAReaderDecodes) {
  if (freeBytes(dir_ / "www") < 20 * kGB) GTEST_SKIP() << "less than 20 GB free under " << dir();
  if (!e2e::haveZbarimg()) GTEST_SKIP() << "zbarimg (Debian package zbar-tools) does not run here";
  std::string list;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "files/part" + std::to_string(i) + ".txt";
    writeFile(name, "x");
    list += name + "\r\n";
  }
  writeFile(
      "files/Gr\xc3\xbc\xc3\x9f"
      "e.txt",
      "g");
  writeFile("list.ctl", list +
                            "\"files/Gr\xc3\xbc\xc3\x9f"
                            "e.txt\"\r\n");
  const struct {
    const char* name;
    std::vector<std::string> options;
    e2e::terminalCharset charset;
    std::size_t urlLength;
    int rows;
  } cases[] = {
      {"UTF-8, 78 bytes", {"-qr"}, e2e::terminalCharset::utf8, 78, 24},
      {"CP437, 78 bytes", {"-qr", "-cp437"}, e2e::terminalCharset::cp437, 78, 24},
      {"UTF-8, 60 bytes", {"-qr"}, e2e::terminalCharset::utf8, 60, 24},
      {"CP437, 120 bytes", {"-qr", "-cp437"}, e2e::terminalCharset::cp437, 120, 40},
  };
  // The address is https://bbs.example.com/webfiles/<user>/<16 hex digits>/.
  const std::size_t fixed = std::string("https://bbs.example.com/webfiles///").size() + 16;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user(c.urlLength - fixed, 'q');
    std::vector<std::string> args = c.options;
    args.insert(args.end(),
                {"-local", "bbs.example.com", d_.nativePath(path("www")), user, "@list.ctl"});
    e2e::childResult r = d_.run(args, "\x1b", dir(), {"DSZLOG=", "dszlog="});
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    const std::size_t arrow = r.Err.find(" -> https://");
    ASSERT_NE(arrow, std::string::npos) << r.Err;
    const std::string url = r.Err.substr(arrow + 4, c.urlLength);
    ASSERT_EQ(r.Err.substr(arrow + 4 + c.urlLength, 1), "\n") << r.Err;

    const e2e::terminalScreen shown = e2e::playTerminal(r.Out, c.charset, 80, c.rows);
    // A longer address wraps, and its code needs a taller screen.
    if (c.urlLength <= 78) {
      EXPECT_TRUE(shown.showsLine("  " + url)) << testing::PrintToString(shown.Text);
    }
    const std::string png =
        path(std::string("screen-") + std::to_string(c.urlLength) +
             (c.charset == e2e::terminalCharset::cp437 ? "-cp437" : "") + ".png");
    ASSERT_TRUE(e2e::writeScreenPng(png, shown));
    EXPECT_EQ(e2e::zbarimg(png), url + "\n") << png;
    const std::string name = c.charset == e2e::terminalCharset::cp437 ? "Gr\x81\xe1"
                                                                        "e.txt"
                                                                      : "Gr\xc3\xbc\xc3\x9f"
                                                                        "e.txt";
    EXPECT_NE(r.Out.find("    " + name + std::string(32 - 9, ' ') + "  1 bytes\r\n"),
              std::string::npos);
  }
}

// A template that is missing never fails a pass: the built-in screen and
// page, and one line each on standard error.
TEST_F(ConsoleRun, MissingTemplatesGiveTheBuiltInScreenAndPage) {
  if (freeBytes(dir_ / "www") < 20 * kGB) GTEST_SKIP() << "less than 20 GB free under " << dir();
  writeFile("a.txt", "a");
  const std::string screen = d_.nativePath(path("no-screen.ans"));
  const std::string page = d_.nativePath(path("no-page.html"));
  e2e::childResult r = d_.run({"-screen", screen, "-page", page, "-local", "bbs.example.com",
                               d_.nativePath(path("www")), "sysop", "a.txt"},
                              "\x1b", dir(), {"DSZLOG=", "dszlog="});
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::vector<fs::path> dirs = downloadDirs();
  ASSERT_EQ(dirs.size(), 1u);
  const std::string url = addressOf(dirs[0]);
  EXPECT_EQ(r.Out, e2e::kPrologue + e2e::resultScreen("sysop", url, {{"a.txt", "1 bytes"}}, {}));
  for (const auto& [kind, file, instead] :
       {std::tuple{"screen", screen, "the built-in screen is shown"},
        std::tuple{"page", page, "the built-in page is written"}}) {
    const std::string start = "drovlin: " + std::string(kind) + " template " + file + ": open ";
    const size_t at = r.Err.find(start);
    ASSERT_NE(at, std::string::npos) << r.Err;
    const std::string line = r.Err.substr(at, r.Err.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with(std::string("; ") + instead)) << line;
  }
  const std::string index = readAll(dirs[0] / "index.html");
  EXPECT_NE(index.find("<title>MVX BBS Downloads</title>"), std::string::npos) << index;
  EXPECT_NE(index.find("href=\"a.txt\""), std::string::npos) << index;
}

TEST_F(ConsoleRun, ASourceWhoseOpenHangsIsReportedAndTheRestPublished) {
  if (d_.isWindowsBuild()) GTEST_SKIP() << "a FIFO does not hold up an open under Wine";
  if (freeBytes(dir_ / "www") < 20 * kGB) GTEST_SKIP() << "less than 20 GB free under " << dir();
  writeFile("a.txt", "a");
  writeFile("b.txt", "bb");
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
  writeFile("list.ctl", "a.txt\r\npipe\r\nb.txt\r\n");

  auto began = std::chrono::steady_clock::now();
  e2e::childResult r = runDoor({"@list.ctl"}, "\x1b");
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0);
  std::vector<fs::path> dirs = downloadDirs();
  ASSERT_EQ(dirs.size(), 1u);
  const std::string url =
      "https://bbs.example.com/webfiles/sysop/" + dirs[0].filename().string() + "/";
  EXPECT_EQ(r.Out, e2e::kPrologue + e2e::resultScreen("sysop", url,
                                                      {{"a.txt", "1 bytes"}, {"b.txt", "2 bytes"}},
                                                      {"pipe: timeout opening pipe"}));
  // The size check and the copy each give the open its 2 seconds.
  EXPECT_GE(took, std::chrono::milliseconds(4000));
  EXPECT_EQ(readAll(dirs[0] / "b.txt"), "bb");
}

TEST_F(ConsoleRun, ListThatFailsToLoadShowsTheErrorScreen) {
  e2e::childResult r = runDoor({"@nothing.ctl"}, "");
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "drovlin: waiting for ESC\ndrovlin: wait for ESC: EOF\n");
  const std::string before =
      e2e::kPrologue + "\x1b[0m\x1b[2J\x1b[H\x1b[1;31m  read control file nothing.ctl: ";
  const std::string after =
      "\r\n\r\n\x1b[1;36m  Press ESCAPE or Ctrl-X to return to the BBS.\r\n\x1b[0m";
  expectAroundMessage(r.Out, before, after);
  EXPECT_FALSE(fs::exists(dir_ / "www" / "webfiles"));
}

TEST_F(ConsoleRun, OverTheSizeLimitLeavesNoDownloadDirectory) {
  // Sparse files: 3 GB + 3 GB passes the 5 GB limit without using the disk.
  for (const char* name : {"big1.bin", "big2.bin"}) {
    std::ofstream(dir_ / name).close();
    fs::resize_file(dir_ / name, 3 * kGB);
  }
  writeFile("list.ctl", "big1.bin\r\nbig2.bin\r\n");
  e2e::childResult r = runDoor({"@list.ctl"}, "\x18");
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Out, e2e::kPrologue + e2e::errorScreen("total file size 6.0 GB is more than 5 GB"));
  EXPECT_EQ(r.Err, "drovlin: waiting for ESC\n");
  EXPECT_TRUE(downloadDirs().empty());
}

// Names that the old DOS rules would take for devices or trim (a caller
// named COM5, sources named NUL, CON or "dot.") are published as they are,
// with the web root given relative to the working directory and in full.
TEST_F(ConsoleRun, DeviceNamesAndTrailingDotsArePublishedUnderTheirOwnNames) {
  if (freeBytes(dir_ / "www") < 20 * kGB) GTEST_SKIP() << "less than 20 GB free under " << dir();
  const std::vector<std::string> names = {"NUL", "CON", "AUX.txt", "COM1.zip", "lpt9.txt", "dot."};
  std::string list;
  for (const std::string& name : names) {
    writeFile("files/" + name, "bytes of " + name);
    list += "files/" + name + "\r\n";
  }
  writeFile("list.ctl", list);
  for (const std::string& root : {std::string("www"), d_.nativePath(path("www2"))}) {
    for (const std::string& user : {std::string("COM5"), std::string("Con.Artist")}) {
      SCOPED_TRACE(root + " " + user);
      e2e::childResult r =
          d_.run({"-local", "bbs.example.com", root, user, "@list.ctl"}, "\x1b", dir());
      ASSERT_FALSE(r.TimedOut);
      EXPECT_EQ(r.ExitCode, 0) << r.Err;
      const fs::path userDir = dir_ / (root == "www" ? "www" : "www2") / "webfiles" / user;
      std::vector<fs::path> dirs;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(userDir, ec)) dirs.push_back(e.path());
      ASSERT_EQ(dirs.size(), 1u) << userDir;
      for (const std::string& name : names) {
        EXPECT_EQ(readAll(dirs[0] / name), "bytes of " + name) << name;
      }
      EXPECT_EQ(r.Out.find("Problems"), std::string::npos) << r.Out;
      fs::remove_all(dirs[0]);
    }
  }
}

// A control file that is no plain file, or a device listed as a source,
// never holds the door up or streams into the download directory; a list
// saved with a byte-order mark loses no line.
TEST_F(ConsoleRun, DevicesAndFIFOsAreRefusedAndAByteOrderMarkIsSkipped) {
  const std::string zero = d_.nativePath("/dev/zero");
  std::vector<std::string> lists = {zero};
  if (!d_.isWindowsBuild()) {  // a FIFO does not hold up an open under Wine
    ASSERT_EQ(mkfifo(path("pipe.ctl").c_str(), 0644), 0);
    lists.push_back("pipe.ctl");
  }
  for (const std::string& list : lists) {
    SCOPED_TRACE(list);
    e2e::childResult r = runDoor({"@" + list}, "\x1b");
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 1);
    const std::string why = list == "pipe.ctl" ? "timeout opening pipe.ctl" : "not a regular file";
    EXPECT_EQ(r.Out, e2e::kPrologue + e2e::errorScreen("read control file " + list + ": " + why));
    EXPECT_FALSE(fs::exists(dir_ / "www" / "webfiles"));
  }
  if (!d_.isWindowsBuild()) {
    std::fstream writer(path("pipe.ctl"), std::ios::in | std::ios::out);
  }

  if (freeBytes(dir_ / "www") < 20 * kGB) GTEST_SKIP() << "less than 20 GB free under " << dir();
  writeFile("a.txt", "a");
  writeFile("bom.ctl",
            "\xEF\xBB\xBF"
            "a.txt\r\n" +
                zero + "\r\n");
  e2e::childResult r = runDoor({"@bom.ctl"}, "\x1b");
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::vector<fs::path> dirs = downloadDirs();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(readAll(dirs[0] / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(dirs[0] / "zero"));
  EXPECT_NE(r.Out.find("    " + zero + ": not a regular file\r\n"), std::string::npos) << r.Out;
}

}  // namespace
