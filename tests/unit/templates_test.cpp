#include "templates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cp437.h"
#include "paths.h"
#include "screen.h"
#include "testdir.h"
#include "web.h"

namespace drovlin {
namespace {

const std::vector<CopiedFile> kCopied = {{"/src/a.zip", "a.zip", 2048},
                                         {"/src/b<1>.txt", "b<1>.txt", 5}};
const std::vector<Error> kProblems = {Error::msg("/src/c.txt: open /src/c.txt: gone")};

passLook values() {
  return passLook{.User = "Zo\xc3\xab",
                  .URL = "https://bbs.example.com/webfiles/Zo\xc3\xab/00ff/",
                  .Title = "Cool BBS",
                  .Keep = "3 days",
                  .Expires = "2026-12-18 17:05 UTC",
                  .Copied = kCopied,
                  .Problems = kProblems,
                  .Unpublished = kProblems.size()};
}

TEST(FillScreen, Codes) {
  const passLook v = values();
  const struct {
    std::string art, want;
  } rows[] = {
      {"@USER@|@URL@|@TITLE@", "Zo\xc3\xab|" + v.URL + "|Cool BBS"},
      {"@COUNT@ files, @SIZE@", "2 files, 2.0 KB"},
      {"@KEEP@ until @EXPIRES@", "3 days until 2026-12-18 17:05 UTC"},
      {"[@FILES@]", "[" + screenFileLines(kCopied) + "]"},
      {"[@PROBLEMS@]", "[" + screenProblemLines(kProblems) + "]"},
      // Unknown codes, a lone '@' and an address stay as written; a closing
      // '@' may open the next code.
      {"mail sysop@bbs.example.com @NOPE@ @user@ @@USER@",
       "mail sysop@bbs.example.com @NOPE@ "
       "@user@ @Zo\xc3\xab"},
      {"a@b@USER@", "a@bZo\xc3\xab"},
      {"@USER", "@USER"},
      // A code split by a line end is no code; a lone LF becomes CR LF.
      {"@US\nER@", "@US\r\nER@"},
      {"a\nb\r\nc\n\n", "a\r\nb\r\nc\r\n\r\n"},
      {"@USER@\n", "Zo\xc3\xab\r\n"},
      // The art ends at the first Ctrl-Z; a SAUCE record after it is not sent.
      {"art\x1a"
       "SAUCE00 @USER@",
       "art"},
      {"\x1a@USER@", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(fillScreen(r.art, v), r.want) << r.art;
  // Without -title the BBS's name is the built-in one, on the page too.
  passLook untitled = values();
  untitled.Title = "";
  EXPECT_EQ(fillScreen("@TITLE@", untitled), "MVX BBS");
  EXPECT_EQ(fillPage("@TITLE@", untitled), "MVX BBS");
}

TEST(Templates, TheArchiveCodes) {
  passLook v = values();
  EXPECT_EQ(fillScreen("[@ZIP@|@ZIPSIZE@]", v), "[|]");
  v.Archive = publishedArchive{"download-&1.zip", 4096};
  EXPECT_EQ(fillScreen("[@ZIP@|@ZIPSIZE@]", v), "[download-&1.zip|4.0 KB]");
  EXPECT_EQ(fillPage("[@ZIP@|@ZIPSIZE@]", v), "[download-&amp;1.zip|4.0 KB]");
}

TEST(Templates, TheChecksumFileCode) {
  passLook v = values();
  EXPECT_EQ(fillScreen("[@SUMS@]", v), "[]");
  v.Sums = "SHA256SUMS_2";
  EXPECT_EQ(fillScreen("[@SUMS@]", v), "[SHA256SUMS_2]");
  EXPECT_EQ(fillPage("<a href=\"@SUMS@\">", v), "<a href=\"SHA256SUMS_2\">");
}

TEST(FillScreen, ASAUCERecordWithoutCtrlZIsCut) {
  std::string sauce = "SAUCE00" + std::string(121, ' ');
  EXPECT_EQ(fillScreen("art" + sauce, values()), "art");
  // With two comment lines before it.
  sauce[104] = 2;
  EXPECT_EQ(fillScreen("art" + ("COMNT" + std::string(128, 'c')) + sauce, values()), "art");
  // Not a record: too short, or not at the end.
  EXPECT_EQ(fillScreen("SAUCE00", values()), "SAUCE00");
}

TEST(FillScreen, ValuesCannotCommandTheTerminalOrFormCodes) {
  passLook v = values();
  v.User = "ev\x1b[2Jil@URL@";
  v.Title = "T\r\nitle\x9b";
  EXPECT_EQ(fillScreen("@USER@ @TITLE@", v), "ev?[2Jil@URL@ T??itle?");
}

TEST(FillScreen, NoFilesAndNoProblems) {
  passLook v = values();
  v.Copied = {};
  v.Problems = {};
  EXPECT_EQ(fillScreen("@COUNT@ @SIZE@|@FILES@|@PROBLEMS@|", v),
            "0 0 bytes|    (none copied)\r\n||");
}

TEST(FillPage, ValuesAreEscapedAndTheListIsTheBuiltInOne) {
  passLook v = values();
  v.User = "<b>&'\"";
  v.Title = "A&B";
  const std::string html = "<title>@TITLE@</title>\n<h1>@USER@</h1>@FILES@@PROBLEMS@@NOPE@ a@b\n";
  EXPECT_EQ(fillPage(html, v), "<title>A&amp;B</title>\n<h1>&lt;b&gt;&amp;&#39;&#34;</h1>" +
                                   indexFileList(kCopied) +
                                   "<p class=\"problems\">1 file could not be copied.</p>\n"
                                   "@NOPE@ a@b\n");
  // Page bytes pass unchanged: no line ends are touched, no Ctrl-Z cut.
  EXPECT_EQ(fillPage("a\nb\x1a"
                     "c",
                     v),
            "a\nb\x1a"
            "c");
  v.Copied = {};
  v.Problems = {};
  v.Unpublished = 0;
  EXPECT_EQ(fillPage("@FILES@[@PROBLEMS@]@COUNT@", v), "<p>No files were copied.</p>\n[]0");
}

// The page counts the files that were not published, and words a failed
// archive or checksum file as what it is: with every file published and
// only those failing, no file is said to be missing.
TEST(FillPage, ProblemsSayWhatFailed) {
  const std::string files = "<p class=\"problems\">2 files could not be copied.</p>\n";
  const std::string zip =
      "<p class=\"problems\">The archive of all the files could not be made.</p>\n";
  const std::string sums = "<p class=\"problems\">The checksum file could not be made.</p>\n";
  const struct {
    const char* name;
    std::size_t unpublished;
    bool archiveFailed, sumsFailed;
    std::string page;
  } cases[] = {
      {"the archive alone", 0, true, false, zip},
      {"the checksum file alone", 0, false, true, sums},
      {"both", 0, true, true, zip + sums},
      {"files and both", 2, true, true, files + zip + sums},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    passLook v = values();
    v.Unpublished = c.unpublished;
    v.ArchiveFailed = c.archiveFailed;
    v.SumsFailed = c.sumsFailed;
    EXPECT_EQ(fillPage("[@PROBLEMS@]", v), "[" + c.page + "]");
  }
}

// A value that holds a bidirectional control shows it as '?' on the page,
// as on the screen.
TEST(Templates, ControlsThatReorderTheTextShowAsQuestionMarks) {
  passLook v = values();
  v.Title = "Cool\u202EBBS";
  v.Sums = "S\u2066";
  EXPECT_EQ(fillPage("@TITLE@|@SUMS@", v), "Cool?BBS|S?");
  EXPECT_EQ(fillScreen("@TITLE@|@SUMS@", v), "Cool?BBS|S?");
}

// A filled value is never read for codes again: a title that names a code
// shows it as typed, and one that names itself ends.
TEST(FillPage, ValuesFormNoCodes) {
  passLook v = values();
  const struct {
    std::string title, want;
  } rows[] = {
      {"Files of @USER@", "<title>Files of @USER@</title><h1>Zo\xc3\xab</h1>"},
      {"@TITLE@", "<title>@TITLE@</title><h1>Zo\xc3\xab</h1>"},
      {"@URL@ & @FILES@", "<title>@URL@ &amp; @FILES@</title><h1>Zo\xc3\xab</h1>"},
  };
  for (const auto& r : rows) {
    v.Title = r.title;
    EXPECT_EQ(fillPage("<title>@TITLE@</title><h1>@USER@</h1>", v), r.want) << r.title;
  }
}

class ReadTemplate : public testing::TempDirTest {};

TEST_F(ReadTemplate, OnlyAPlainFileOfAtMostOneMegabyte) {
  const std::string fits = writeFile("fits.ans", std::string(kMaxTemplateBytes, 'x'));
  auto got = readTemplate(fits, systemFileSystem());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->size(), static_cast<std::size_t>(kMaxTemplateBytes));

  const std::string big = writeFile("big.ans", std::string(kMaxTemplateBytes + 1, 'x'));
  EXPECT_EQ(readTemplate(big, systemFileSystem()).error().text(), "larger than 1 MB");
  // Windows refuses to open a directory for reading at all.
  auto directory = readTemplate(dir(), systemFileSystem());
  ASSERT_FALSE(directory);
  if (paths::nativeRules() == paths::Rules::posix) {
    EXPECT_EQ(directory.error().text(), "is a directory");
  }
  auto missing = readTemplate(path("missing.ans"), systemFileSystem());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error())) << missing.error().text();
}

// @QR@ is the code's lines with -qr and nothing without (on the page it is
// no code); with
// -cp437 each inserted value is in code page 437 while the art's own bytes
// (CP437 already) go out as they are.
TEST(FillScreen, TheQrCodeAndCodePage437) {
  passLook v = values();
  const std::string art = "\xdb\xdb @QR@|@USER@|@FILES@@QR@USER@";
  EXPECT_EQ(fillScreen(art, v), "\xdb\xdb |Zo\xc3\xab|" + screenFileLines(kCopied) + "USER@");
  v.QR = true;
  const std::string code = screenQrLines(v.URL, "");
  EXPECT_EQ(fillScreen(art, v),
            "\xdb\xdb " + code + "|Zo\xc3\xab|" + screenFileLines(kCopied) + code + "USER@");
  v.Charset = screenCharset::cp437;
  v.Copied = {};
  v.Problems = {};
  EXPECT_EQ(fillScreen("\xdb\xdb @USER@ @URL@ @QR@", v),
            "\xdb\xdb Zo\x89 https://bbs.example.com/webfiles/Zo\x89/00ff/ " + toCP437(code));
  EXPECT_NE(toCP437(code).find("\xdb\xdf"), std::string::npos);
  EXPECT_EQ(fillPage("<p>@QR@</p>", v), "<p>@QR@</p>");
}

}  // namespace
}  // namespace drovlin
