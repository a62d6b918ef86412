// Text helpers shared by the modules: lines of a file, byte counts for people,
// control characters shown in messages, hex digits, and the escapes of markup
// and of URLs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drovlin {

/// The lines of text: CR LF, LF and a lone CR each end a line; the text after
/// the last line end is the last line (empty when the text ends with one).
/// The views point into text.
std::vector<std::string_view> splitLines(std::string_view text);

/// text without a UTF-8 byte-order mark at its very start (Notepad writes one).
std::string_view skipByteOrderMark(std::string_view text);

/// A byte count for people: "<n> bytes" below 1024 (negatives too), else one
/// decimal of KB, MB or GB (2^10, 2^20, 2^30), correctly rounded, ties to even.
std::string formatSize(std::int64_t n);

/// c as a lower-case (upper-case) letter when it is an ASCII letter; every
/// other byte unchanged, whatever the locale.
char toLowerASCII(char c);
char toUpperASCII(char c);

/// s with each ASCII letter in lower case; every other byte unchanged.
std::string toLowerASCII(std::string_view s);

/// True when a and b are equal but for the case of ASCII letters.
bool equalIgnoringASCIICase(std::string_view a, std::string_view b);

/// True for the ASCII control characters: the bytes below 0x20, and DEL (0x7F).
bool isASCIIControl(char c);

/// text with each ASCII control character replaced by '?'; every other byte
/// passes unchanged.
std::string controlsAsQuestionMarks(std::string_view text);

/// text in double quotes, as a message shows a value it was given: each ASCII
/// control character as '?', nothing else changed.
std::string quotedForMessage(std::string_view text);

/// The letters of the hex digits a-f.
enum class hexCase { lower, upper };

/// The two hex digits of b, the high four bits first, appended to out.
void appendHexByte(std::string& out, std::uint8_t b, hexCase letters);

/// The bytes as lower-case hex digits, two per byte.
std::string hexDigits(std::span<const std::uint8_t> bytes);

/// The bytes that text writes as hex digits, two per byte, the high four bits
/// first, letters of either case; none for text of an odd length or with any
/// other character.
std::optional<std::vector<std::uint8_t>> parseHexDigits(std::string_view text);

/// v in decimal, appended to out.
void appendDecimal(std::string& out, std::uint64_t v);

/// How markupEscape writes ' and ".
enum class quoteStyle {
  /// &#39; and &#34;, as the download page writes them.
  numeric,
  /// &apos; and &quot;, XML's own names: every XML parser reads them, while
  /// some read no numeric references.
  named,
};

/// s with exactly five characters replaced: & < > become &amp; &lt; &gt;, and
/// ' and " are written as quotes says. Every other byte passes unchanged.
std::string markupEscape(std::string_view s, quoteStyle quotes);

/// s percent-encoded: ASCII letters, digits, - . _ ~ and the bytes in keep pass;
/// every other byte becomes %XX in upper-case hexadecimal.
std::string percentEncode(std::string_view s, std::string_view keep);

}  // namespace drovlin
