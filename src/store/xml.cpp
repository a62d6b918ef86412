#include "xml.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <charconv>
#include <chrono>
#include <sstream>

#include "text.h"

namespace drovlin::store {

namespace {

namespace pt = boost::property_tree;

// The parser recurses once per level of nesting; no answer of a store has
// more than a few, so a deeper document is refused before it can exhaust the
// stack.
constexpr int maxDepth = 64;
// An answer lists at most 1,000 entries of short fields.
constexpr std::size_t maxAnswer = 16u << 20;

// Whether body nests elements deeper than maxDepth, read as the parser reads
// it: markup inside comments, CDATA sections, processing instructions,
// declarations and attribute values is not markup, and only "/>" that ends
// an opening tag closes it. Where the document is malformed the parser stops
// with an error, and the count may only err on the high side.
bool tooDeep(std::string_view body) {
  constexpr auto none = std::string_view::npos;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto nameChar = [&](char c) { return !space(c) && c != '/' && c != '>' && c != '?' && c; };
  const auto attributeChar = [&](char c) {
    return nameChar(c) && c != '<' && c != '=' && c != '!';
  };
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return k < body.size() ? body[k] : '\0'; };
  const auto skipPast = [&](std::string_view end, std::size_t from) {
    const std::size_t found = body.find(end, from);
    return found == none ? body.size() : found + end.size();
  };
  int depth = 0;
  while ((i = body.find('<', i)) != none) {
    const std::string_view rest = body.substr(i);
    if (rest.starts_with("<!--")) {
      i = skipPast("-->", i + 4);
    } else if (rest.starts_with("<![CDATA[")) {
      i = skipPast("]]>", i + 9);
    } else if (rest.starts_with("<?")) {
      i = skipPast("?>", i + 2);
    } else if (rest.starts_with("<!DOCTYPE") && space(at(i + 9))) {
      // Up to the first '>' outside nested brackets.
      int brackets = 0;
      for (i += 9; i < body.size() && (brackets > 0 || body[i] != '>'); ++i)
        brackets += body[i] == '[' ? 1 : body[i] == ']' && brackets > 0 ? -1 : 0;
      ++i;
    } else if (rest.starts_with("<!")) {
      i = skipPast(">", i + 2);
    } else if (rest.starts_with("</")) {
      depth = std::max(depth - 1, 0);
      i = skipPast(">", i + 2);
    } else {
      // An opening tag: its name, then attributes whose quoted values may
      // hold any markup, then '>' or "/>". Anything else is an error for
      // the parser, counted here as an element opened.
      for (++i; nameChar(at(i));) ++i;
      for (;;) {
        while (space(at(i))) ++i;
        if (!attributeChar(at(i))) break;
        while (attributeChar(at(i))) ++i;
        while (space(at(i))) ++i;
        if (at(i) != '=') break;
        for (++i; space(at(i));) ++i;
        const char quote = at(i);
        if (quote != '"' && quote != '\'') break;
        const std::size_t end = body.find(quote, i + 1);
        if (end == none) return false;  // the parser stops at the unclosed value
        i = end + 1;
      }
      if (at(i) == '/' && at(i + 1) == '>') {
        i += 2;
      } else if (++depth > maxDepth) {
        return true;
      }
    }
  }
  return false;
}

std::expected<pt::ptree, Error> parse(std::string_view body, std::string_view what) {
  if (body.size() > maxAnswer || tooDeep(body))
    return std::unexpected(Error::msg(std::string(what) + ": the answer is too large or too deep"));
  try {
    std::istringstream in{std::string(body)};
    pt::ptree tree;
    pt::read_xml(in, tree, pt::xml_parser::no_comments);
    return tree;
  } catch (const std::exception& e) {
    return std::unexpected(Error::msg(std::string(what) + ": the answer is not XML: " + e.what()));
  }
}

// The root element named root, or an error.
std::expected<const pt::ptree*, Error> rootOf(const pt::ptree& tree, const char* root,
                                              std::string_view what) {
  const auto it = tree.find(root);
  if (it == tree.not_found())
    return std::unexpected(
        Error::msg(std::string(what) + ": the answer has no " + std::string(root) + " element"));
  return &it->second;
}

std::string text(const pt::ptree& t, const char* name) { return t.get<std::string>(name, ""); }

bool truth(const pt::ptree& t, const char* name) { return text(t, name) == "true"; }

std::int64_t number(const pt::ptree& t, const char* name) {
  const std::string s = text(t, name);
  std::int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// The digits of s[at, at + n) as a number; none when any is not a digit.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseStoreTime(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
      s.back() != 'Z')
    return std::nullopt;
  const auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  const auto h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
  // The clock counts nanoseconds, so its range ends in 2262; a store dates
  // its objects within this program's lifetime.
  if (!y || !mo || !d || !h || !mi || !sec || *y < 1970 || *y > 2199 || *h > 23 || *mi > 59 ||
      *sec > 60)
    return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year(*y),
                                        std::chrono::month(static_cast<unsigned>(*mo)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  if (!day.ok()) return std::nullopt;
  std::chrono::milliseconds frac{0};
  const std::string_view rest = s.substr(19, s.size() - 20);
  if (!rest.empty()) {
    if (rest[0] != '.' || rest.size() < 2) return std::nullopt;
    int scale = 100;
    for (std::size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
      frac += std::chrono::milliseconds((rest[i] - '0') * scale);
      scale /= 10;
    }
  }
  return std::chrono::sys_days(day) + std::chrono::hours(*h) + std::chrono::minutes(*mi) +
         std::chrono::seconds(*sec) + frac;
}

std::optional<ErrorAnswer> parseErrorAnswer(std::string_view body) {
  auto tree = parse(body, "error");
  if (!tree) return std::nullopt;
  auto root = rootOf(*tree, "Error", "error");
  if (!root) return std::nullopt;
  return ErrorAnswer{text(**root, "Code"), text(**root, "Message")};
}

namespace {

// The text of field in the root element of a document whose root is root;
// an error when it is missing or empty.
std::expected<std::string, Error> rootField(std::string_view body, const char* root,
                                            const char* field) {
  auto tree = parse(body, root);
  if (!tree) return std::unexpected(tree.error());
  auto top = rootOf(*tree, root, root);
  if (!top) return std::unexpected(top.error());
  std::string value = text(**top, field);
  if (value.empty()) return std::unexpected(Error::msg(std::string(root) + ": no " + field));
  return value;
}

}  // namespace

std::expected<std::string, Error> parseUploadID(std::string_view body) {
  return rootField(body, "InitiateMultipartUploadResult", "UploadId");
}

bool isCompleteResult(std::string_view body) {
  constexpr const char* what = "CompleteMultipartUploadResult";
  auto tree = parse(body, what);
  return tree && rootOf(*tree, what, what).has_value();
}

std::expected<std::string, Error> parseCopyPartETag(std::string_view body) {
  return rootField(body, "CopyPartResult", "ETag");
}

std::expected<ObjectPage, Error> parseObjectPage(std::string_view body) {
  constexpr std::string_view what = "ListBucketResult";
  auto tree = parse(body, what);
  if (!tree) return std::unexpected(tree.error());
  auto root = rootOf(*tree, "ListBucketResult", what);
  if (!root) return std::unexpected(root.error());
  ObjectPage page;
  for (const auto& [name, child] : **root) {
    if (name == "Contents") {
      page.Objects.push_back({text(child, "Key"), number(child, "Size"), text(child, "ETag"),
                              parseStoreTime(text(child, "LastModified"))});
    } else if (name == "CommonPrefixes") {
      page.Prefixes.push_back(text(child, "Prefix"));
    }
  }
  page.Truncated = truth(**root, "IsTruncated");
  page.NextToken = text(**root, "NextContinuationToken");
  if (page.Truncated && page.NextToken.empty())
    return std::unexpected(Error::msg("ListBucketResult: truncated without a continuation token"));
  return page;
}

std::expected<UploadPage, Error> parseUploadPage(std::string_view body) {
  constexpr std::string_view what = "ListMultipartUploadsResult";
  auto tree = parse(body, what);
  if (!tree) return std::unexpected(tree.error());
  auto root = rootOf(*tree, "ListMultipartUploadsResult", what);
  if (!root) return std::unexpected(root.error());
  UploadPage page;
  for (const auto& [name, child] : **root)
    if (name == "Upload")
      page.Uploads.push_back(
          {text(child, "Key"), text(child, "UploadId"), parseStoreTime(text(child, "Initiated"))});
  page.Truncated = truth(**root, "IsTruncated");
  page.NextKeyMarker = text(**root, "NextKeyMarker");
  page.NextUploadIDMarker = text(**root, "NextUploadIdMarker");
  if (page.Truncated && page.NextKeyMarker.empty() && page.NextUploadIDMarker.empty())
    return std::unexpected(
        Error::msg("ListMultipartUploadsResult: truncated without a marker to go on from"));
  return page;
}

std::expected<std::vector<DeleteFailure>, Error> parseDeleteFailures(std::string_view body) {
  constexpr std::string_view what = "DeleteResult";
  auto tree = parse(body, what);
  if (!tree) return std::unexpected(tree.error());
  auto root = rootOf(*tree, "DeleteResult", what);
  if (!root) return std::unexpected(root.error());
  std::vector<DeleteFailure> out;
  for (const auto& [name, child] : **root)
    if (name == "Error")
      out.push_back({text(child, "Key"), text(child, "Code"), text(child, "Message")});
  return out;
}

std::string xmlEscape(std::string_view s) { return markupEscape(s, quoteStyle::named); }

}  // namespace drovlin::store
