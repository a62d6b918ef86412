/*
 * Byte-wise text helpers that depend on no locale and keep no state between calls. Results are new
 * strings or bytes appended to the caller's string, except that splitLines and skipByteOrderMark
 * return views, so their input has to outlive what they return. The small functions carry the
 * larger ones: appendDecimal prints the digits for formatSize, toLowerASCII on one character
 * serves the string form and the comparison, and appendHexByte writes the digits for both
 * hexDigits and percentEncode.
 */
#include "text.h"

#include <algorithm>
#include <charconv>

namespace drovlin {

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    // Steps over the LF of a CR LF pair, which would otherwise end a second, empty line: "a\r\nb"
    // gives "a" and "b", but "a\n\rb" gives "a", "" and "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Runs even when nothing is left, so the result has at least one element: empty text gives one
  // empty line.
  lines.push_back(text.substr(start));
  return lines;
}

std::string_view skipByteOrderMark(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (text.starts_with(kMark)) text.remove_prefix(kMark.size());
  return text;
}

void appendDecimal(std::string& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error code
  // needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::string formatSize(std::int64_t n) {
  std::string out;
  if (n < 1024) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.assign(buf, r.ptr);
    return out + " bytes";
  }
  int shift = 10;
  std::string_view unit = " KB";
  if (n >= std::int64_t{1} << 30) {
    shift = 30;
    unit = " GB";
  } else if (n >= std::int64_t{1} << 20) {
    shift = 20;
    unit = " MB";
  }
  // The value printed is the double nearest n, scaled by an exact power of
  // two; that double is a whole number below 2^64, so integers hold it exactly.
  const auto v = static_cast<std::uint64_t>(static_cast<double>(n));
  // Selects the bits below the unit, which are the fraction; at most 30 bits, so multiplying them
  // by 10 cannot overflow.
  const std::uint64_t mask = (std::uint64_t{1} << shift) - 1;
  const std::uint64_t whole = v >> shift;
  const std::uint64_t scaledFrac = (v & mask) * 10;  // tenths, times 2^shift
  std::uint64_t tenths = whole * 10 + (scaledFrac >> shift);
  const std::uint64_t rest = scaledFrac & mask;
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  // A tie goes to the even tenth: 1280 gives 12 tenths and a rest of 512, exactly half, and stays
  // "1.2 KB", while 1792 gives 17 and the same rest and becomes "1.8 KB". The unit is already
  // fixed here, so 1048575 rounds up to "1024.0 KB".
  if (rest > half || (rest == half && tenths % 2 == 1)) ++tenths;
  appendDecimal(out, tenths / 10);
  out.push_back('.');
  out.push_back(static_cast<char>('0' + tenths % 10));
  out.append(unit);
  return out;
}

char toLowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char toUpperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string toLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = toLowerASCII(c);
  return out;
}

bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b,
                            [](char x, char y) { return toLowerASCII(x) == toLowerASCII(y); });
}

// Without the cast, bytes from 0x80 up would be negative where char is signed and would pass as
// below 0x20.
bool isASCIIControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

std::string controlsAsQuestionMarks(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (isASCIIControl(c)) c = '?';
  return out;
}

std::string quotedForMessage(std::string_view text) {
  return "\"" + controlsAsQuestionMarks(text) + "\"";
}

void appendHexByte(std::string& out, std::uint8_t b, hexCase letters) {
  const char* digits = letters == hexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
  out.push_back(digits[b >> 4]);
  out.push_back(digits[b & 0xf]);
}

std::string hexDigits(std::span<const std::uint8_t> bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) appendHexByte(hex, b, hexCase::lower);
  return hex;
}

namespace {

// The value of one hex digit of either case; none for any other character.
std::optional<std::uint8_t> hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> parseHexDigits(std::string_view text) {
  // The even length is what lets the loop read text[i + 1] without a bounds check.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto high = hexValue(text[i]);
    const auto low = hexValue(text[i + 1]);
    if (!high || !low) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
  }
  return bytes;
}

std::string markupEscape(std::string_view s, quoteStyle quotes) {
  const bool named = quotes == quoteStyle::named;
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Each input character is looked at once, so the & of an escape just written is not escaped
    // again.
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += named ? "&apos;" : "&#39;";
        break;
      case '"':
        out += named ? "&quot;" : "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string percentEncode(std::string_view s, std::string_view keep) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    // A '%' is encoded too unless keep holds it, so text that is already encoded gets a second
    // layer: "a%20" becomes "a%2520".
    if (unreserved || keep.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      appendHexByte(out, c, hexCase::upper);
    }
  }
  return out;
}

}  // namespace drovlin
