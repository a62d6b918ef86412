/*
 * Pins down how the download page is addressed, escaped and written. A base address goes through
 * normalizeBaseURL, publicURL joins it with the user and the directory's name, and the result
 * stands on the page in HTML-escaped form. Expected pages are put together from indexHead or
 * derived from a plain page made by pageOf, so a change to the page's fixed head has to be made in
 * indexHead too. The Web and IndexPage tests compare strings in memory, while the WriteIndex tests
 * let writeIndex work on a real directory and read index.html back.
 */
#include "web.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "paths.h"
#include "reordering.h"
#include "testdir.h"

namespace drovlin {
namespace {

// The built-in page of user's directory ab at site with these files.
std::string pageOf(std::string_view site, std::string_view user, std::string_view hexName,
                   std::span<const CopiedFile> copied, passLook look = {}) {
  // The caller's `look` is taken by value, so these assignments replace its user, address and
  // files and leave its title, expiry, archive and checksum settings alone. The user goes in as
  // written, because the page does its own escaping.
  look.User = user;
  look.URL = publicURL(site, user, hexName);
  look.Copied = copied;
  return indexPage(look);
}

TEST(Web, NormalizeBaseURL) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"https://bbs.example.com", "https://bbs.example.com"},
      {"bbs.example.com", "https://bbs.example.com"},
      {"  bbs.example.com///  ", "https://bbs.example.com"},
      {"http://bbs.example.com/", "http://bbs.example.com"},
      {"ftp://x/a/b//", "ftp://x/a/b"},
      {"host/path://odd", "host/path://odd"},
      {"\t\u00a0/files/\u3000", "https:///files"},
      {"", ""},
      {"   ", ""},
      {"////", ""},
      {" / / ", "https:/// "},
  };
  // The case " / / " shows the order of the steps: without the outer blanks it is "/ /", without
  // the last slash it is "/ ", and the scheme goes before that. The blank that the slash had
  // covered is not trimmed again.
  for (const auto& c : cases) EXPECT_EQ(normalizeBaseURL(c.in), c.want) << "in: [" << c.in << "]";
}

TEST(Web, PublicURL) {
  EXPECT_EQ(publicURL("https://bbs.example.com", "bob", "0123456789abcdef"),
            "https://bbs.example.com/webfiles/bob/0123456789abcdef/");
  // Slashes at the end of the base are dropped before the path is joined on, and the user's UTF-8
  // bytes go in without percent-encoding.
  EXPECT_EQ(publicURL("https://x//", "Zo\xc3\xab", "ab"), "https://x/webfiles/Zo\xc3\xab/ab/");
}

// Runs the two steps in the order a setting passes through them: normalizing first, then joining.
// A port and a path such as /door survive both, and a trailing newline goes with the blanks.
TEST(Web, PublicAddressFromTheCommandLine) {
  const struct {
    std::string weburl, want;
  } cases[] = {
      {"bbs.example.com", "https://bbs.example.com/webfiles/Zo\xc3\xab/0123456789abcdef/"},
      {"bbs.example.com///", "https://bbs.example.com/webfiles/Zo\xc3\xab/0123456789abcdef/"},
      {"http://bbs.example.com:8080/",
       "http://bbs.example.com:8080/webfiles/Zo\xc3\xab/0123456789abcdef/"},
      {" https://bbs.example.com/door//\n",
       "https://bbs.example.com/door/webfiles/Zo\xc3\xab/0123456789abcdef/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(publicURL(normalizeBaseURL(c.weburl), "Zo\xc3\xab", "0123456789abcdef"), c.want)
        << c.weburl;
}

TEST(Web, HTMLEscapeReplacesExactlyFiveCharacters) {
  EXPECT_EQ(htmlEscape("&'<>\""), "&amp;&#39;&lt;&gt;&#34;");
  // An '&' that already begins an entity is escaped once more, so text must go through htmlEscape
  // exactly once.
  EXPECT_EQ(htmlEscape("a&amp;b"), "a&amp;amp;b");
  std::string others;
  // Collects the 251 other byte values in rising order, NUL included. The bytes from 0x80 up do
  // not form valid UTF-8 this way, so the check also shows that such input passes through
  // unchanged.
  for (int c = 0; c < 256; ++c)
    if (std::string_view("&'<>\"").find(static_cast<char>(c)) == std::string_view::npos)
      others += static_cast<char>(c);
  EXPECT_EQ(htmlEscape(others), others);
}

// Only the unreserved bytes pass: a store decodes a '+' in a path as a
// blank, and the other sub-delimiters mean something to one server or other.
TEST(Web, PathEscapePassesExactlyTheUnreserved66Bytes) {
  const std::string_view pass =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  // Guards the table itself: a letter lost from `pass` would otherwise turn the loop below into a
  // check of the wrong set.
  ASSERT_EQ(pass.size(), 66u);
  const char* hex = "0123456789ABCDEF";
  // The counter is an int, so the shift and the mask below work on 0 to 255 even where char is
  // signed. Byte 0x2B, a '+', takes hex[2] and hex[11] and is expected as %2B, with capital
  // digits.
  for (int c = 0; c < 256; ++c) {
    const std::string in(1, static_cast<char>(c));
    const std::string want = pass.find(static_cast<char>(c)) != std::string_view::npos
                                 ? in
                                 : std::string{'%', hex[c >> 4], hex[c & 15]};
    EXPECT_EQ(pathEscape(in), want) << "byte " << c;
  }
  EXPECT_EQ(pathEscape("my file.zip"), "my%20file.zip");
  // Each byte of a multi-byte character is escaped on its own: the two bytes C3 96 become %C3%96.
  EXPECT_EQ(pathEscape("\xc3\x96l/;,?#%'!()*"), "%C3%96l%2F%3B%2C%3F%23%25%27%21%28%29%2A");
  EXPECT_EQ(pathEscape("a+b $&:=@.txt"), "a%2Bb%20%24%26%3A%3D%40.txt");
}

// The page's fixed head, line by line.
std::string indexHead() {
  const char* lines[] = {
      "<!DOCTYPE html>",
      "<html lang=\"en\">",
      "<head>",
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
      "<title>MVX BBS Downloads</title>",
      "<style>",
      "body { background:#000; color:#00ff66; font-family: \"Lucida Console\", \"Courier New\", "
      "monospace; margin: 2rem; }",
      "h1 { color:#66ffff; font-weight: normal; }",
      "a { color:#66ffff; }",
      "ul { list-style: square; }",
      ".meta { color:#888; }",
      "</style>",
      "</head>",
      "<body>",
  };
  // Every line gets its own newline, the last one included, so callers append the page's heading
  // directly.
  std::string head;
  for (const char* line : lines) head += std::string(line) + "\n";
  return head;
}

std::string readAll(const std::string& path) {
  // Binary mode keeps newlines from being translated, which the byte-for-byte comparisons rely on.
  // A file that cannot be opened reads as an empty string, so the comparison with the expected
  // page fails.
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Tests on this fixture go through systemFileSystem() to a real directory, so they also cover
// opening, replacing and failing to create the file.
class WriteIndex : public testing::TempDirTest {};

TEST_F(WriteIndex, PageByteForByte) {
  // Ties the expected head to its length in bytes, the same 422 that DirectoryWithANonASCIIName
  // uses to cut the head off a page.
  ASSERT_EQ(indexHead().size(), 422u);
  const std::string user = "Zo\xc3\xab";
  const std::string meta =
      "<p class=\"meta\">https://bbs.example.com/webfiles/Zo\xc3\xab/"
      "0123456789abcdef/</p>\n";
  const struct {
    const char* name;
    // The first field of each file, its source path, must not show up on the page; only the name
    // and the size do.
    std::vector<CopiedFile> copied;
    // Sizes step up at powers of 1024 and then carry one decimal: 1023 stays "1023 bytes", 1536 is
    // 1.5 KB, 1048576 is 1.0 MB and 5368709120, five times 1024 cubed, is 5.0 GB. Each name
    // appears in two escapings, percent-encoded in href and HTML-escaped in the download attribute
    // and the link's text. Because ':' becomes %3A in href, a browser takes the link as a relative
    // one.
    std::string wantBody;
  } cases[] = {
      {"no files", {}, "<p>No files were copied.</p>\n"},
      {"names that need escaping",
       {{"C:\\a", "my file.zip", 1536},
        {"C:\\b", "a&b.zip", 0},
        {"C:\\c", "it's.txt", 1048576},
        {"C:\\d", "<b>\"x\".txt", 1023},
        {"C:\\e", "\xc3\x96l und \xc3\xa9t\xc3\xa9.txt", 5368709120}},
       "<ul>\n"
       "<li><a href=\"my%20file.zip\" download=\"my file.zip\">my file.zip</a> "
       "<span class=\"meta\">(1.5 KB)</span></li>\n"
       "<li><a href=\"a%26b.zip\" download=\"a&amp;b.zip\">a&amp;b.zip</a> "
       "<span class=\"meta\">(0 bytes)</span></li>\n"
       "<li><a href=\"it%27s.txt\" download=\"it&#39;s.txt\">it&#39;s.txt</a> "
       "<span class=\"meta\">(1.0 MB)</span></li>\n"
       "<li><a href=\"%3Cb%3E%22x%22.txt\" download=\"&lt;b&gt;&#34;x&#34;.txt\">"
       "&lt;b&gt;&#34;x&#34;.txt</a> <span class=\"meta\">(1023 bytes)</span></li>\n"
       "<li><a href=\"%C3%96l%20und%20%C3%A9t%C3%A9.txt\" download=\"\xc3\x96l und "
       "\xc3\xa9t\xc3\xa9.txt\">\xc3\x96l und \xc3\xa9t\xc3\xa9.txt</a> "
       "<span class=\"meta\">(5.0 GB)</span></li>\n"
       "</ul>\n"},
      {"a ':' never makes a scheme or another site",
       {{"/a", "javascript:alert(document.domain)", 1}, {"/b", "http:evil.example", 2}},
       "<ul>\n"
       "<li><a href=\"javascript%3Aalert%28document.domain%29\" "
       "download=\"javascript:alert(document.domain)\">javascript:alert(document.domain)</a> "
       "<span class=\"meta\">(1 bytes)</span></li>\n"
       "<li><a href=\"http%3Aevil.example\" download=\"http:evil.example\">http:evil.example</a> "
       "<span class=\"meta\">(2 bytes)</span></li>\n"
       "</ul>\n"},
      {"a '+' and the other sub-delimiters are escaped in the link alone",
       {{"/a", "a+b.txt", 3}, {"/b", "x=1@$2!.txt", 4}},
       "<ul>\n"
       "<li><a href=\"a%2Bb.txt\" download=\"a+b.txt\">a+b.txt</a> "
       "<span class=\"meta\">(3 bytes)</span></li>\n"
       "<li><a href=\"x%3D1%40%242%21.txt\" download=\"x=1@$2!.txt\">x=1@$2!.txt</a> "
       "<span class=\"meta\">(4 bytes)</span></li>\n"
       "</ul>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An Error that tests false means success. The cases share one directory, so from the second
    // on each page replaces the one before it. The base's two slashes at the end must not reach
    // the address in `meta`.
    EXPECT_FALSE(writeIndex(dir(), "https://bbs.example.com//", user, "0123456789abcdef", c.copied,
                            systemFileSystem()));
    EXPECT_EQ(readAll(path("index.html")), indexHead() + "<h1>Downloads for Zo\xc3\xab</h1>\n" +
                                               meta + c.wantBody + "</body>\n</html>\n");
  }
}

// A BBS's own name goes into the page's title, escaped; the expiry follows
// the address; the rest stays the built-in page.
TEST(IndexPage, TitleAndExpiry) {
  const std::vector<CopiedFile> copied = {{"/a", "a.zip", 3}};
  const std::string plain = pageOf("https://x", "bob", "ab", copied);
  // The expected page is the plain one with two edits, so the comparison also proves that nothing
  // else on the page changes with the title or the expiry.
  std::string want = plain;
  // "MVX BBS Downloads" is 17 bytes long and is first found in the title element. The title
  // setting replaces only the name: " Downloads" still follows it.
  want.replace(want.find("MVX BBS Downloads"), 17, "R&amp;D &lt;BBS&gt; Downloads");
  // The position is looked up after the replacement above, which has changed the text's length and
  // moved everything behind it.
  want.insert(want.find("<ul>"),
              "<p class=\"meta\">Your files stay online until at least 2026-12-16 17:05 "
              "UTC.</p>\n");
  EXPECT_EQ(
      pageOf("https://x", "bob", "ab", copied,
             passLook{.Title = "R&D <BBS>", .Expires = "2026-12-16 17:05 UTC", .ShowExpiry = true}),
      want);
  // Giving the built-in name as the title makes the same page as leaving the title at its default.
  EXPECT_EQ(pageOf("https://x", "bob", "ab", copied, passLook{.Title = "MVX BBS"}), plain);
}

// The archive's link comes before the list, with a download attribute and
// its size.
TEST(IndexPage, TheArchiveIsLinkedBeforeTheList) {
  const std::vector<CopiedFile> copied = {{"/a", "a.zip", 3}};
  passLook look;
  // No digest is given here, so only the size, 1536 bytes shown as 1.5 KB, may follow the link.
  look.Archive = publishedArchive{"download-0123abcd_2.zip", 1536};
  std::string want = pageOf("https://x", "bob", "ab", copied);
  want.insert(want.find("<ul>"),
              "<p><a href=\"download-0123abcd_2.zip\" download=\"download-0123abcd_2.zip\">All "
              "files in one archive, download-0123abcd_2.zip</a> <span class=\"meta\">(1.5 "
              "KB)</span></p>\n");
  EXPECT_EQ(pageOf("https://x", "bob", "ab", copied, look), want);
}

// With checksums each file's and the archive's digest follows its size, and
// the checksum file is linked after the list.
TEST(IndexPage, DigestsFollowTheSizes) {
  // 64 characters is the length of a SHA-256 digest in hex. The file gets 'c' and the archive gets
  // 'd', so a digest printed in the wrong place cannot match.
  const std::string h(64, 'c');
  std::vector<CopiedFile> copied = {{"/a", "a&b.zip", 3, h}};
  passLook look;
  look.Archive = publishedArchive{"download-0123abcd.zip", 1536, std::string(64, 'd')};
  look.Sums = "SHA256SUMS";
  const std::string page = pageOf("https://x", "bob", "ab", copied, look);
  // The searched text runs without a gap from the list item to the closing body tag, which fixes
  // the order as well: size, digest, end of the list, checksum file, end of the page.
  EXPECT_NE(page.find("<li><a href=\"a%26b.zip\" download=\"a&amp;b.zip\">a&amp;b.zip</a> "
                      "<span class=\"meta\">(3 bytes)</span> <span class=\"meta\">SHA-256 <code>" +
                      h +
                      "</code></span></li>\n</ul>\n<p><a href=\"SHA256SUMS\" "
                      "download=\"SHA256SUMS\">SHA-256 checksums, SHA256SUMS</a> <span "
                      "class=\"meta\">(check the files with sha256sum -c SHA256SUMS)</span></p>\n"
                      "</body>"),
            std::string::npos)
      << page;
  // Here the text ends in the list's opening tag, so the archive's digest has to be the last thing
  // before the list.
  EXPECT_NE(page.find("(1.5 KB)</span> <span class=\"meta\">SHA-256 <code>" + std::string(64, 'd') +
                      "</code></span></p>\n<ul>"),
            std::string::npos)
      << page;
}

// The page's text shows each bidirectional embedding, override and isolate
// control as '?' (after HTML escaping's five characters); their neighbours,
// the marks and right-to-left letters stay.
TEST(Web, HTMLTextShowsTheControlsThatReorderText) {
  for (const auto& r : testing::kReorderingCases) EXPECT_EQ(htmlText(r.In), r.Shown) << r.In;
  // Escaping and replacing do not disturb each other: '<', '&' and '>' become entities while the
  // two isolate controls between them become '?'.
  EXPECT_EQ(htmlText("<x\u2066&\u2069>"), "&lt;x?&amp;?&gt;");
}

// A name, the user and the title read on the page as they are written; the
// link and the download attribute keep the file's real name.
TEST(IndexPage, NamesCannotReorderThePage) {
  // U+202E makes the text after it run right to left, so a reader would see this name as if it
  // ended in "exe.png". In UTF-8 it is E2 80 AE, hence %E2%80%AE in the link.
  const std::vector<CopiedFile> copied = {{"/a", "invoice\u202Egnp.exe", 3}};
  passLook look{.Title = "Cool\u2067BBS"};
  look.Archive = publishedArchive{"a\u2066.zip", 1};
  look.Sums = "S\u202D";
  const std::string page = pageOf("https://x", "b\u202Eob", "ab", copied, look);
  // Each place that shows text is covered: the title, the heading, the address, a file, the
  // archive and the checksum file. Links carry the control percent-encoded, and download
  // attributes carry it raw.
  for (const char* want :
       {"<title>Cool?BBS Downloads</title>", "<h1>Downloads for b?ob</h1>",
        "https://x/webfiles/b?ob/ab/</p>",
        "<li><a href=\"invoice%E2%80%AEgnp.exe\" download=\"invoice\u202Egnp.exe\">"
        "invoice?gnp.exe</a>",
        "<a href=\"a%E2%81%A6.zip\" download=\"a\u2066.zip\">All files in one archive, a?.zip</a>",
        "<a href=\"S%E2%80%AD\" download=\"S\u202D\">SHA-256 checksums, S?</a>"})
    EXPECT_NE(page.find(want), std::string::npos) << want << "\n" << page;
  // The controls stand only in the links.
  std::size_t inLinks = 0;
  // Counts the raw bytes of U+202E. The user holds one and is printed twice, and the file name
  // holds one and is printed three times, yet one is expected: the one in the file's download
  // attribute.
  for (std::size_t at = page.find("\xe2\x80\xae"); at != std::string::npos;
       at = page.find("\xe2\x80\xae", at + 1))
    ++inLinks;
  EXPECT_EQ(inLinks, 1u) << page;
}

// The address is escaped as HTML text only: its '?' and '=' stay, and nothing in it is
// percent-encoded.
TEST_F(WriteIndex, EscapesTheUserAndTheAddress) {
  EXPECT_FALSE(
      writeIndex(dir(), "https://x/?a=1&b='2'", "<O'Brien>", "ab", {}, systemFileSystem()));
  const std::string page = readAll(path("index.html"));
  EXPECT_NE(page.find("<h1>Downloads for &lt;O&#39;Brien&gt;</h1>\n"
                      "<p class=\"meta\">https://x/?a=1&amp;b=&#39;2&#39;/webfiles/"
                      "&lt;O&#39;Brien&gt;/ab/</p>\n"),
            std::string::npos);
}

TEST_F(WriteIndex, ReplacesAnOlderFileWhole) {
  // The old file is far longer than the new page, so writing over its start without cutting it off
  // would leave a tail of 'x' that the comparison catches.
  writeFile("index.html", std::string(10000, 'x'));
  EXPECT_FALSE(writeIndex(dir(), "https://h", "u", "ab", {}, systemFileSystem()));
  EXPECT_EQ(readAll(path("index.html")),
            indexHead() +
                "<h1>Downloads for u</h1>\n<p class=\"meta\">https://h/webfiles/u/ab/</p>\n"
                "<p>No files were copied.</p>\n</body>\n</html>\n");
  // The owner must still be able to write the file afterwards.
  const auto perms = std::filesystem::status(path("index.html")).permissions();
  EXPECT_NE(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
}

TEST_F(WriteIndex, DirectoryWithANonASCIIName) {
  const std::string utf8 = paths::join({dir(), "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac"});
  // Building the path from char8_t makes the library read the bytes as UTF-8 on every platform. A
  // plain char string would be taken in the system's narrow encoding, which on Windows need not be
  // UTF-8; the local readAll does just that, so this test opens the file itself.
  const auto native = [](const std::string& p) {
    return std::filesystem::path(std::u8string(p.begin(), p.end()));
  };
  ASSERT_TRUE(std::filesystem::create_directory(native(utf8)));
  EXPECT_FALSE(writeIndex(utf8, "https://h", "u", "ab", {}, systemFileSystem()));
  std::ifstream in(native(paths::join({utf8, "index.html"})), std::ios::binary);
  const std::string page(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(page.substr(0, 422), indexHead());
}

TEST_F(WriteIndex, AMissingDirectoryIsTheSystemsError) {
  const std::string missing = path("gone");
  // writeIndex does not create the directory; it reports the failed open.
  Error err = writeIndex(missing, "https://x", "u", "ab", {}, systemFileSystem());
  ASSERT_TRUE(err);
  // Only a code other than zero is asked for, since its value and the message after the prefix
  // differ between systems.
  EXPECT_NE(err.sysCode(), 0);
  const std::string prefix = "open " + paths::join({missing, "index.html"}) + ": ";
  EXPECT_EQ(err.text().substr(0, prefix.size()), prefix);
  // Something must follow the prefix, so the system's own message is not lost.
  EXPECT_GT(err.text().size(), prefix.size());
}

}  // namespace
}  // namespace drovlin
