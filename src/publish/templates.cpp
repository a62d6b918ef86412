/*
 * Replaces the @WORD@ codes of a template with the values of one pass, as terminal bytes or as
 * HTML. expand finds the codes and hands literal runs and known codes, in template order, to two
 * callbacks that append to one output string. plainValue gives the raw text of the simple codes,
 * which each form then converts for its own medium, while the lists are laid out by the form
 * itself. Inserted values are not scanned again, so a title that holds @URL@ shows those
 * characters.
 */
#include "templates.h"

#include <algorithm>
#include <array>

#include "cp437.h"
#include "fstime.h"
#include "screen.h"
#include "text.h"
#include "web.h"

namespace drovlin {

namespace {

enum class code {
  user,
  url,
  title,
  count,
  size,
  keep,
  expires,
  files,
  problems,
  zip,
  zipSize,
  sums,
  qr
};

struct codeName {
  std::string_view word;
  code c;
};

// Words match exactly, upper case included. The array size must equal the number of rows: a spare
// entry would have an empty word and the first code, so "@@" in a template would turn into the
// user's name.
constexpr std::array<codeName, 13> kCodes = {{
    {"USER", code::user},
    {"URL", code::url},
    {"TITLE", code::title},
    {"COUNT", code::count},
    {"SIZE", code::size},
    {"KEEP", code::keep},
    {"EXPIRES", code::expires},
    {"FILES", code::files},
    {"PROBLEMS", code::problems},
    {"ZIP", code::zip},
    {"ZIPSIZE", code::zipSize},
    {"SUMS", code::sums},
    {"QR", code::qr},
}};

std::int64_t totalSize(std::span<const CopiedFile> copied) {
  std::int64_t total = 0;
  for (const CopiedFile& f : copied) total += f.Size;
  return total;
}

std::string decimal(std::int64_t n) {
  std::string out;
  // A negative number is raised to 0 before the cast, which would otherwise turn -1 into
  // 18446744073709551615.
  appendDecimal(out, static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0)));
  return out;
}

// Where @QR@ is a code: on the screen, not on the page.
enum class qrCode { known, unknown };

// Walks text, handing literal runs to `literal` and each known code to
// `value`; an unknown @WORD@ is literal, and its closing '@' may open the
// next code.
template <class Literal, class Value>
void expand(std::string_view text, qrCode qr, Literal literal, Value value) {
  while (!text.empty()) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) break;
    const std::size_t end = text.find('@', at + 1);
    if (end == std::string_view::npos) break;
    const std::string_view word = text.substr(at + 1, end - at - 1);
    const auto known = std::find_if(kCodes.begin(), kCodes.end(), [&](const codeName& n) {
      return n.word == word && (qr == qrCode::known || n.c != code::qr);
    });
    // The closing '@' stays in text for the next round. In "a@b@URL@" the word "b" is unknown, so
    // "a@b" goes out as literal and "@URL@" is then found as a code. At least one byte is removed
    // each time, so the loop ends.
    if (known == kCodes.end()) {
      literal(text.substr(0, end));
      text.remove_prefix(end);
      continue;
    }
    literal(text.substr(0, at));
    value(known->c);
    text.remove_prefix(end + 1);
  }
  literal(text);
}

// The art without what follows its end: the first Ctrl-Z, or a SAUCE record
// (and its comment block) at the very end.
std::string_view artOnly(std::string_view art) {
  if (const std::size_t eof = art.find('\x1a'); eof != std::string_view::npos)
    return art.substr(0, eof);
  constexpr std::size_t kRecord = 128, kCommentLine = 64, kLinesAt = 104;
  if (art.size() < kRecord || art.substr(art.size() - kRecord, 7) != "SAUCE00") return art;
  std::size_t cut = art.size() - kRecord;
  // Read as unsigned, so that a count above 127 does not become negative.
  const auto lines = static_cast<unsigned char>(art[cut + kLinesAt]);
  const std::size_t block = 5 + lines * kCommentLine;
  // The comment block is cut when its own mark stands where the count says it starts. With 1000
  // bytes of art and 2 comment lines the record starts at 872, the block takes 5 + 128 = 133
  // bytes, and the cut moves to 739. Testing cut >= block first keeps the unsigned subtraction
  // from wrapping.
  if (lines > 0 && cut >= block && art.substr(cut - block, 5) == "COMNT") cut -= block;
  return art.substr(0, cut);
}

}  // namespace

std::expected<std::string, Error> readTemplate(std::string_view path, fileSystem& fs) {
  return readSmallFile(path, kMaxTemplateBytes, "larger than 1 MB", fs);
}

namespace {

// The text a code stands for, before the screen or the page shows it; ""
// for @FILES@ and @PROBLEMS@, which each form lays out itself.
std::string plainValue(code c, const passLook& v) {
  switch (c) {
    case code::user:
      return v.User;
    case code::url:
      return v.URL;
    case code::title:
      return v.Title.empty() ? std::string(kDefaultTitle) : v.Title;
    case code::count:
      return decimal(static_cast<std::int64_t>(v.Copied.size()));
    case code::size:
      return formatSize(totalSize(v.Copied));
    case code::keep:
      return v.Keep;
    case code::expires:
      return v.Expires;
    case code::zip:
      return v.Archive ? v.Archive->Name : "";
    case code::zipSize:
      return v.Archive ? formatSize(v.Archive->Size) : "";
    case code::sums:
      return v.Sums;
    case code::files:
    case code::problems:
    case code::qr:
      break;
  }
  return {};
}

}  // namespace

std::string fillScreen(std::string_view art, const passLook& v) {
  std::string out;
  out.reserve(art.size() + 1024);
  char last = '\0';  // the template's byte before the run
  auto literal = [&](std::string_view run) {
    for (char c : run) {
      if (c == '\n' && last != '\r') out.push_back('\r');
      out.push_back(c);
      last = c;
    }
  };
  auto value = [&](code c) {
    // The template's byte before the next run is now the code's closing '@'. Without this, a CR
    // just before a code would still count, and an LF right after the code would go out without
    // its CR.
    last = '@';
    if (c == code::files) {
      out += inCharset(screenFileLines(v.Copied), v.Charset);
    } else if (c == code::problems) {
      out += inCharset(screenProblemLines(v.Problems), v.Charset);
    } else if (c == code::qr) {
      if (v.QR) out += inCharset(screenQrLines(v.URL, ""), v.Charset);
    } else {
      out += inCharset(screenText(plainValue(c, v)), v.Charset);
    }
  };
  // The art is cut before the codes are expanded, so nothing behind its end is filled in.
  expand(artOnly(art), qrCode::known, literal, value);
  return out;
}

std::string fillPage(std::string_view html, const passLook& v) {
  std::string out;
  out.reserve(html.size() + 1024);
  auto literal = [&](std::string_view run) { out.append(run); };
  auto value = [&](code c) {
    if (c == code::files) {
      // This is finished markup whose names are already escaped; passing it through htmlText would
      // show the tags as text.
      out += indexFileList(v.Copied);
    } else if (c == code::problems) {
      const std::size_t n = v.Unpublished;
      if (n > 0)
        out += "<p class=\"problems\">" + decimal(static_cast<std::int64_t>(n)) +
               (n == 1 ? " file" : " files") + " could not be copied.</p>\n";
      if (v.ArchiveFailed)
        out += "<p class=\"problems\">The archive of all the files could not be made.</p>\n";
      if (v.SumsFailed) out += "<p class=\"problems\">The checksum file could not be made.</p>\n";
    } else {
      out += htmlText(plainValue(c, v));
    }
  };
  expand(html, qrCode::unknown, literal, value);
  return out;
}

}  // namespace drovlin
