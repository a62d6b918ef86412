// sanitizeUser on arbitrary bytes: the result is one safe path element (not
// empty, no separator or other ASCII punctuation but '-', '_' and '.', no
// control character, valid UTF-8, not "." or "..", no dot at either end, not
// a reserved device name in any letter case, at most kMaxNameBytes bytes); it
// is its own result again; the user directory made from it is exactly one
// element below webfiles under both path rules.
#include <array>
#include <string>

#include "files.h"
#include "fuzz_check.h"

namespace {

// Valid UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool validUTF8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t c;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b < 0xE0) {
      len = 2;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b < 0xF0) {
      len = 3;
      c = b & 0x0F;
    } else if (b >= 0xF0 && b < 0xF5) {
      len = 4;
      c = b & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    if ((len == 3 && c < 0x800) || (len == 4 && c < 0x10000) || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::string upperASCII(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

constexpr std::array<std::string_view, 11> kReserved = {
    "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string s = drovlin::sanitizeUser(fuzz::bytes(data, size));

  fuzz::check(!s.empty(), "not empty");
  fuzz::check(s.size() <= drovlin::kMaxNameBytes, "within the length limit", s);
  fuzz::check(s != "." && s != "..", "not . or ..", s);
  fuzz::check(s.front() != '.' && s.back() != '.', "no dot at either end", s);
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) continue;
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    fuzz::check(safe, "ASCII only letters, digits, '-', '_' and '.'", s);
  }
  fuzz::check(validUTF8(s), "valid UTF-8", s);
  const std::string upper = upperASCII(s);
  for (std::string_view r : kReserved) fuzz::check(upper != r, "not a reserved device name", s);

  fuzz::check(drovlin::sanitizeUser(s) == s, "its own result again", s);

  using drovlin::paths::Rules;
  fuzz::check(drovlin::userWebfilesDir(Rules::posix, "/www", s) == "/www/webfiles/" + s,
              "one element below webfiles (POSIX)", s);
  fuzz::check(drovlin::userWebfilesDir(Rules::windows, "C:\\WWW", s) == "C:\\WWW\\webfiles\\" + s,
              "one element below webfiles (Windows)", s);
  return 0;
}
