/*
 * Builds the public address of a download and the HTML of its index page, and writes that page to
 * disk. indexPage sets the archive link, the file list and the checksum link between a fixed head
 * and the closing tags; these blocks share linkOpen for their links. Each value from outside is
 * escaped where it is inserted: htmlText for visible text, htmlEscape where the real characters
 * must stay, pathEscape for link targets. A new block has to make the same choice for each of its
 * values.
 */
#include "web.h"

#include "fs.h"
#include "paths.h"
#include "text.h"
#include "unicode.h"

namespace drovlin {

namespace {

std::string_view trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

constexpr std::string_view kIndexHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>";

constexpr std::string_view kIndexStyle =
    " Downloads</title>\n"
    "<style>\n"
    "body { background:#000; color:#00ff66; font-family: \"Lucida Console\", \"Courier New\", "
    "monospace; margin: 2rem; }\n"
    "h1 { color:#66ffff; font-weight: normal; }\n"
    "a { color:#66ffff; }\n"
    "ul { list-style: square; }\n"
    ".meta { color:#888; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n";

}  // namespace

std::string normalizeBaseURL(std::string_view weburl) {
  std::string trimmed = unicode::trimWhiteSpace(weburl);
  // s points into trimmed, which must therefore stay alive until the result is built. Text such as
  // " host// " shrinks to "host" and then gets the scheme, while "//" shrinks to nothing and
  // returns empty instead of a bare scheme.
  std::string_view s = trimTrailingSlashes(trimmed);
  if (s.empty()) return {};
  if (s.find("://") != std::string_view::npos) return std::string(s);
  return "https://" + std::string(s);
}

std::string publicURL(std::string_view site, std::string_view user, std::string_view hexName) {
  std::string url(trimTrailingSlashes(site));
  // The final "/" matters: the page's links are relative, and without it a browser would look for
  // the files one level up.
  url.append("/webfiles/").append(user).append("/").append(hexName).append("/");
  return url;
}

std::string htmlEscape(std::string_view s) { return markupEscape(s, quoteStyle::numeric); }

std::string htmlText(std::string_view s) {
  std::string shown;
  shown.reserve(s.size());
  // Walks whole characters, not bytes, since one of these controls takes three bytes in UTF-8
  // (U+202E is E2 80 AE) and has to become a single '?'.
  for (const unicode::character c : unicode::characters(s)) {
    if (unicode::reordersText(c.Value)) {
      shown.push_back('?');
    } else {
      shown.append(c.Bytes);
    }
  }
  return htmlEscape(shown);
}

std::string pathEscape(std::string_view s) { return percentEncode(s, ""); }

namespace {

// The opening of a download link to a file of the directory, with its
// escaped name as the download attribute. The link escapes every byte but
// the unreserved ones, so a ':' never makes it a scheme ("javascript:x") or
// another site ("http:evil"), and a '+' is never read as a blank.
std::string linkOpen(std::string_view fileName) {
  // The percent-encoded name holds no character that HTML treats specially, so it needs no second
  // escape. For "a b&c" the link is a%20b%26c and the download name is a b&amp;c.
  return "<a href=\"" + pathEscape(fileName) + "\" download=\"" + htmlEscape(fileName) + "\">";
}

// A file's size, then its digest when it has one.
std::string sizeNote(std::int64_t size, std::string_view sha256) {
  std::string note = " <span class=\"meta\">(" + formatSize(size) + ")</span>";
  if (!sha256.empty())
    note += " <span class=\"meta\">SHA-256 <code>" + htmlEscape(sha256) + "</code></span>";
  return note;
}

}  // namespace

std::string indexFileList(std::span<const CopiedFile> copied) {
  if (copied.empty()) return "<p>No files were copied.</p>\n";
  std::string list = "<ul>\n";
  for (const CopiedFile& f : copied)
    list += "<li>" + linkOpen(f.Name) + htmlText(f.Name) + "</a>" + sizeNote(f.Size, f.Sha256) +
            "</li>\n";
  list += "</ul>\n";
  return list;
}

std::string indexArchiveLink(const publishedArchive& archive) {
  return "<p>" + linkOpen(archive.Name) + "All files in one archive, " + htmlText(archive.Name) +
         "</a>" + sizeNote(archive.Size, archive.Sha256) + "</p>\n";
}

std::string indexSumsLink(std::string_view sumsName) {
  const std::string name = htmlText(sumsName);
  return "<p>" + linkOpen(sumsName) + "SHA-256 checksums, " + name +
         "</a> <span class=\"meta\">(check the files with sha256sum -c " + name + ")</span></p>\n";
}

std::string indexPage(const passLook& look) {
  std::string page(kIndexHead);
  page += look.Title.empty() ? std::string(kDefaultTitle) : htmlText(look.Title);
  // Starts with " Downloads</title>", so it has to follow the title text directly.
  page += kIndexStyle;
  page += "<h1>Downloads for " + htmlText(look.User) + "</h1>\n";
  page += "<p class=\"meta\">" + htmlText(look.URL) + "</p>\n";
  if (look.ShowExpiry && !look.Expires.empty()) {
    page += "<p class=\"meta\">Your files stay online until at least " + htmlText(look.Expires) +
            ".</p>\n";
  }
  // The archive is dereferenced behind this test because a pass may have none.
  if (look.Archive) page += indexArchiveLink(*look.Archive);
  page += indexFileList(look.Copied);
  if (!look.Sums.empty()) page += indexSumsLink(look.Sums);
  page += "</body>\n</html>\n";
  return page;
}

Error writeIndex(std::string_view dir, std::string_view site, std::string_view user,
                 std::string_view hexName, std::span<const CopiedFile> copied, fileSystem& fs) {
  // The fields not named here keep their defaults; a caller that wants its own title, an expiry or
  // an archive link builds the passLook itself and calls writeIndexPage.
  return writeIndexPage(
      dir,
      indexPage(passLook{
          .User = std::string(user), .URL = publicURL(site, user, hexName), .Copied = copied}),
      fs);
}

Error writeIndexPage(std::string_view dir, std::string_view page, fileSystem& fs) {
  const std::string path = paths::join({dir, indexPageName});
  auto file = fs.createTruncate(path);
  if (!file) return file.error();
  if (Error err = (*file)->writeAll(page)) {
    (void)(*file)->close();  // the failed write is the error to report
    return err;
  }
  // The result of the close is the result of the write, since some file systems report a failed
  // write no earlier than this.
  return (*file)->close();
}

}  // namespace drovlin
