#include "cp437.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "screen.h"
#include "source_dir.h"
#include "templates.h"
#include "testdir.h"
#include "unicode.h"

namespace drovlin {
namespace {

TEST(CP437, Characters) {
  const struct {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"ASCII and controls unchanged", "Az 09~\x1b[0m\r\n", "Az 09~\x1b[0m\r\n"},
      {"German",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xc3\x84",
       "Gr\x81\xe1"
       "e \x8e"},
      {"French", "\xc3\xa9t\xc3\xa9 \xc3\xa0 \xc3\x87", "\x82t\x82 \x85 \x80"},
      {"Greek that CP437 has", "\xce\xa3\xce\xb1\xcf\x80", "\xe4\xe0\xe3"},
      {"the blocks", "\xe2\x96\x88\xe2\x96\x80\xe2\x96\x84", "\xdb\xdf\xdc"},
      {"no-break space, the last byte", "\xc2\xa0", "\xff"},
      {"no CP437 form", "\xe2\x82\xac \xce\xb2 \xc5\x91 \xf0\x9f\x98\x80", "? ? ? ?"},
      {"invalid UTF-8, a byte each", "a\xff\xc3z\xe2\x82", "a??z??"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toCP437(c.in), c.want);
  }
  EXPECT_EQ(inCharset("\xc3\xa9", screenCharset::utf8), "\xc3\xa9");
  EXPECT_EQ(inCharset("\xc3\xa9", screenCharset::cp437), "\x82");
}

// glibc's iconv, run in the scratch directory; nullopt when it fails (a
// character without a CP437 form) or does not run (under Wine).
class CP437Iconv : public testing::TempDirTest {
 protected:
  std::optional<std::string> iconv(const std::string& utf8) {
    const std::string in = path("in.txt"), out = path("out.txt");
    std::ofstream(in, std::ios::binary) << utf8;
    const std::string cmd =
        "iconv -f UTF-8 -t CP437 \"" + in + "\" >\"" + out + "\" 2>\"" + path("err.txt") + "\"";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    std::ifstream f(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  bool haveIconv() { return iconv("a") == std::optional<std::string>("a"); }

  // iconv's form of text, with '?' for each character it has no form for.
  std::string iconvOrQuestionMarks(std::string_view utf8) {
    std::string out;
    while (!utf8.empty()) {
      const auto len = static_cast<std::size_t>(unicode::decodeCodePoint(utf8).Len);
      out += iconv(std::string(utf8.substr(0, len))).value_or("?");
      utf8.remove_prefix(len);
    }
    return out;
  }
};

// Every character of code page 437 (and ASCII) gives the byte iconv gives.
TEST_F(CP437Iconv, EveryByteAsIconvHasIt) {
  if (!haveIconv()) GTEST_SKIP() << "iconv (glibc) does not run here";
  std::string all;
  for (char32_t cp = 1; cp < 0x80; ++cp) all += static_cast<char>(cp);
  for (const char32_t cp : {U'\u00c7', U'\u2591', U'\u2588', U'\u03b1', U'\u25a0', U'\u00a0',
                            U'\u00ff', U'\u20a7', U'\u2310', U'\u207f'})
    unicode::appendUTF8(all, cp);
  EXPECT_EQ(toCP437(all), iconv(all));
  // iconv has no form for these either.
  for (const char* none : {"\xe2\x82\xac", "\xce\xb2", "\xc5\x91", "\xcf\x89"})
    EXPECT_EQ(iconv(none), std::nullopt) << none;
}

// A result screen with names in German, French and Greek and a character
// without a CP437 form, sent in code page 437: its bytes are iconv's form of
// the UTF-8 screen, '?' for that character, and the padding counts one a
// character. The file lines are also written out, for builds without iconv.
TEST_F(CP437Iconv, AScreenOfGermanFrenchAndGreekNames) {
  const std::vector<CopiedFile> copied = {
      {"/a",
       "Gr\xc3\xbc\xc3\x9f"
       "e aus M\xc3\xbcnchen.txt",
       1536},                                                        // Grüße aus München.txt
      {"/b", "\xc3\x89t\xc3\xa9 \xc3\xa0 la for\xc3\xaat.doc", 10},  // Été à la forêt.doc
      {"/c",
       "\xce\xa3\xcf\x89\xce\xba\xcf\x81\xce\xac\xcf\x84\xce\xb7\xcf\x82 \xce\xb1\xcf\x80"
       "\xce\xb4.zip",
       2},                                    // Σωκράτης απδ.zip
      {"/d", "Preis 5 \xe2\x82\xac.txt", 3},  // Preis 5 €.txt
  };
  const std::vector<Error> problems = {Error::msg("open caf\xc3\xa9.txt: denied")};
  passLook look{.User = "J\xc3\xbcrgen",
                .URL = "https://bbs.example.com/webfiles/J\xc3\xbcrgen/0123/",
                .Title = "Caf\xc3\xa9 BBS",
                .Copied = copied,
                .Problems = problems};
  const std::string utf8 = renderScreen(look);
  look.Charset = screenCharset::cp437;
  const std::string got = renderScreen(look);
  const std::string lines =
      "    Gr\x81\xe1"
      "e aus M\x81nchen.txt" +
      std::string(11, ' ') + "  1.5 KB\r\n" + "    \x90t\x82 \x85 la for\x88t.doc" +
      std::string(14, ' ') + "  10 bytes\r\n" + "    \xe4????\xe7?? \xe0\xe3\xeb.zip" +
      std::string(16, ' ') + "  2 bytes\r\n" + "    Preis 5 ?.txt" + std::string(19, ' ') +
      "  3 bytes\r\n";
  EXPECT_NE(got.find(lines), std::string::npos) << ::testing::PrintToString(got);
  EXPECT_NE(got.find("  |  \x1b[1;33m"
                     "Caf\x82 BBS  Web Download"),
            std::string::npos);
  EXPECT_NE(got.find("    open caf\x82.txt: denied\r\n"), std::string::npos);
  EXPECT_EQ(errorScreen("caf\xc3\xa9", screenCharset::cp437),
            "\x1b[0m\x1b[2J\x1b[H\x1b[1;31m  caf\x82\r\n\r\n\x1b[1;36m"
            "  Press ESCAPE or Ctrl-X to return to the BBS.\r\n\x1b[0m");
  EXPECT_EQ(prologueScreen("Caf\xc3\xa9", screenCharset::cp437),
            "\x1b[0m\x1b[2J\x1b[H\x1b[1;36m  Caf\x82 Web Download\r\n\r\n\x1b[1;37m"
            "  Copying files...\r\n\x1b[0m");
  if (!haveIconv()) GTEST_SKIP() << "iconv (glibc) does not run here: checked the lines only";
  EXPECT_EQ(got, iconvOrQuestionMarks(utf8));
}

// The committed table must be what the generator makes from glibc's charmap;
// skipped where the charmap, python3 or a shell is missing.
TEST(CP437Table, MatchesGenerator) {
  const std::string root = drovlin::testing::sourceDir();
  if (!std::ifstream("/usr/share/i18n/charmaps/IBM437.gz"))
    GTEST_SKIP() << "the IBM437 charmap is missing (Debian package locales)";
  if (std::system(nullptr) == 0) GTEST_SKIP() << "no command processor";
  const std::string cmd = "python3 \"" + root + "/tools/gen_cp437_table.py\" --check \"" + root +
                          "/src/publish/cp437_table.inc\"";
  const int status = std::system(cmd.c_str());
  if (status == 0) return;
  if (status == 1 || status == 1 << 8)
    FAIL() << "src/publish/cp437_table.inc is out of date; run python3 tools/gen_cp437_table.py";
  GTEST_SKIP() << "could not run `" << cmd << "` (status " << status << ")";
}

}  // namespace
}  // namespace drovlin
