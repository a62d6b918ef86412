/*
 * Builds the web side of a download directory: its public address, the escaped links to its files,
 * and the index page, which it can also write into a directory. indexPage puts the page together
 * from fixed chunks of markup, the address from publicURL, and the archive link and file list made
 * by their own helpers. Names and other text from outside go through htmlEscape as they are
 * inserted, and link targets through pathEscape before that. The builders share no state and
 * return new strings; only the two write functions touch the file system.
 */
#include "web.h"

#include "fs.h"
#include "paths.h"
#include "text.h"
#include "unicode.h"

namespace drovlin {

namespace {

// The result is a view into the caller's characters, which must outlive it; a string of slashes
// alone comes back empty.
std::string_view trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// '/' is not in the list, so a name stays one path segment, and bytes from 0x80 up are refused
// too. '&' and ':' do pass, so a caller that builds a link has to deal with both.
bool passesPathEscape(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

// Ends inside the open title element, which the start of kIndexStyle closes: the escaped title
// must be appended between the two.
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
  std::string_view s = trimTrailingSlashes(trimmed);
  if (s.empty()) return {};
  if (s.find("://") != std::string_view::npos) return std::string(s);
  return "https://" + std::string(s);
}

// The parts are appended as they are, without escaping. The result ends in one '/', so a file name
// can be appended directly.
std::string publicURL(std::string_view site, std::string_view user, std::string_view hexName) {
  std::string url(trimTrailingSlashes(site));
  url.append("/webfiles/").append(user).append("/").append(hexName).append("/");
  return url;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string pathEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside kHex; as
    // unsigned, 0xE9 gives "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (passesPathEscape(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string indexFileList(std::span<const CopiedFile> copied) {
  if (copied.empty()) return "<p>No files were copied.</p>\n";
  std::string list = "<ul>\n";
  for (const CopiedFile& f : copied) {
    const std::string name = htmlEscape(f.Name);
    // A ':' would make the link a scheme ("javascript:x") or another site
    // ("http:evil"); "./" keeps it inside the download directory.
    std::string href = pathEscape(f.Name);
    if (href.find(':') != std::string::npos) href.insert(0, "./");
    // The href is escaped twice, since pathEscape leaves '&' alone: "a &b" becomes "a%20&amp;b"
    // there, while the download attribute and the label carry "a &amp;b".
    list += "<li><a href=\"" + htmlEscape(href) + "\" download=\"" + name + "\">" + name +
            "</a> <span class=\"meta\">(" + formatSize(f.Size) + ")</span></li>\n";
  }
  list += "</ul>\n";
  return list;
}

std::string indexArchiveLink(const publishedArchive& archive) {
  const std::string name = htmlEscape(archive.Name);
  std::string href = pathEscape(archive.Name);
  if (href.find(':') != std::string::npos) href.insert(0, "./");
  return "<p><a href=\"" + htmlEscape(href) + "\" download=\"" + name +
         "\">All files in one archive, " + name + "</a> <span class=\"meta\">(" +
         formatSize(archive.Size) + ")</span></p>\n";
}

std::string indexPage(std::string_view site, std::string_view user, std::string_view hexName,
                      std::span<const CopiedFile> copied, const passLook& look) {
  std::string page(kIndexHead);
  page += look.title.empty() ? std::string("MVX BBS") : htmlEscape(look.title);
  page += kIndexStyle;
  page += "<h1>Downloads for " + htmlEscape(user) + "</h1>\n";
  page += "<p class=\"meta\">" + htmlEscape(publicURL(site, user, hexName)) + "</p>\n";
  if (!look.expires.empty()) {
    page += "<p class=\"meta\">Your files stay online until at least " + htmlEscape(look.expires) +
            ".</p>\n";
  }
  if (look.archive) page += indexArchiveLink(*look.archive);
  page += indexFileList(copied);
  page += "</body>\n</html>\n";
  return page;
}

Error writeIndex(std::string_view dir, std::string_view site, std::string_view user,
                 std::string_view hexName, std::span<const CopiedFile> copied, fileSystem& fs) {
  return writeIndexPage(dir, indexPage(site, user, hexName, copied), fs);
}

Error writeIndexPage(std::string_view dir, std::string_view page, fileSystem& fs) {
  const std::string path = paths::join({dir, indexPageName});
  auto file = fs.createTruncate(path);
  if (!file) return file.error();
  if (Error err = (*file)->writeAll(page)) {
    (void)(*file)->close();  // the failed write is the error to report
    return err;
  }
  // The result of closing is returned, so a failure that shows only then still fails the page.
  return (*file)->close();
}

}  // namespace drovlin
