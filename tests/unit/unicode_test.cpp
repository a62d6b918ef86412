#include "unicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "source_dir.h"

namespace drovlin::unicode {
namespace {

// Printable form of a byte string for failure messages: "a\xC3\xA9".
std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out;
}

std::string hexCp(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

struct DecodeCase {
  std::string_view in;
  char32_t cp;
  int len;
};

TEST(DecodeCodePoint, ValidSequences) {
  const DecodeCase cases[] = {
      {"a", U'a', 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xC3\xA9x", 0xE9, 2},  // trailing bytes are not part of it
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBD", 0xFFFD, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(escaped(c.in));
    const codePoint r = decodeCodePoint(c.in);
    EXPECT_EQ(hexCp(r.Value), hexCp(c.cp));
    EXPECT_EQ(r.Len, c.len);
  }
}

TEST(DecodeCodePoint, EachInvalidByteIsOneReplacementChar) {
  const std::string_view cases[] = {
      "\x80",
      "\xBF",  // stray continuation bytes
      "\xC0\x80",
      "\xC1\xBF",  // C0, C1: always overlong
      "\xE0\x80\x80",
      "\xE0\x9F\xBF",  // overlong 3-byte forms
      "\xF0\x80\x80\x80",
      "\xF0\x8F\xBF\xBF",  // overlong 4-byte forms
      "\xED\xA0\x80",
      "\xED\xBF\xBF",      // surrogates D800, DFFF
      "\xF4\x90\x80\x80",  // U+110000
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",
      "\xFE",
      "\xFF",
      "\xC3",
      "\xE2\x82",
      "\xF0\x9F\x98",  // truncated
      "\xC3"
      "A",
      "\xE2\x82"
      "A",
      "\xF0\x9F\x98"
      "A",             // cut short by ASCII
      "\xE2\xC3\xA9",  // cut short by a lead byte
  };
  for (std::string_view in : cases) {
    SCOPED_TRACE(escaped(in));
    const codePoint r = decodeCodePoint(in);
    EXPECT_EQ(hexCp(r.Value), "U+FFFD");
    EXPECT_EQ(r.Len, 1);
  }
  EXPECT_EQ(decodeCodePoint("").Len, 0);
  EXPECT_EQ(decodeLastCodePoint("").Len, 0);
}

// Decoding backwards from the end must split a string into the same
// characters as decoding forwards, invalid bytes included.
TEST(DecodeLastCodePoint, MatchesForwardDecoding) {
  const std::string_view cases[] = {
      "abc",
      "h\xC3\xA9llo \xE6\x97\xA5\xF0\x9F\x98\x80",
      "\x80\x80\x80\xE3\x80\x80",
      "a\xC3",
      "\xF0\xE3\x80\x80",
      "\xE2\x82",
      "\xF0\x9F\x98\x80\x80",
      "\x80\x80\x80\x80\x80",
      "\xED\xA0\x80\xC0\xAF\xF4\x90\x80\x80",
      "\xE6\x97\xA5\xE6\x97",
  };
  for (std::string_view in : cases) {
    SCOPED_TRACE(escaped(in));
    std::vector<std::string> forward;
    for (std::string_view s = in; !s.empty();) {
      const codePoint r = decodeCodePoint(s);
      forward.push_back(hexCp(r.Value) + "/" + std::to_string(r.Len));
      s.remove_prefix(static_cast<std::size_t>(r.Len));
    }
    std::vector<std::string> backward;
    for (std::string_view s = in; !s.empty();) {
      const codePoint r = decodeLastCodePoint(s);
      backward.insert(backward.begin(), hexCp(r.Value) + "/" + std::to_string(r.Len));
      s.remove_suffix(static_cast<std::size_t>(r.Len));
    }
    EXPECT_EQ(backward, forward);
  }
}

// The walk gives each character's code point and byte count, the bytes one
// after the other through the whole text; "!" marks an invalid byte.
TEST(Characters, WalkTheTextCharacterByCharacter) {
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", ""},
      {"a", "U+0061/1 "},
      {"h\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "U+0068/1 U+00E9/2 U+65E5/3 U+1F600/4 "},
      {"\xEF\xBF\xBD", "U+FFFD/3 "},  // a replacement character in the text is valid
      {"\x80~", "U+FFFD/1! U+007E/1 "},
      {"\xE2\x82", "U+FFFD/1! U+FFFD/1! "},                // cut short: each byte on its own
      {"\xED\xA0\x80", "U+FFFD/1! U+FFFD/1! U+FFFD/1! "},  // a surrogate
      {std::string_view("a\0b", 3), "U+0061/1 U+0000/1 U+0062/1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(escaped(c.in));
    std::string got;
    const char* next = c.in.data();
    for (const character ch : characters(c.in)) {
      got += hexCp(ch.Value) + "/" + std::to_string(ch.Bytes.size()) + (ch.invalid() ? "! " : " ");
      EXPECT_EQ(ch.Bytes.data(), next);
      next += ch.Bytes.size();
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(next, c.in.data() + c.in.size());
  }
}

TEST(AppendUTF8, EncodesAndReplacesInvalidCodePoints) {
  const struct {
    char32_t cp;
    std::string_view want;
  } cases[] = {
      {0x00, std::string_view("\0", 1)},
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hexCp(c.cp));
    std::string out = "x";
    appendUTF8(out, c.cp);
    EXPECT_EQ(escaped(out), "x" + escaped(c.want));
  }
}

TEST(AppendUTF8, RoundTripsEveryCodePoint) {
  std::string buf;
  for (char32_t cp = 0; cp <= kMaxCodePoint; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    buf.clear();
    appendUTF8(buf, cp);
    const codePoint r = decodeCodePoint(buf);
    if (r.Value != cp || r.Len != static_cast<int>(buf.size())) {
      FAIL() << hexCp(cp) << " encoded as " << escaped(buf) << " decodes to " << hexCp(r.Value)
             << " len " << r.Len;
    }
  }
}

TEST(CodePointCount, CountsCharactersAndInvalidBytes) {
  const struct {
    std::string_view in;
    std::size_t want;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"h\xC3\xA9llo", 5},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 3},
      {"\xF0\x9F\x98\x80", 1},
      {"\xEF\xBF\xBD", 1},
      {"\x80\x80", 2},
      {"\xE2\x82", 2},
      {"a\xF0\x9F\x98", 4},
      {"\xED\xA0\x80", 3},
      {"\xC0\xAF", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(escaped(c.in));
    EXPECT_EQ(codePointCount(c.in), c.want);
  }
}

TEST(CharacterClasses, LetterDigitSpace) {
  const struct {
    char32_t cp;
    bool letter, digit, space;
  } cases[] = {
      {U'A', true, false, false},
      {U'z', true, false, false},
      {U'0', false, true, false},
      {U'9', false, true, false},
      {U'_', false, false, false},
      {U'@', false, false, false},
      {U'[', false, false, false},
      {U' ', false, false, true},
      {U'\t', false, false, true},
      {U'\n', false, false, true},
      {U'\v', false, false, true},
      {U'\f', false, false, true},
      {U'\r', false, false, true},
      {0x1C, false, false, false},  // information separators are not space
      {0x1F, false, false, false},
      {0x85, false, false, true},     // NEL
      {0xA0, false, false, true},     // no-break space
      {0xAA, true, false, false},     // ª, Lo
      {0xB5, true, false, false},     // µ
      {0xB2, false, false, false},    // ², No
      {0xBD, false, false, false},    // ½
      {0xD7, false, false, false},    // ×
      {0xDF, true, false, false},     // ß
      {0xFF, true, false, false},     // ÿ
      {0x01C5, true, false, false},   // ǅ, Lt
      {0x02B0, true, false, false},   // ʰ, Lm
      {0x0301, false, false, false},  // combining acute, Mn
      {0x03A9, true, false, false},   // Ω
      {0x03C2, true, false, false},   // ς
      {0x0416, true, false, false},   // Ж
      {0x0436, true, false, false},   // ж
      {0x0663, false, true, false},   // Arabic-Indic three
      {0x06F9, false, true, false},   // extended Arabic-Indic nine
      {0x0967, false, true, false},   // Devanagari one
      {0xFF11, false, true, false},   // fullwidth one
      {0x1D7CE, false, true, false},  // mathematical bold zero
      {0x2160, false, false, false},  // Roman numeral one, Nl
      {0x216B, false, false, false},  // Roman numeral twelve
      {0x3400, true, false, false},   // first of CJK extension A
      {0x4E2D, true, false, false},   // 中
      {0x9FFF, true, false, false},   // last of the CJK ideograph range
      {0xAC00, true, false, false},   // first Hangul syllable
      {0xD7A3, true, false, false},   // last Hangul syllable
      {0xD7A4, false, false, false},
      {0x10400, true, false, false},  // Deseret capital long I
      {0x20000, true, false, false},  // first of CJK extension B
      {0x2A6DF, true, false, false},  // last of CJK extension B
      {0x2A6E0, false, false, false},
      {0x1F600, false, false, false},  // emoji
      {0x1680, false, false, true},    // Ogham space mark
      {0x2000, false, false, true},
      {0x200A, false, false, true},
      {0x200B, false, false, false},  // zero width space
      {0x180E, false, false, false},  // Mongolian vowel separator
      {0xFEFF, false, false, false},  // byte order mark
      {0x2028, false, false, true},   // line separator
      {0x2029, false, false, true},   // paragraph separator
      {0x202F, false, false, true},
      {0x205F, false, false, true},
      {0x3000, false, false, true},  // ideographic space
      {0xFFFD, false, false, false},
      {0x10FFFF, false, false, false},
      {0x110000, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hexCp(c.cp));
    EXPECT_EQ(isLetter(c.cp), c.letter);
    EXPECT_EQ(isDigit(c.cp), c.digit);
    EXPECT_EQ(isSpace(c.cp), c.space);
  }
}

// Columns on a terminal: East Asian Width W and F take two, combining marks
// and format characters none; the edges of the tables and their fast path.
TEST(ColumnWidth, WideNarrowAndZero) {
  const struct {
    char32_t cp;
    int want;
  } cases[] = {
      {U'a', 1},     {0x00E9, 1},                 // é
      {0x00AD, 1},                                // soft hyphen: shown as a hyphen
      {0x02FF, 1},   {0x0300, 0},                 // the first combining mark
      {0x036F, 0},   {0x0370, 1},  {0x0483, 0},   // Cyrillic titlo, Mn
      {0x0488, 0},                                // Me
      {0x0627, 1},                                // Arabic alef
      {0x064B, 0},                                // Arabic fathatan, Mn
      {0x1100, 2},   {0x115F, 2},  {0x1160, 0},   // Hangul: leading wide, the rest join
      {0x11FF, 0},   {0x200B, 0},                 // zero width space, Cf
      {0x200D, 0},                                // zero width joiner
      {0x202E, 0},   {0x2069, 0},  {0x2E80, 2},   // CJK radical
      {0x3000, 2},                                // ideographic space, F
      {0x3099, 0},                                // combining kana voiced mark
      {0x4E00, 2},   {0x9FFF, 2},  {0xAC00, 2},   // Hangul syllable
      {0xD7A3, 2},   {0xD7A4, 1},  {0xFE0F, 0},   // variation selector
      {0xFF21, 2},                                // full-width A, F
      {0xFF61, 1},                                // half-width katakana stop, H
      {0xFFFD, 1},   {0x1F600, 2},                // emoji with emoji presentation
      {0x20000, 2},  {0x2A6E0, 2},                // unassigned in plane 2: wide
      {0x3FFFD, 2},  {0x3FFFE, 1}, {0xE0001, 0},  // language tag, Cf
      {0x10FFFF, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(columnWidth(c.cp), c.want) << hexCp(c.cp);
}

// The embedding, override and isolate controls reorder what follows them;
// their neighbours, the marks and letters of right-to-left scripts do not.
TEST(ReordersText, TheBidirectionalControls) {
  for (char32_t cp : std::u32string_view(U"\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069"))
    EXPECT_TRUE(reordersText(cp)) << hexCp(cp);
  for (char32_t cp :
       std::u32string_view(U"\u2029\u2028\u202F\u2065\u206A\u200E\u200F\u061C\u0627\u05D0\uFFFD"))
    EXPECT_FALSE(reordersText(cp)) << hexCp(cp);
}

TEST(CaseMapping, SimpleUpperAndLower) {
  const struct {
    char32_t cp, upper, lower;
  } cases[] = {
      {U'a', U'A', U'a'},
      {U'Z', U'Z', U'z'},
      {U'1', U'1', U'1'},
      {U'@', U'@', U'@'},
      {U'`', U'`', U'`'},
      {0xEB, 0xCB, 0xEB},        // ë
      {0xCB, 0xCB, 0xEB},        // Ë
      {0xD7, 0xD7, 0xD7},        // × sits between the Latin-1 letters
      {0xDF, 0xDF, 0xDF},        // ß has no simple uppercase
      {0x1E9E, 0x1E9E, 0xDF},    // ẞ
      {0xFF, 0x178, 0xFF},       // ÿ
      {0x178, 0x178, 0xFF},      // Ÿ
      {0xB5, 0x39C, 0xB5},       // µ
      {0x100, 0x100, 0x101},     // Ā
      {0x101, 0x100, 0x101},     // ā
      {0x12F, 0x12E, 0x12F},     // į
      {0x130, 0x130, U'i'},      // İ
      {0x131, U'I', 0x131},      // ı
      {0x138, 0x138, 0x138},     // ĸ has no case
      {0x17F, U'S', 0x17F},      // ſ
      {0x1C4, 0x1C4, 0x1C6},     // Ǆ
      {0x1C5, 0x1C4, 0x1C6},     // ǅ
      {0x1C6, 0x1C4, 0x1C6},     // ǆ
      {0x3A3, 0x3A3, 0x3C3},     // Σ
      {0x3C3, 0x3A3, 0x3C3},     // σ
      {0x3C2, 0x3A3, 0x3C2},     // ς
      {0x3A9, 0x3A9, 0x3C9},     // Ω
      {0x2126, 0x2126, 0x3C9},   // Ohm sign
      {0x212A, 0x212A, U'k'},    // Kelvin sign
      {0x416, 0x416, 0x436},     // Ж
      {0x436, 0x416, 0x436},     // ж
      {0x451, 0x401, 0x451},     // ё
      {0x2C65, 0x23A, 0x2C65},   // ⱥ
      {0x13A0, 0x13A0, 0xAB70},  // Cherokee A
      {0xAB70, 0x13A0, 0xAB70},
      {0x10400, 0x10400, 0x10428},  // Deseret
      {0x10428, 0x10400, 0x10428},
      {0x4E2D, 0x4E2D, 0x4E2D},
      {0x1F600, 0x1F600, 0x1F600},
      {0x10FFFF, 0x10FFFF, 0x10FFFF},
      {0x110000, 0x110000, 0x110000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hexCp(c.cp));
    EXPECT_EQ(hexCp(toUpper(c.cp)), hexCp(c.upper));
    EXPECT_EQ(hexCp(toLower(c.cp)), hexCp(c.lower));
  }
}

TEST(TrimWhiteSpace, TrimsUnicodeSpaceAndKeepsInvalidBytes) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {" \t ", ""},
      {" a b ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\x1Cx\x1F", "\x1Cx\x1F"},
      {"\xC2\x85x\xC2\xA0", "x"},
      {"\xE3\x80\x80\xE6\x97\xA5\xE3\x80\x80", "\xE6\x97\xA5"},
      {"\xE2\x80\xA8 a \xE2\x80\xA9", "a"},
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {" \x80 ", "\x80"},
      {"\xA0x\xA0", "\xA0x\xA0"},  // a raw A0 byte is not U+00A0
      {" \xE3\x80 ", "\xE3\x80"},
      {" \xFF"
       "a\xC3 ",
       "\xFF"
       "a\xC3"},
      {"\x80\x80\x80\xE3\x80\x80", "\x80\x80\x80"},
      {"\xF0\xE3\x80\x80", "\xF0"},
      {"\xE3\x80\x80\x80", "\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(escaped(c.in));
    EXPECT_EQ(escaped(trimWhiteSpace(c.in)), escaped(c.want));
  }
}

TEST(StringCase, MapsEachCharacterAndReplacesInvalidBytes) {
  const struct {
    std::string_view in, upper, lower;
  } cases[] = {
      {"", "", ""},
      {"Hello, World! 123", "HELLO, WORLD! 123", "hello, world! 123"},
      {"@[`{", "@[`{", "@[`{"},
      {"@[`{\xC3\xA9", "@[`{\xC3\x89", "@[`{\xC3\xA9"},
      {"abc \xC3\xA9", "ABC \xC3\x89", "abc \xC3\xA9"},
      {"\xC3\xAB\xC3\x8B", "\xC3\x8B\xC3\x8B", "\xC3\xAB\xC3\xAB"},  // ëË
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},  // straße
      // ΣΑΣ ς: no final-sigma context under simple mapping
      {"\xCE\xA3\xCE\x91\xCE\xA3 \xCF\x82", "\xCE\xA3\xCE\x91\xCE\xA3 \xCE\xA3",
       "\xCF\x83\xCE\xB1\xCF\x83 \xCF\x82"},
      {"\xD0\x96\xD1\x91\xD0\xBB", "\xD0\x96\xD0\x81\xD0\x9B", "\xD0\xB6\xD1\x91\xD0\xBB"},  // Жёл
      {"\xC7\x85", "\xC7\x84", "\xC7\x86"},                                                  // ǅ
      {"\xC4\xB1", "I", "\xC4\xB1"},                 // ı shrinks to one byte
      {"\xE2\xB1\xA5", "\xC8\xBA", "\xE2\xB1\xA5"},  // ⱥ shrinks to two
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"a\x80"
       "b",
       "A\xEF\xBF\xBD"
       "B",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(escaped(c.in));
    EXPECT_EQ(escaped(toUpper(c.in)), escaped(c.upper));
    EXPECT_EQ(escaped(toLower(c.in)), escaped(c.lower));
  }
}

TEST(SplitAtWhiteSpace, SplitsAtRunsOfSpace) {
  using V = std::vector<std::string>;
  const struct {
    std::string_view in;
    V want;
  } cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"a", {"a"}},
      {"  a  b c ", {"a", "b", "c"}},
      {"a\tb\nc\r\nd", {"a", "b", "c", "d"}},
      {"\xE6\x97\xA5\xE3\x80\x80\xE8\xAA\x9E", {"\xE6\x97\xA5", "\xE8\xAA\x9E"}},
      {"a\xC2\xA0"
       "b\xC2\x85",
       {"a", "b"}},
      {"a\xE2\x80\x8B"
       "b",
       {"a\xE2\x80\x8B"
        "b"}},
      {"\x80 \xFF\xFE", {"\x80", "\xFF\xFE"}},
      {"\xA0", {"\xA0"}},
      {"x\xE3\x80 y", {"x\xE3\x80", "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(escaped(c.in));
    EXPECT_EQ(splitAtWhiteSpace(c.in), c.want);
  }
}

// The committed tables must be what the generator makes from the installed
// Unicode data; skipped where the data, python3 or a shell is missing.
TEST(UnicodeTables, MatchGenerator) {
  const std::string root = drovlin::testing::sourceDir();
  for (const char* path : {"/usr/share/unicode/UnicodeData.txt", "/usr/share/unicode/PropList.txt",
                           "/usr/share/unicode/EastAsianWidth.txt"}) {
    if (!std::ifstream(path)) {
      GTEST_SKIP() << path << " is missing (Debian package unicode-data)";
    }
  }
  const std::string script = root + "/tools/gen_unicode_tables.py";
  if (!std::ifstream(script)) GTEST_SKIP() << script << " is missing";
  if (std::system(nullptr) == 0) GTEST_SKIP() << "no command processor";

  const std::string cmd =
      "python3 \"" + script + "\" --check \"" + root + "/src/base/unicode_tables.inc\"";
  const int status = std::system(cmd.c_str());
  if (status == 0) return;
  // Exit status 1 means the tables differ: it reads 1 as a Windows exit code
  // and 1 << 8 as a POSIX wait status. Anything else means python3 or the
  // generator could not run here (e.g. 127: command not found).
  if (status == 1 || status == 1 << 8) {
    FAIL() << "src/base/unicode_tables.inc is out of date; run "
              "python3 tools/gen_unicode_tables.py";
  }
  GTEST_SKIP() << "could not run `" << cmd << "` (status " << status << ")";
}

}  // namespace
}  // namespace drovlin::unicode
