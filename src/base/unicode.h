// UTF-8 decoding and encoding, character classes and simple case mapping,
// from tables generated out of the Unicode Character Database.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace drovlin::unicode {

/// The replacement character that stands for each invalid byte.
inline constexpr char32_t kReplacementChar = U'\uFFFD';
/// The largest Unicode code point.
inline constexpr char32_t kMaxCodePoint = U'\U0010FFFF';

/// A decoded character and the number of bytes it took.
struct codePoint {
  char32_t Value;
  int Len;
};

/// Decodes the UTF-8 character at the start of s. An invalid or truncated
/// sequence gives {U+FFFD, 1}, so each invalid byte is one U+FFFD; an empty s
/// gives {U+FFFD, 0}.
codePoint decodeCodePoint(std::string_view s);

/// Decodes the UTF-8 character that ends s, with the same results as decoding
/// s from its start would give for its last character.
codePoint decodeLastCodePoint(std::string_view s);

/// One character of UTF-8 text as characters() walks it.
struct character {
  /// The code point; U+FFFD for an invalid byte.
  char32_t Value;
  /// The character's bytes in the text: one for an invalid byte.
  std::string_view Bytes;
  /// True for an invalid byte; a U+FFFD the text holds in UTF-8 is valid.
  bool invalid() const { return Value == kReplacementChar && Bytes.size() == 1; }
};

/// The characters of UTF-8 text in order, each invalid byte as one, as
/// decodeCodePoint reads them: `for (unicode::character c :
/// unicode::characters(text))`. Their bytes are views into the text.
class characters {
 public:
  class iterator {
   public:
    using value_type = character;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    explicit iterator(std::string_view text) : rest_(text) { decode(); }
    character operator*() const { return current_; }
    iterator& operator++() {
      rest_.remove_prefix(current_.Bytes.size());
      decode();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(std::default_sentinel_t) const { return rest_.empty(); }

   private:
    // The character at the start of rest_, with an inline path for ASCII.
    void decode() {
      if (rest_.empty()) {
        current_ = {kReplacementChar, {}};
        return;
      }
      const auto b = static_cast<unsigned char>(rest_[0]);
      const codePoint r = b < 0x80 ? codePoint{b, 1} : decodeCodePoint(rest_);
      current_ = {r.Value, rest_.substr(0, static_cast<std::size_t>(r.Len))};
    }

    std::string_view rest_;
    character current_{kReplacementChar, {}};
  };

  explicit characters(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  std::string_view text_;
};

/// Appends the UTF-8 encoding of cp; surrogates and values above U+10FFFF are
/// written as U+FFFD.
void appendUTF8(std::string& out, char32_t cp);

/// The number of characters in s, each invalid byte counting as one.
std::size_t codePointCount(std::string_view s);

/// True for general category L (Lu, Ll, Lt, Lm, Lo).
bool isLetter(char32_t cp);
/// True for general category Nd (decimal digits of any script).
bool isDigit(char32_t cp);
/// True for the White_Space property (tab, newline, U+0085, U+3000, ...).
bool isSpace(char32_t cp);

/// The columns cp takes on a terminal: 2 for East Asian Width W and F, 0 for
/// combining marks (Mn, Me), format characters (Cf) other than the soft
/// hyphen and the Hangul joining letters U+1160-U+11FF, 1 for everything
/// else (control characters and U+FFFD included).
int columnWidth(char32_t cp);

/// True for the bidirectional embedding, override and isolate controls
/// (U+202A-U+202E, U+2066-U+2069), which reorder the text that follows them.
/// The marks LRM, RLM and ALM, which act as one strong letter would, are not
/// among them.
bool reordersText(char32_t cp);

/// The simple uppercase mapping of cp; cp itself when it has none.
char32_t toUpper(char32_t cp);
/// The simple lowercase mapping of cp; cp itself when it has none.
char32_t toLower(char32_t cp);

/// s without the isSpace characters at both ends; invalid bytes are not space.
std::string trimWhiteSpace(std::string_view s);
/// s with each character mapped by toUpper; each invalid byte becomes U+FFFD.
std::string toUpper(std::string_view s);
/// s with each character mapped by toLower; each invalid byte becomes U+FFFD.
std::string toLower(std::string_view s);
/// s as valid UTF-8: each invalid byte becomes the ASCII character with;
/// valid text comes back unchanged.
std::string replaceInvalidBytes(std::string_view s, char with);
/// The non-empty pieces of s between runs of isSpace characters.
std::vector<std::string> splitAtWhiteSpace(std::string_view s);

}  // namespace drovlin::unicode
