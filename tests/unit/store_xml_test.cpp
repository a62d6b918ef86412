// The store's XML answers: a document nested too deep for the parser's
// recursion is refused, however its markup hides the nesting, and markup the
// parser does not read as elements does not count.
#include <gtest/gtest.h>

#include <string>

#include "xml.h"

namespace drovlin::store {
namespace {

std::string times(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// An answer to CreateMultipartUpload with body between its root and its ID.
std::string answer(const std::string& body) {
  return "<InitiateMultipartUploadResult>" + body +
         "<UploadId>u</UploadId></InitiateMultipartUploadResult>";
}

TEST(StoreXML, RefusesDeepNestingHoweverItIsHidden) {
  const std::string deep = times("<a>", 100);
  for (const std::string& body : {
           times("<a>", 64) + times("</a>", 64),        // the root and 64 more: one past the limit
           deep, times("x/>", 100) + deep,              // "/>" in text closes nothing
           "<!--" + times("</a>", 100) + "-->" + deep,  // nor do closing tags in a comment,
           "<![CDATA[" + times("</a>", 100) + "]]>" + deep,  // in a CDATA section,
           "<?pi " + times("</a>", 100) + "?>" + deep,       // in a processing instruction
           times("<a b=\"/>\">", 100),                       // "/>" in an attribute's value
           times("<a b='x'\n c = \"></a>\">", 100),
           times("<a\">", 100),  // a quote in an element's name opens no value
       }) {
    auto id = parseUploadID(answer(body));
    ASSERT_FALSE(id) << body;
    EXPECT_NE(id.error().text().find("too deep"), std::string::npos) << id.error().text();
  }
}

TEST(StoreXML, CountsOnlyWhatTheParserReadsAsElements) {
  for (const std::string& body : {
           times("<Owner/><Size x=\"/>\" y='>'/>", 10000),
           times("<a>", 60) + times("</a>", 60) + times("<a>", 60) + times("</a>", 60),
           times("<a>", 63) + times("</a>", 63),  // the root and 63 more: the limit, 64
           "<!--" + times("<a>", 100) + "-->",
           "<![CDATA[" + times("<a>", 100) + "]]>",
           "<a v=\"" + times("<a>", 100) + "\"></a>",
       }) {
    auto id = parseUploadID(answer(body));
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(*id, "u");
  }
  // A declaration with an internal subset ends at the '>' after its brackets.
  auto declared =
      parseUploadID("<!DOCTYPE r [ <!ENTITY e \"<a><a>\"> ]>" + answer(times("<b/>", 3)));
  ASSERT_TRUE(declared) << declared.error().text();
}

}  // namespace
}  // namespace drovlin::store
