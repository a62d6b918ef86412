#include "text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovlin {
namespace {

constexpr std::int64_t GiB = std::int64_t{1} << 30;

TEST(SplitLines, EveryLineEnd) {
  using lines = std::vector<std::string_view>;
  const struct {
    std::string_view text;
    lines want;
  } rows[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\r\n", {"a", ""}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR: two line ends
      {"\r\r\n", {"", "", ""}},
      {" a \t\n", {" a \t", ""}},  // blanks are kept
  };
  for (const auto& r : rows) EXPECT_EQ(splitLines(r.text), r.want) << r.text;
}

TEST(FormatSize, Values) {
  const struct {
    std::int64_t n;
    std::string_view want;
  } rows[] = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {-5, "-5 bytes"},
      {-5000, "-5000 bytes"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // 1.25 exactly: the tie goes to the even digit
      {1331, "1.3 KB"},
      {1536, "1.5 KB"},
      {1792, "1.8 KB"},  // 1.75 exactly: up to the even digit
      {1075, "1.0 KB"},  // 1.0498...
      {1076, "1.1 KB"},  // 1.0507...
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1310720, "1.2 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},  // the GB band starts at exactly 2^30
      {1342177280, "1.2 GB"},
      {5368709120, "5.0 GB"},
      {6 * GiB, "6.0 GB"},
      {21474836480, "20.0 GB"},
      {21474836479, "20.0 GB"},
      {(std::int64_t{1} << 53) + 1, "8388608.0 GB"},  // the double nearest n
      {std::numeric_limits<std::int64_t>::max(), "8589934592.0 GB"},
  };
  for (const auto& r : rows) EXPECT_EQ(formatSize(r.n), r.want) << r.n;
}

// The two quote styles differ in ' and " only; the page's escape and the
// URL escapes are checked byte for byte in web_test and sigv4_test.
TEST(MarkupEscape, QuoteStyles) {
  EXPECT_EQ(markupEscape("a&'<>\"b", quoteStyle::numeric), "a&amp;&#39;&lt;&gt;&#34;b");
  EXPECT_EQ(markupEscape("a&'<>\"b", quoteStyle::named), "a&amp;&apos;&lt;&gt;&quot;b");
}

TEST(ControlCharacters, ShownAsQuestionMarks) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    std::string_view want;
  } rows[] = {
      {"", ""},
      {"a b~", "a b~"},
      {"\0\x01\t\n\r\x1b\x1f"sv, "???????"},
      {"a\x7f~", "a?~"},                                 // DEL
      {"\x80\x9f\xc3\xa9\xff", "\x80\x9f\xc3\xa9\xff"},  // bytes above ASCII pass
  };
  for (const auto& r : rows) {
    EXPECT_EQ(controlsAsQuestionMarks(r.text), r.want);
    EXPECT_EQ(quotedForMessage(r.text), "\"" + std::string(r.want) + "\"");
  }
  EXPECT_EQ(quotedForMessage("say \"hi\""), "\"say \"hi\"\"");  // quotes inside stay
}

// Only the 52 ASCII letters change case; every other byte of the 256, the
// bytes of UTF-8 text included, stays as it is.
TEST(ASCIICase, OnlyASCIILettersChange) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const bool upper = i >= 'A' && i <= 'Z', lower = i >= 'a' && i <= 'z';
    EXPECT_EQ(toLowerASCII(c), upper ? static_cast<char>(i + 32) : c) << i;
    EXPECT_EQ(toUpperASCII(c), lower ? static_cast<char>(i - 32) : c) << i;
  }
  EXPECT_EQ(toLowerASCII(std::string_view("Content-MD5: ÄÖ\xff")), "content-md5: ÄÖ\xff");

  const struct {
    std::string_view a, b;
    bool equal;
  } rows[] = {
      {"", "", true},           {"ETag", "etag", true}, {"X-Amz-Date", "x-amz-DATE", true},
      {"etag", "etags", false}, {"Ä", "ä", false},  // not an ASCII letter
      {"[", "{", false},                            // 0x5B and 0x7B differ by the case bit only
  };
  for (const auto& r : rows) EXPECT_EQ(equalIgnoringASCIICase(r.a, r.b), r.equal) << r.a;
}

TEST(HexDigits, BothCasesAndBack) {
  std::string lower, upper;
  const std::uint8_t values[] = {0x00, 0x0f, 0x5a, 0xf0, 0xff};
  for (std::uint8_t b : values) {
    appendHexByte(lower, b, hexCase::lower);
    appendHexByte(upper, b, hexCase::upper);
  }
  EXPECT_EQ(lower, "000f5af0ff");
  EXPECT_EQ(upper, "000F5AF0FF");

  using bytes = std::vector<std::uint8_t>;
  const struct {
    std::string_view text;
    std::optional<bytes> want;
  } rows[] = {
      {"", bytes{}},
      {"000f5af0ff", bytes{0x00, 0x0f, 0x5a, 0xf0, 0xff}},
      {"A5a5Ff", bytes{0xa5, 0xa5, 0xff}},
      {"abc", std::nullopt},  // an odd length
      {"0g", std::nullopt},
      {"g0", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"0x", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(parseHexDigits(r.text), r.want) << r.text;

  bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(parseHexDigits(hexDigits(all)), all);
}

TEST(PercentEncode, KeepsOnlyTheUnreservedAndTheGivenBytes) {
  EXPECT_EQ(percentEncode("a-._~Z9 /$+\xc3\xbc", ""), "a-._~Z9%20%2F%24%2B%C3%BC");
  EXPECT_EQ(percentEncode("a-._~Z9 /$+\xc3\xbc", "/+"), "a-._~Z9%20/%24+%C3%BC");
}

}  // namespace
}  // namespace drovlin
