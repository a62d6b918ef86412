#include "screen.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cp437.h"
#include "qr.h"
#include "reordering.h"

namespace drovlin {
namespace {

// The built-in result screen of user at url with these files and problems.
std::string screenOf(std::string_view user, std::string_view url,
                     std::span<const CopiedFile> copied, std::span<const Error> problems,
                     passLook look = {}) {
  look.User = user;
  look.URL = url;
  look.Copied = copied;
  look.Problems = problems;
  return renderScreen(look);
}

const std::string kBorder =
    "  +" + std::string(62, '-') + "+\r\n";  // two spaces, corner, 62 hyphens, corner

// Steps 1 to 11 of the result screen.
std::string head() {
  const std::string cyan = "\x1b[1;36m";
  return std::string("\x1b[0m") + "\x1b[2J\x1b[H" + cyan + kBorder + "  |  " + "\x1b[1;33m" +
         "MVX BBS  Web Download" + cyan + std::string(39, ' ') + "|\r\n" + kBorder + "\x1b[0m";
}

// Steps 21 to 26.
std::string tail() {
  return std::string("\r\n") + "\x1b[1;36m" + "  Download from the URL above.\r\n" +
         "  Press ESCAPE or Ctrl-X when you are finished downloading.\r\n" + "\x1b[0m" + "\r\n";
}

// Steps 12 to 18 for user "Zoë" and the address below.
const std::string kURL = "https://bbs.example.com/webfiles/Zo\xc3\xab/0123456789abcdef/";
std::string userAndAddress() {
  return "  \x1b[0;36mUser:\x1b[0m  \x1b[1;37mZo\xc3\xab\r\n\r\n" + std::string("\x1b[1;32m") +
         "  Your files are ready on the web. Open this URL:\r\n\r\n" + "\x1b[1;33m" + "  " + kURL +
         "\r\n\r\n" + "\x1b[1;37m" + "  Files:\r\n";
}

TEST(Screen, FixedPieces) {
  EXPECT_EQ(head().size(), 240u);
  EXPECT_EQ(tail().size(), 108u);
  EXPECT_EQ(kBorder.size(), 68u);

  EXPECT_EQ(screenPrologue.size(), 75u);
  EXPECT_EQ(screenPrologue,
            "\x1b[0m\x1b[2J\x1b[H\x1b[1;36m  MVX BBS Web Download\r\n\r\n\x1b[1;37m"
            "  Copying files...\r\n\x1b[0m");
}

TEST(Screen, ErrorScreen) {
  const std::string message = "total file size 6.0 GB is more than 5 GB";
  const std::string want = std::string("\x1b[0m\x1b[2J\x1b[H\x1b[1;31m  ") + message +
                           "\r\n\r\n\x1b[1;36m  Press ESCAPE or Ctrl-X to return to the BBS.\r\n"
                           "\x1b[0m";
  EXPECT_EQ(errorScreen(message), want);
  EXPECT_EQ(errorScreen("").size(), 83u);
  EXPECT_EQ(errorScreen("\xc3\x96\r\n\x1b").size(), 83u + 5);
}

TEST(Screen, ResultScreen) {
  const std::string name32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ-1.zip";
  const std::string name40 = "a-very-long-file-name-for-the-screen.zip";
  const std::string umlauts10 =
      "\xc3\x84\xc3\x96\xc3\x9c\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f"
      "\xc3\xa9\xc3\xa8\xc3\xaa";                                      // ÄÖÜäöüßéèê
  const std::string cjk = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt";  // 日本語.txt
  ASSERT_EQ(name32.size(), 32u);
  ASSERT_EQ(name40.size(), 40u);
  ASSERT_EQ(umlauts10.size(), 20u);

  const std::string green = "\x1b[1;32m";
  const std::string red = "\x1b[1;31m";
  const std::string problems2 =
      "\r\n" + red + "  Problems:\r\n" +
      "    C:\\FILES\\gone.zip: open \\\\?\\C:\\FILES\\gone.zip: The system cannot find the "
      "file specified.\r\n" +
      "    write C:\\WWW\\webfiles\\bob\\0123\\index.html: There is not enough space on the "
      "disk.\r\n";
  const std::vector<Error> twoProblems = {
      Error::msg("open \\\\?\\C:\\FILES\\gone.zip: The system cannot find the file specified.")
          .wrap("C:\\FILES\\gone.zip"),
      Error::msg("There is not enough space on the disk.")
          .wrap("write C:\\WWW\\webfiles\\bob\\0123\\index.html"),
  };

  const struct {
    const char* name;
    std::vector<CopiedFile> copied;
    std::vector<Error> problems;
    std::string wantFiles;  // what comes between "  Files:\r\n" and the tail
  } cases[] = {
      {"no files, no problems", {}, {}, red + "    (none copied)\r\n"},
      {"no files, two problems", {}, twoProblems, red + "    (none copied)\r\n" + problems2},
      {"32-character name",
       {{"C:\\x", name32, 1536}},
       {},
       green + "    " + name32 + "  1.5 KB\r\n"},
      {"40-character name",
       {{"C:\\x", name40, 5368709120}},
       {},
       green + "    " + name40 + "  5.0 GB\r\n"},
      {"10 non-ASCII characters",
       {{"C:\\x", umlauts10, 0}},
       {},
       green + "    " + umlauts10 + std::string(22, ' ') + "  0 bytes\r\n"},
      {"files in order, then problems",
       {{"C:\\a", "a.txt", 1023}, {"C:\\b", cjk, 1048576}, {"C:\\c", "A_2.TXT", 1024}},
       twoProblems,
       green + "    a.txt" + std::string(27, ' ') + "  1023 bytes\r\n" + "    " + cjk +
           std::string(25, ' ') + "  1.0 MB\r\n" + "    A_2.TXT" + std::string(25, ' ') +
           "  1.0 KB\r\n" + problems2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(screenOf("Zo\xc3\xab", kURL, c.copied, c.problems),
              head() + userAndAddress() + c.wantFiles + tail());
  }
}

// A screen taller than the terminal's 24 rows would scroll the address away
// (a BBS terminal has no scroll-back): the address comes again on the line
// above the one about ESC. A screen of 24 rows or fewer keeps every byte.
// Rows are counted as an 80-column terminal wraps the lines, with the
// characters' columns in the screen's character set.
TEST(Screen, TheAddressAgainAboveTheEscLineOnATallScreen) {
  const std::string tallTail =
      std::string("\r\n") + "\x1b[1;36m" + "  Download from this URL:\r\n" + "\x1b[1;33m  " + kURL +
      "\r\n" + "\x1b[1;36m" + "  Press ESCAPE or Ctrl-X when you are finished downloading.\r\n" +
      "\x1b[0m" + "\r\n";
  auto files = [](int n) {
    std::vector<CopiedFile> out;
    for (int i = 0; i < n; ++i) out.push_back({"/f", "f" + std::to_string(i) + ".txt", 1});
    return out;
  };
  std::string cjk40;  // 40 wide characters: 80 columns in UTF-8, 40 in code page 437
  for (int i = 0; i < 40; ++i) cjk40 += "\u6F22";
  const std::string problem76(76, 'p');  // "    " and 76 columns: one row of 80
  std::vector<CopiedFile> nineOneWide = files(8);
  nineOneWide.push_back({"/f", cjk40, 1});
  const struct {
    const char* name;
    std::vector<CopiedFile> copied;
    std::vector<Error> problems;
    screenCharset charset;
    std::size_t rows;  // of the screen as it is today
  } cases[] = {
      // 15 rows and one a file: the cursor ends on row 24, or on row 25.
      {"9 files", files(9), {}, screenCharset::utf8, 24},
      {"10 files", files(10), {}, screenCharset::utf8, 25},
      {"40 files", files(40), {}, screenCharset::utf8, 55},
      // Problems take two rows and one a line; a line of 81 columns wraps.
      {"6 files, a problem of 80 columns",
       files(6),
       {Error::msg(problem76)},
       screenCharset::utf8,
       24},
      {"6 files, a problem of 81 columns",
       files(6),
       {Error::msg(problem76 + "p")},
       screenCharset::utf8,
       25},
      // A wide name wraps in UTF-8; in code page 437 it is one '?' a character.
      {"a name of 80 columns", {{"/f", cjk40, 1}}, {}, screenCharset::utf8, 17},
      {"9 files, one of them wide", nineOneWide, {}, screenCharset::utf8, 25},
      {"9 files, one of them wide, code page 437", nineOneWide, {}, screenCharset::cp437, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    passLook look;
    look.Charset = c.charset;
    const std::string got = screenOf("Zo\xc3\xab", kURL, c.copied, c.problems, look);
    std::string lines = std::string("\x1b[1;32m") + screenFileLines(c.copied);
    if (!c.problems.empty()) lines += "\r\n\x1b[1;31m" + screenProblemLines(c.problems);
    const std::string today = head() + userAndAddress() + lines + tail();
    EXPECT_EQ(screenRows(today, c.charset), c.rows);
    const std::string want = c.rows > 24 ? head() + userAndAddress() + lines + tallTail : today;
    EXPECT_EQ(got, inCharset(want, c.charset));
  }
  // The expiry's two lines count too.
  const passLook expiring{.Expires = "2026-12-16 17:05 UTC", .ShowExpiry = true};
  EXPECT_EQ(screenOf("Zo\xc3\xab", kURL, files(7), {}, expiring).find("this URL:\r\n\x1b[1;33m"),
            std::string::npos);
  EXPECT_TRUE(screenOf("Zo\xc3\xab", kURL, files(8), {}, expiring).ends_with(tallTail));
}

// Text from outside the door never carries a control character to the
// caller's terminal; the screen's own colours stay.
TEST(Screen, ControlCharactersInInsertedTextShowAsQuestionMarks) {
  const std::string title = "\x1b]0;owned\x07x.zip";  // an OSC title sequence
  const std::string c1 =
      "a\xc2\x9b"
      "2Jb\x7f\xc2\x85.txt";  // CSI as C1, DEL, NEL
  const std::string lone =
      "z\x9b"
      "31m\xe9.txt";  // a lone C1 byte, Latin-1 e
  const std::vector<CopiedFile> copied = {{"/a", title, 1}, {"/b", c1, 2}, {"/c", lone, 3}};
  const std::vector<Error> problems = {Error::msg("\r\nlogin ok\x1b[2J")};
  const std::string got = screenOf("Zo\xc3\xab\x1b[H", kURL + "\x1b[K", copied, problems);
  const std::string green = "\x1b[1;32m";
  const std::string want = head() + userAndAddress() + green + "    ?]0;owned?x.zip" +
                           std::string(17, ' ') + "  1 bytes\r\n" + "    a?2Jb??.txt" +
                           std::string(21, ' ') + "  2 bytes\r\n" + "    z?31m\xe9.txt" +
                           std::string(22, ' ') + "  3 bytes\r\n" +
                           "\r\n\x1b[1;31m  Problems:\r\n" + "    ??login ok?[2J\r\n" + tail();
  std::string wantWithMarks = want;
  wantWithMarks.replace(wantWithMarks.find("Zo\xc3\xab"), 4, "Zo\xc3\xab?[H");
  wantWithMarks.replace(wantWithMarks.find(kURL), kURL.size(), kURL + "?[K");
  EXPECT_EQ(got, wantWithMarks);
  EXPECT_EQ(errorScreen("bad\x1b[2Jname"), errorScreen("bad?[2Jname"));
}

// The bidirectional embedding, override and isolate controls show as '?' as
// the control characters do, so that a name reads in the order it is
// written; their neighbours, the marks and right-to-left letters stay. In
// code page 437 the result is the same.
TEST(Screen, ControlsThatReorderTheTextShowAsQuestionMarks) {
  for (const auto& r : testing::kReorderingCases) {
    SCOPED_TRACE(r.In);
    EXPECT_EQ(screenText(r.In), r.Shown);
  }
  EXPECT_EQ(toCP437(screenText("invoice\u202Egnp.exe\u2066")), "invoice?gnp.exe?");

  // Everywhere a name, the user or the title is shown.
  const std::vector<CopiedFile> copied = {{"/a", "invoice\u202Egnp.exe", 1}};
  passLook look{.Title = "Cool\u2067BBS"};
  look.Archive = publishedArchive{"a\u202E.zip", 2};
  const std::string got = screenOf("Zo\u202E", kURL, copied, {}, look);
  EXPECT_EQ(got.find("\u202E"), std::string::npos) << got;
  EXPECT_EQ(got.find("\u2067"), std::string::npos) << got;
  for (const char* shown : {"invoice?gnp.exe", "Cool?BBS", "a?.zip", "Zo?\r\n"})
    EXPECT_NE(got.find(shown), std::string::npos) << shown;
  EXPECT_NE(prologueScreen("Cool\u2067BBS").find("Cool?BBS"), std::string::npos);
}

// The BBS's own name in the box keeps the box's width on the terminal: the
// title is measured in columns (wide and full-width characters two,
// combining marks none), cut on a character boundary at 46 columns, and the
// line padded to the border's 66 columns; the prologue carries it too.
TEST(Screen, TitleInTheBoxAndThePrologue) {
  const std::string cyan = "\x1b[1;36m";
  auto boxLine = [&](const std::string& title, std::size_t pad) {
    return "  |  \x1b[1;33m" + title + "  Web Download" + cyan + std::string(pad, ' ') + "|\r\n";
  };
  const std::string e46 = std::string(45, 'x') + "\xc3\xa9";  // 46 characters, the last é
  const std::string x45(45, 'x');
  std::string cjk23;  // 23 wide characters: 46 columns
  for (int i = 0; i < 23; ++i) cjk23 += "\u6F22";
  const struct {
    std::string title, shown;
    std::size_t columns;  // of shown, counted by hand
  } rows[] = {
      {"", "MVX BBS", 7},
      {"MVX BBS", "MVX BBS", 7},
      {"Cool BBS", "Cool BBS", 8},
      {"A", "A", 1},
      {"Zo\xc3\xab's \xe6\x97\xa5 Board", "Zo\xc3\xab's \xe6\x97\xa5 Board", 14},
      {"\u6F22\u5B57\u306E\u30BF\u30A4\u30C8\u30EB", "\u6F22\u5B57\u306E\u30BF\u30A4\u30C8\u30EB",
       14},                                                                  // 7 CJK characters
      {"\uFF23\uFF4F\uFF4F\uFF4C BBS", "\uFF23\uFF4F\uFF4F\uFF4C BBS", 12},  // full-width letters
      {"Cafe\u0301 B\u0308BS", "Cafe\u0301 B\u0308BS", 8},                   // combining marks
      {"\U0001F642 BBS", "\U0001F642 BBS", 6},                               // an emoji
      {"\uD55C\uAE00 BBS", "\uD55C\uAE00 BBS", 8},                           // Hangul syllables
      {e46, e46, 46},
      {e46 + "\xc3\xa9tc", e46, 46},
      {cjk23, cjk23, 46},
      {cjk23 + "x", cjk23, 46},
      {"x" + cjk23, "x" + std::string(cjk23, 0, 22 * 3), 45},
      // A wide character that would pass column 46 is left out, with its marks.
      {x45 + "\u6F22", x45, 45},
      {x45 + "\u6F22\u0301\u0302", x45, 45},
      {x45 + "\u6F22y", x45, 45},
      // Marks after the last character kept stay with it.
      {x45 + "y\u0301\u0302", x45 + "y\u0301\u0302", 46},
      {x45 + "y\u0301z", x45 + "y\u0301", 46},
      {"T\x1b[2J\r\n", "T?[2J??", 7},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.title);
    ASSERT_LE(r.columns, 46u);
    const std::string got = screenOf("Zo\xc3\xab", kURL, {}, {}, passLook{.Title = r.title});
    // The default screen with only the title's line changed: two, '|', two,
    // the title, "  Web Download" (14), the padding and '|' make 66 columns.
    std::string want = screenOf("Zo\xc3\xab", kURL, {}, {});
    const std::size_t at = want.find("  |  ");
    want.replace(at, want.find("\r\n", at) + 2 - at, boxLine(r.shown, 60 - 14 - r.columns));
    EXPECT_EQ(got, want);
    const std::string prologue = prologueScreen(r.title);
    EXPECT_EQ(prologue, std::string("\x1b[0m\x1b[2J\x1b[H\x1b[1;36m  ") + r.shown +
                            " Web Download\r\n\r\n\x1b[1;37m  Copying files...\r\n\x1b[0m");
  }
  EXPECT_EQ(prologueScreen(""), screenPrologue);
}

// In code page 437 every character is one byte and one column: the title is
// cut at 46 characters and the box's title line, its colours taken out, has
// exactly the border's 66 bytes.
TEST(Screen, TitleInTheBoxInCodePage437) {
  std::string cjk50;
  for (int i = 0; i < 50; ++i) cjk50 += "\u6F22";
  const struct {
    std::string title, shown;
  } rows[] = {
      {"\u6F22\u5B57\u306E\u30BF\u30A4\u30C8\u30EB", std::string(7, '?')},
      {cjk50, std::string(46, '?')},
      {std::string(45, 'x') + "\u6F22", std::string(45, 'x') + "?"},
      {"Cafe\u0301", "Cafe?"},
      {"Zo\xc3\xab\u202E", "Zo\x89?"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.title);
    passLook look{.Title = r.title};
    look.Charset = screenCharset::cp437;
    const std::string got = screenOf("sysop", kURL, {}, {}, look);
    const std::string yellow = "\x1b[1;33m", cyan = "\x1b[1;36m";
    const std::size_t at = got.find("  |  ");
    ASSERT_NE(at, std::string::npos);
    std::string line = got.substr(at, got.find("\r\n", at) - at);
    EXPECT_EQ(line.substr(5 + yellow.size(), r.shown.size()), r.shown);
    line.erase(line.find(yellow), yellow.size());
    line.erase(line.find(cyan), cyan.size());
    EXPECT_EQ(line.size(), kBorder.size() - 2) << line;
    EXPECT_EQ(prologueScreen(r.title, screenCharset::cp437),
              std::string("\x1b[0m\x1b[2J\x1b[H\x1b[1;36m  ") + r.shown +
                  " Web Download\r\n\r\n\x1b[1;37m  Copying files...\r\n\x1b[0m");
  }
}

// The archive's line follows the file lines, laid out as one of them.
TEST(Screen, TheArchiveFollowsTheFiles) {
  const std::vector<CopiedFile> copied = {{"/a", "a.txt", 3}};
  passLook look;
  look.Archive = publishedArchive{"download-0123abcd.zip", 8192};
  std::string want = screenOf("Zo\xc3\xab", kURL, copied, {});
  want.insert(want.find("\r\n\x1b[1;36m  Download"),
              "    download-0123abcd.zip" + std::string(11, ' ') + "  8.0 KB  (all files)\r\n");
  EXPECT_EQ(screenOf("Zo\xc3\xab", kURL, copied, {}, look), want);
}

TEST(Screen, TheExpiryFollowsTheAddress) {
  const std::string got = screenOf("Zo\xc3\xab", kURL, {}, {},
                                   passLook{.Expires = "2026-12-16 17:05 UTC", .ShowExpiry = true});
  std::string want = screenOf("Zo\xc3\xab", kURL, {}, {});
  want.insert(want.find("\x1b[1;37m  Files:"),
              "\x1b[1;32m  Your files stay online until at least 2026-12-16 17:05 UTC.\r\n\r\n");
  EXPECT_EQ(got, want);
}

// With -qr the files come first; the address, its code and the line about
// ESC end the screen, so that on a terminal of 24 lines they stay in sight
// together below any number of files: for an address of up to 78 bytes
// (version 4) the screen's last 23 lines hold the line before the address,
// the address, the code and the ESC line, with the cursor under them. A
// larger code would scroll the address away: it comes again under the code.
TEST(Screen, TheQrCodeEndsTheScreenWithTheAddress) {
  const struct {
    std::size_t length;
    int version;
    std::size_t codeLines;  // (modules + 2 * 2 + 1) / 2
    bool again;             // the address comes again under the code
  } cases[] = {{60, 4, 19, false},
               {78, 4, 19, false},
               {79, 5, 21, true},  // "  " and 79 bytes wrap: 2 + 21 + 1 rows, the cursor's
               {120, 6, 23, true},
               {200, 9, 29, true}};
  std::vector<CopiedFile> copied;
  for (int i = 0; i < 30; ++i) copied.push_back({"/f", "file" + std::to_string(i) + ".txt", i});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string url = "https://bbs.example.com/webfiles/sysop/0123456789abcdef/";
    url.insert(url.size() - 18, c.length - url.size(), 'q');
    ASSERT_EQ(url.size(), c.length);
    passLook look;
    look.QR = true;
    const std::string screen = screenOf("sysop", url, copied, {}, look);

    const std::string code = screenQrLines(url, "  ");
    // A code that leaves no room for the address on 24 rows has it again
    // above the line about ESC.
    const bool again = c.again;
    const std::string end =
        "\x1b[1;32m  Your files are ready on the web. Open this URL or scan "
        "the code:\r\n\x1b[1;33m  " +
        url + "\r\n" + code + (again ? "\x1b[1;33m  " + url + "\r\n" : "") +
        "\x1b[1;36m  Press ESCAPE or Ctrl-X when you are finished "
        "downloading.\r\n\x1b[0m";
    ASSERT_TRUE(screen.ends_with(end)) << ::testing::PrintToString(screen);
    const auto lines = [](std::string_view s) {
      std::size_t n = 0;
      for (std::size_t at = s.find("\r\n"); at != std::string_view::npos;
           at = s.find("\r\n", at + 2))
        ++n;
      return n;
    };
    EXPECT_EQ(lines(code), c.codeLines);
    EXPECT_EQ(lines(end), 3 + c.codeLines + (again ? 1 : 0));
    if (c.version == 4) {
      EXPECT_LE(lines(end) + 1, 24u);
    }
    // From the address to the cursor, without its second line: 24 rows at
    // most, or the address again.
    EXPECT_EQ(screenRows("  " + url + "\r\n" + code + "  Press ESCAPE\r\n") > 24, again);
    // The files, all of them, come before.
    EXPECT_LT(screen.find("file29.txt"), screen.find(url));
    const auto symbol = encodeQr(url);
    ASSERT_TRUE(symbol.has_value());
    EXPECT_EQ(symbol->Version, c.version);
  }
}

// Without the code the layout stays the built-in one; -cp437 changes only
// inserted text, and the code's blocks become bytes 0xDB, 0xDF and 0xDC.
TEST(Screen, TheCodeInCodePage437) {
  passLook look;
  look.QR = true;
  const std::string utf8 = screenOf("sysop", kURL, {}, {}, look);
  look.Charset = screenCharset::cp437;
  const std::string cp437 = screenOf("sysop", kURL, {}, {}, look);
  std::string want = utf8;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\xe2\x96\x88", "\xdb"},
                                 {"\xe2\x96\x80", "\xdf"},
                                 {"\xe2\x96\x84", "\xdc"},
                                 {"Zo\xc3\xab", "Zo\x89"}}) {
    for (std::size_t at = want.find(from); at != std::string::npos; at = want.find(from, at))
      want.replace(at, from.size(), to);
  }
  EXPECT_EQ(cp437, want);
  EXPECT_NE(cp437.find("\xdb"), std::string::npos);
}

}  // namespace
}  // namespace drovlin
