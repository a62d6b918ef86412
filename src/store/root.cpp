/*
 * Splits the address of an object-store web root into a bucket name and a key prefix, and puts the
 * two together again as text or as the start of a key. parseRoot cuts at the first '/' after the
 * scheme and passes each part to a check that returns its complaint as text, empty for a good
 * part; the first complaint ends the parse. The prefix it stores has no '/' at either end, and
 * Root's methods count on that when they add the separators themselves.
 */
#include "root.h"

#include <algorithm>

#include "text.h"

namespace drovlin::store {

namespace {

constexpr std::string_view scheme = "s3://";

bool lowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Four dot-separated groups of digits: what a bucket name may not look like.
bool looksLikeIPv4(std::string_view s) {
  int groups = 1;
  bool digit = false;
  for (char c : s) {
    if (c == '.') {
      if (!digit) return false;
      ++groups;
      digit = false;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  // No dot follows the last group, so its digit is checked here: "1.2.3." has four groups but
  // fails.
  return groups == 4 && digit;
}

// What is wrong with the bucket name; empty when nothing is.
std::string_view bucketFault(std::string_view b) {
  if (b.empty()) return "no bucket name";
  if (b.size() < 3 || b.size() > 63) return "a bucket name has 3 to 63 characters";
  for (char c : b)
    if (!lowerOrDigit(c) && c != '.' && c != '-')
      return "a bucket name holds only lower-case letters, digits, '.' and '-'";
  if (!lowerOrDigit(b.front()) || !lowerOrDigit(b.back()))
    return "a bucket name starts and ends with a letter or a digit";
  if (b.find("..") != std::string_view::npos) return "a bucket name has no \"..\"";
  if (looksLikeIPv4(b)) return "a bucket name is not an IP address";
  return "";
}

// What is wrong with the prefix (its '/' at the end dropped); empty when
// nothing is.
std::string_view prefixFault(std::string_view p) {
  std::size_t start = 0;
  // With <= an empty last segment is still seen: for "a/" start reaches 2, the size, and the
  // segment there is empty.
  while (start <= p.size()) {
    const std::size_t end = std::min(p.find('/', start), p.size());
    const std::string_view seg = p.substr(start, end - start);
    if (seg.empty()) return "the prefix has an empty segment";
    if (seg == "." || seg == "..") return "the prefix has a \".\" or \"..\" segment";
    start = end + 1;
  }
  return "";
}

}  // namespace

std::string Root::text() const {
  return std::string(scheme) + Bucket + (Prefix.empty() ? "" : "/" + Prefix);
}

std::string Root::webfiles() const { return (Prefix.empty() ? "" : Prefix + "/") + "webfiles/"; }

bool isStoreRoot(std::string_view text) { return text.starts_with(scheme); }

bool looksLikeStoreRoot(std::string_view text) {
  return !isStoreRoot(text) && text.size() > 3 && toLowerASCII(text.substr(0, 3)) == "s3:" &&
         (text[3] == '/' || text[3] == '\\');
}

std::expected<Root, Error> parseRoot(std::string_view text) {
  const auto fail = [&](std::string_view why) {
    return std::unexpected(
        Error::msg("web root " + quotedForMessage(text) + ": " + std::string(why)));
  };
  if (!isStoreRoot(text)) return fail("not an s3:// address");
  std::string_view rest = text.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  Root root;
  root.Bucket = std::string(rest.substr(0, slash));
  if (const std::string_view why = bucketFault(root.Bucket); !why.empty()) return fail(why);
  if (slash == std::string_view::npos) return root;
  std::string_view prefix = rest.substr(slash + 1);
  if (prefix.empty()) return root;
  // Only one '/' goes: "a//" becomes "a/", which prefixFault refuses.
  if (prefix.ends_with('/')) prefix.remove_suffix(1);
  if (const std::string_view why = prefixFault(prefix); !why.empty()) return fail(why);
  root.Prefix = std::string(prefix);
  return root;
}

}  // namespace drovlin::store
