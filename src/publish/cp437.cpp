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
  while (!utf8.empty()) {
    const unicode::codePoint r = unicode::decodeCodePoint(utf8);
    utf8.remove_prefix(static_cast<std::size_t>(r.len));
    const bool invalid = r.cp == unicode::kReplacementChar && r.len == 1;
    if (!invalid && r.cp < 0x80) {
      out.push_back(static_cast<char>(r.cp));
      continue;
    }
    char byte = '?';
    for (std::size_t i = 0; i < std::size(kCP437High) && !invalid; ++i) {
      if (kCP437High[i] == r.cp) {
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
