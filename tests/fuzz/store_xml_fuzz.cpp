// The object store's XML answers on arbitrary bytes: no parser crashes or
// reads past its input; a truncated listing always says where to go on; and
// a text written with xmlEscape into an error answer reads back unchanged.
#include <string>

#include "fuzz_check.h"
#include "xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace drovlin::store;
  const std::string_view body = fuzz::bytes(data, size);
  (void)parseErrorAnswer(body);  // any answer, or none
  (void)parseUploadID(body);
  (void)parseDeleteFailures(body);
  if (auto page = parseObjectPage(body); page && page->Truncated)
    fuzz::check(!page->NextToken.empty(), "a truncated object page has a continuation token");
  if (auto page = parseUploadPage(body); page && page->Truncated)
    fuzz::check(!page->NextKeyMarker.empty() || !page->NextUploadIDMarker.empty(),
                "a truncated upload page has a marker");

  // Printable text (the store's codes and messages) survives the escape.
  std::string text;
  for (char c : body)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) text += c;
  const std::string escaped = xmlEscape(text);
  fuzz::check(escaped.find_first_of("<>\"'") == std::string::npos, "escaped text has no markup");
  auto back = parseErrorAnswer("<Error><Code>" + escaped + "</Code></Error>");
  fuzz::check(back.has_value() && back->Code == text, "an escaped text reads back unchanged", text);
  return 0;
}
