/*
 * Decodes and encodes UTF-8 and classifies or maps code points by means of range tables.
 * decodeCodePoint holds the strict check of multi-byte sequences, and both the characters walk and
 * decodeLastCodePoint rely on it, so counting, trimming, splitting and case mapping agree on where
 * a character ends and on one U+FFFD per invalid byte. Letter, digit and space tests below U+0100
 * read flag bits from an array; other table look-ups go through the binary search in findRange.
 */
#include "unicode.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace drovlin::unicode {

namespace {

// Code points lo..hi, both included.
struct Range {
  char32_t lo;
  char32_t hi;
};

// lo, lo + stride, lo + 2 * stride, ... up to hi each map to themselves plus
// delta; the other code points in lo..hi have no mapping.
struct CaseRange {
  char32_t lo;
  char32_t hi;
  // Must not be 0, because mapCase takes a remainder by it.
  std::uint32_t stride;
  std::int32_t delta;
};

#include "unicode_tables.inc"

constexpr codePoint kInvalid{kReplacementChar, 1};

// Needs a table sorted by lo whose ranges do not overlap. The search finds the first range that
// starts after cp, so the range just before it is the only one that can hold cp.
template <typename T>
const T* findRange(std::span<const T> table, char32_t cp) {
  auto it = std::upper_bound(table.begin(), table.end(), cp,
                             [](char32_t c, const T& r) { return c < r.lo; });
  // Either cp lies before the first range or the table is empty; there is no earlier element to
  // look at.
  if (it == table.begin()) return nullptr;
  const T& r = *(it - 1);
  return cp <= r.hi ? &r : nullptr;
}

bool inTable(std::span<const Range> table, char32_t cp) { return findRange(table, cp) != nullptr; }

char32_t mapCase(std::span<const CaseRange> table, char32_t cp) {
  const CaseRange* r = findRange(table, cp);
  // With lo 0x100, stride 2 and delta 1, 0x102 maps to 0x103, while 0x101 is off the stride and
  // comes back as it is.
  if (r == nullptr || (cp - r->lo) % r->stride != 0) return cp;
  // The sum is done in signed arithmetic because delta may be negative.
  return static_cast<char32_t>(static_cast<std::int32_t>(cp) + r->delta);
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// asciiFrom to asciiTo are the ASCII letters that change; flipping bit 0x20 moves them to the
// other case ('a' 0x61 to 'A' 0x41). Other characters go through map.
std::string mapString(std::string_view s, char asciiFrom, char asciiTo, char32_t (*map)(char32_t)) {
  constexpr char kCaseBit = 'a' - 'A';
  std::string out;
  if (isASCII(s)) {
    out.assign(s);
    for (char& c : out) {
      if (c >= asciiFrom && c <= asciiTo) c = static_cast<char>(c ^ kCaseBit);
    }
    return out;
  }
  // Only a starting capacity: a mapped character can take more bytes than its source, and an
  // invalid byte grows to the three bytes of U+FFFD.
  out.reserve(s.size() + s.size() / 2);
  for (const character c : characters(s)) {
    if (c.Value < 0x80) {
      const char b = c.Bytes[0];
      out.push_back(b >= asciiFrom && b <= asciiTo ? static_cast<char>(b ^ kCaseBit) : b);
    } else {
      appendUTF8(out, map(c.Value));
    }
  }
  return out;
}

}  // namespace

codePoint decodeCodePoint(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};

  // The lead byte fixes the length and the range of the second byte; the
  // narrowed second-byte ranges rule out overlong forms, surrogates and
  // values above U+10FFFF.
  std::size_t len = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // 0x80 to 0xBF are continuation bytes and cannot lead; 0xC0 and 0xC1 could only begin overlong
  // forms of ASCII.
  if (b0 < 0xC2) {
    return kInvalid;
  } else if (b0 < 0xE0) {
    len = 2;
    cp = b0 & 0x1Fu;
  } else if (b0 < 0xF0) {
    len = 3;
    cp = b0 & 0x0Fu;
    // E0 A0 80 is U+0800, the first value that needs three bytes.
    if (b0 == 0xE0) lo = 0xA0;
    // ED 9F BF is U+D7FF, the last value before the surrogates.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 < 0xF5) {
    len = 4;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    // F4 8F BF BF is U+10FFFF.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  // A failure consumes one byte, not len, so the bytes after a broken lead byte are decoded afresh
  // and a valid character there is not lost.
  if (s.size() < len) return kInvalid;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return kInvalid;
  // Each following byte adds six bits: for E2 82 AC, cp goes from 0x2 to 0x82 and then to 0x20AC.
  cp = cp << 6 | (b1 & 0x3Fu);
  for (std::size_t i = 2; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!isContinuation(b)) return kInvalid;
    cp = cp << 6 | (b & 0x3Fu);
  }
  return {cp, static_cast<int>(len)};
}

codePoint decodeLastCodePoint(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0};
  const std::size_t end = s.size();
  const auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return {last, 1};
  // Look back at most three more bytes for the lead byte.
  const std::size_t lim = end >= 4 ? end - 4 : 0;
  std::size_t start = end - 1;
  while (start > lim && isContinuation(static_cast<unsigned char>(s[start]))) --start;
  const codePoint r = decodeCodePoint(s.substr(start));
  // The character found has to end exactly where s ends. In C3 A9 80 the search goes back to C3,
  // which decodes to two bytes, so the last byte is a stray and counts as one invalid byte.
  if (start + static_cast<std::size_t>(r.Len) != end) return kInvalid;
  return r;
}

void appendUTF8(std::string& out, char32_t cp) {
  // Done before the length is chosen, so the replacement is itself written as a normal three-byte
  // character.
  if (cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  const auto byte = [](char32_t v) { return static_cast<char>(v); };
  if (cp < 0x80) {
    out.push_back(byte(cp));
  } else if (cp < 0x800) {
    // U+00E9 gives C3 here and A9 on the next line.
    out.push_back(byte(0xC0 | cp >> 6));
    out.push_back(byte(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(byte(0xE0 | cp >> 12));
    out.push_back(byte(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(byte(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(byte(0xF0 | cp >> 18));
    out.push_back(byte(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(byte(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(byte(0x80 | (cp & 0x3F)));
  }
}

std::size_t codePointCount(std::string_view s) {
  std::size_t n = 0;
  for ([[maybe_unused]] const character c : characters(s)) ++n;
  return n;
}

bool isLetter(char32_t cp) {
  if (cp < 0x100) return (kLatin1Props[cp] & kLatin1Letter) != 0;
  return inTable(kLetterRanges, cp);
}

bool isDigit(char32_t cp) {
  if (cp < 0x100) return (kLatin1Props[cp] & kLatin1Digit) != 0;
  return inTable(kDigitRanges, cp);
}

bool isSpace(char32_t cp) {
  if (cp < 0x100) return (kLatin1Props[cp] & kLatin1Space) != 0;
  return inTable(kSpaceRanges, cp);
}

int columnWidth(char32_t cp) {
  if (cp < 0x300) return 1;
  // Tested before the wide table, so a code point in both takes no column.
  if (inTable(kZeroWidthRanges, cp)) return 0;
  return inTable(kWideRanges, cp) ? 2 : 1;
}

bool reordersText(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

char32_t toUpper(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - ('a' - 'A') : cp;
  return mapCase(kUpperRanges, cp);
}

char32_t toLower(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
  return mapCase(kLowerRanges, cp);
}

std::string trimWhiteSpace(std::string_view s) {
  std::size_t start = 0;
  for (const character c : characters(s)) {
    if (!isSpace(c.Value)) break;
    start += c.Bytes.size();
  }
  std::size_t end = s.size();
  while (end > start) {
    // The view begins at start, so looking back for a lead byte cannot reach into the part already
    // trimmed at the front.
    const codePoint r = decodeLastCodePoint(s.substr(start, end - start));
    if (!isSpace(r.Value)) break;
    end -= static_cast<std::size_t>(r.Len);
  }
  return std::string(s.substr(start, end - start));
}

std::string toUpper(std::string_view s) {
  return mapString(s, 'a', 'z', [](char32_t cp) { return toUpper(cp); });
}

std::string toLower(std::string_view s) {
  return mapString(s, 'A', 'Z', [](char32_t cp) { return toLower(cp); });
}

std::string replaceInvalidBytes(std::string_view s, char with) {
  std::string out;
  // The capacity is exact, since one invalid byte is replaced by one byte. The result is valid
  // UTF-8 only while with is ASCII.
  out.reserve(s.size());
  for (const character c : characters(s)) {
    if (c.invalid()) {
      out.push_back(with);
    } else {
      out.append(c.Bytes);
    }
  }
  return out;
}

std::vector<std::string> splitAtWhiteSpace(std::string_view s) {
  std::vector<std::string> out;
  // npos means that no field is open; otherwise this is the byte offset where the current one
  // began. Fields are cut out of s, so invalid bytes stay in them unchanged.
  std::size_t fieldStart = std::string_view::npos;
  std::size_t i = 0;
  for (const character c : characters(s)) {
    if (isSpace(c.Value)) {
      if (fieldStart != std::string_view::npos) {
        out.emplace_back(s.substr(fieldStart, i - fieldStart));
        fieldStart = std::string_view::npos;
      }
    } else if (fieldStart == std::string_view::npos) {
      fieldStart = i;
    }
    i += c.Bytes.size();
  }
  if (fieldStart != std::string_view::npos) out.emplace_back(s.substr(fieldStart));
  return out;
}

}  // namespace drovlin::unicode
