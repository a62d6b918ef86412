#include "screen.h"

#include <algorithm>
#include <vector>

#include "cp437.h"
#include "qr.h"
#include "text.h"
#include "unicode.h"

namespace drovlin {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kRed = "\x1b[1;31m";
constexpr std::string_view kGreen = "\x1b[1;32m";
constexpr std::string_view kYellow = "\x1b[1;33m";
constexpr std::string_view kCyan = "\x1b[1;36m";
constexpr std::string_view kWhite = "\x1b[1;37m";
constexpr std::string_view kDimCyan = "\x1b[0;36m";
constexpr std::string_view kClear = "\x1b[2J\x1b[H";

constexpr std::string_view kBorder =
    "  +--------------------------------------------------------------+\r\n";
constexpr std::size_t kNameWidth = 32;

}  // namespace

// Text from outside (names, the address, problem texts) with every C0 and C1
// control character and DEL replaced by '?', so that no byte of it can move
// the cursor, retitle the window or fake a line on the caller's terminal. A
// lone byte 0x80-0x9F (a C1 control to an 8-bit terminal) becomes '?' too,
// and so does each bidirectional embedding, override or isolate control,
// which would show the characters after it in another order ("a<U+202E>gnp.exe"
// read as "aexe.png"); other bytes pass unchanged.
std::string screenText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const unicode::character c : unicode::characters(text)) {
    // An invalid byte stands for itself, as an 8-bit terminal reads it.
    const char32_t cp = c.invalid() ? static_cast<unsigned char>(c.Bytes[0]) : c.Value;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || unicode::reordersText(cp)) {
      out.push_back('?');
    } else {
      out.append(c.Bytes);
    }
  }
  return out;
}

namespace {

std::string shown(std::string_view text) { return screenText(text); }

}  // namespace

namespace {

// The columns a character of screen text takes on the caller's terminal: as
// the terminal draws it in UTF-8; in code page 437 each character is one byte
// and one column.
int columnsOf(const unicode::character& c, screenCharset charset) {
  if (charset == screenCharset::cp437 || c.invalid()) return 1;
  return unicode::columnWidth(c.Value);
}

}  // namespace

std::size_t screenColumns(std::string_view text, screenCharset charset) {
  std::size_t columns = 0;
  for (const unicode::character c : unicode::characters(text))
    columns += static_cast<std::size_t>(columnsOf(c, charset));
  return columns;
}

namespace {

// Text without the screen's own escape sequences (ESC, "[", parameters and
// a final byte), which take no column.
std::string withoutEscapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b' || i + 1 >= text.size() || text[i + 1] != '[') {
      out.push_back(text[i]);
      continue;
    }
    i += 2;
    while (i < text.size() && (text[i] < '@' || text[i] > '~')) ++i;
  }
  return out;
}

}  // namespace

std::size_t screenRows(std::string_view screen, screenCharset charset) {
  std::size_t rows = 0;
  for (;;) {
    const std::size_t end = screen.find("\r\n");
    const std::size_t columns = screenColumns(withoutEscapes(screen.substr(0, end)), charset);
    rows += std::max<std::size_t>(1, (columns + kScreenColumns - 1) / kScreenColumns);
    if (end == std::string_view::npos) return rows;
    screen.remove_prefix(end + 2);
  }
}

std::string screenCut(std::string_view text, std::size_t columns, screenCharset charset) {
  std::string t = screenText(text);
  // Whole characters while they fit: a wide one that would pass the last
  // column ends the text, and the marks that combine with it go too.
  std::size_t used = 0;
  std::size_t at = 0;
  for (const unicode::character c : unicode::characters(t)) {
    const auto width = static_cast<std::size_t>(columnsOf(c, charset));
    if (used + width > columns) break;
    used += width;
    at += c.Bytes.size();
  }
  t.resize(at);
  return t;
}

std::string screenTitle(std::string_view title, screenCharset charset) {
  if (title.empty()) return std::string(kDefaultTitle);
  return screenCut(title, kMaxTitleWidth, charset);
}

std::string prologueScreen(std::string_view title, screenCharset charset) {
  const std::string t = screenTitle(title, charset);
  if (t == kDefaultTitle) return std::string(screenPrologue);
  std::string s;
  s.append(kReset).append(kClear).append(kCyan).append("  ").append(t);
  s.append(" Web Download\r\n\r\n").append(kWhite).append("  Copying files...\r\n").append(kReset);
  return inCharset(s, charset);
}

std::string screenFileLines(std::span<const CopiedFile> copied) {
  if (copied.empty()) return "    (none copied)\r\n";
  std::string s;
  for (const CopiedFile& f : copied) {
    const std::string name = shown(f.Name);
    s.append("    ").append(name);
    const std::size_t width = unicode::codePointCount(name);
    if (width < kNameWidth) s.append(kNameWidth - width, ' ');
    s.append("  ").append(formatSize(f.Size)).append("\r\n");
  }
  return s;
}

std::string screenArchiveLine(const publishedArchive& archive) {
  const std::vector<CopiedFile> asFile = {{"", archive.Name, archive.Size}};
  std::string line = screenFileLines(asFile);
  line.insert(line.size() - 2, "  (all files)");
  return line;
}

std::string screenProblemLines(std::span<const Error> problems) {
  if (problems.empty()) return {};
  std::string s = "  Problems:\r\n";
  for (const Error& p : problems) s.append("    ").append(shown(p.text())).append("\r\n");
  return s;
}

std::string errorScreen(std::string_view message, screenCharset charset) {
  std::string s;
  s.append(kReset).append(kClear).append(kRed).append("  ");
  s.append(shown(message));
  s.append("\r\n\r\n");
  s.append(kCyan).append("  Press ESCAPE or Ctrl-X to return to the BBS.\r\n");
  s.append(kReset);
  return inCharset(s, charset);
}

namespace {

// Steps of the result screen, each appended to s.

void appendBoxAndUser(std::string& s, const passLook& look) {
  // The box is 62 columns inside: "  " and 60 for the title's line.
  constexpr std::string_view kTitleTail = "  Web Download";
  const std::string title = screenTitle(look.Title, look.Charset);
  s.append(kReset).append(kClear).append(kCyan);
  s.append(kBorder);
  s.append("  |  ").append(kYellow).append(title).append(kTitleTail).append(kCyan);
  s.append(60 - screenColumns(title, look.Charset) - kTitleTail.size(), ' ').append("|\r\n");
  s.append(kBorder);
  s.append(kReset);

  s.append("  ").append(kDimCyan).append("User:").append(kReset).append("  ").append(kWhite);
  s.append(shown(look.User)).append("\r\n\r\n");
}

void appendExpiry(std::string& s, const passLook& look) {
  if (!look.ShowExpiry || look.Expires.empty()) return;
  s.append(kGreen).append("  Your files stay online until at least ");
  s.append(shown(look.Expires)).append(".\r\n\r\n");
}

void appendFiles(std::string& s, const passLook& look) {
  s.append(kWhite).append("  Files:\r\n");
  s.append(look.Copied.empty() ? kRed : kGreen).append(screenFileLines(look.Copied));
  if (look.Archive) s.append(screenArchiveLine(*look.Archive));
  if (!look.Problems.empty())
    s.append("\r\n").append(kRed).append(screenProblemLines(look.Problems));
}

constexpr std::string_view kPressEscape =
    "  Press ESCAPE or Ctrl-X when you are finished downloading.\r\n";

// The address's own line, in its colour.
std::string addressLine(const passLook& look) {
  std::string s;
  s.append(kYellow).append("  ").append(shown(look.URL)).append("\r\n");
  return s;
}

// The built-in order: the address right under the box, then the files. A
// screen that scrolls its top away repeats the address above the line
// about ESC.
std::string addressFirst(const passLook& look) {
  std::string s;
  appendBoxAndUser(s, look);
  s.append(kGreen).append("  Your files are ready on the web. Open this URL:\r\n\r\n");
  s.append(addressLine(look)).append("\r\n");
  appendExpiry(s, look);
  appendFiles(s, look);

  std::string end;
  end.append("\r\n").append(kCyan);
  end.append("  Download from the URL above.\r\n").append(kPressEscape);
  end.append(kReset).append("\r\n");
  if (screenRows(s + end, look.Charset) > kScreenRows) {
    end.clear();
    end.append("\r\n").append(kCyan).append("  Download from this URL:\r\n");
    end.append(addressLine(look)).append(kCyan).append(kPressEscape);
    end.append(kReset).append("\r\n");
  }
  return s.append(end);
}

// With the code: the files first, so that the address, the code under it
// and the line about ESC end the screen and stay on it together when the
// lines above scroll away.
std::string codeLast(const passLook& look) {
  std::string s;
  appendBoxAndUser(s, look);
  appendFiles(s, look);
  s.append("\r\n");
  appendExpiry(s, look);
  s.append(kGreen).append("  Your files are ready on the web. Open this URL or scan the code:\r\n");
  // The address again above the line about ESC when a code too tall for
  // the screen would scroll it away.
  std::string end = addressLine(look) + screenQrLines(look.URL, "  ");
  if (screenRows(end + std::string(kPressEscape), look.Charset) > kScreenRows)
    end.append(addressLine(look));
  s.append(end).append(kCyan).append(kPressEscape);
  s.append(kReset);
  return s;
}

}  // namespace

std::string screenQrLines(std::string_view url, std::string_view indent) {
  auto code = encodeQr(url);
  std::string s;
  if (!code) return s.append(indent).append(shown(code.error().text())).append("\r\n");
  for (const std::string& line : qrLines(*code)) s.append(indent).append(line).append("\r\n");
  return s;
}

std::string renderScreen(const passLook& look) {
  const std::string s = look.QR ? codeLast(look) : addressFirst(look);
  return inCharset(s, look.Charset);
}

}  // namespace drovlin
