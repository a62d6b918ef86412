/*
 * Turns UTF-8 text into code page 437 by passing ASCII through and searching a table of the upper
 * 128 codes for the rest.
 */
#include "cp437.h"

#include <iterator>

#include "unicode.h"

namespace drovlin {

namespace {

#include "cp437_table.inc"

}  // namespace

std::string toCP437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (const unicode::character c : unicode::characters(utf8)) {
    const bool invalid = c.invalid();
    if (!invalid && c.Value < 0x80) {
      out.push_back(static_cast<char>(c.Value));
      continue;
    }
    char byte = '?';
    // The table index is the byte less 0x80, so a match at index 2 gives 0x82.
    for (std::size_t i = 0; i < std::size(kCP437High) && !invalid; ++i) {
      if (kCP437High[i] == c.Value) {
        byte = static_cast<char>(0x80 + i);
        break;
      }
    }
    out.push_back(byte);
  }
  return out;
}

std::string inCharset(std::string_view utf8, screenCharset charset) {
  return charset == screenCharset::cp437 ? toCP437(utf8) : std::string(utf8);
}

}  // namespace drovlin
