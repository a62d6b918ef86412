// The AWS shared files (credentials, config) on arbitrary bytes: no crash; a
// parsed file has lower-case setting names and values without blanks at
// either end; LF and CR LF line ends and a UTF-8 byte-order mark in front
// give the same result; an error names a line and never quotes the file.
#include <string>

#include "config.h"
#include "fuzz_check.h"

namespace {

std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using drovlin::store::parseSharedFile;
  const std::string_view text = fuzz::bytes(data, size);
  const auto parsed = parseSharedFile(text);
  if (parsed) {
    for (const auto& [section, settings] : *parsed) {
      fuzz::check(!section.empty(), "a section has a name");
      for (const auto& [key, value] : settings) {
        for (char c : key)
          fuzz::check(!(c >= 'A' && c <= 'Z'), "setting names are lower case", key);
        fuzz::check(value.empty() || (value.front() != ' ' && value.back() != ' ' &&
                                      value.front() != '\t' && value.back() != '\t'),
                    "values are trimmed", value);
      }
    }
  } else {
    fuzz::check(parsed.error().text().starts_with("line "), "an error names its line",
                parsed.error().text());
  }
  if (text.find('\r') == std::string_view::npos) {
    const auto other = parseSharedFile(crlf(text));
    fuzz::check(other.has_value() == parsed.has_value() && (!other || *other == *parsed),
                "CR LF line ends read as LF");
    if (!text.starts_with("\xEF\xBB\xBF")) {
      const auto marked = parseSharedFile("\xEF\xBB\xBF" + std::string(text));
      fuzz::check(marked.has_value() == parsed.has_value() && (!marked || *marked == *parsed),
                  "a byte-order mark changes nothing");
    }
  }
  return 0;
}
