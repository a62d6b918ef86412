/*
 * Signs a request to the store with a chain of HMAC-SHA256 steps. signRequest puts the date, token
 * and payload hash into the headers, then authorization hashes the canonical request, derives the
 * key and returns the header value. The signed text and the list of signed names both come from
 * canonicalHeaders, so they agree. A header that is signed must not change afterwards, or the
 * signature no longer matches.
 */
#include "sigv4.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "digest.h"
#include "text.h"

namespace drovlin::store {

namespace {

// Trimall: leading and trailing blanks dropped, inner runs made one blank.
std::string trimAll(std::string_view v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      // A blank is only noted here and written before the next other character, so those at either
      // end never reach out: " a  b " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The canonical headers and the signed header names: sorted by lower-case
// name, values of a repeated name joined by ','.
std::pair<std::string, std::string> canonicalHeaders(const fieldList& headers) {
  std::vector<std::pair<std::string, std::string>> sorted;
  for (const auto& [name, v] : headers) sorted.emplace_back(toLowerASCII(name), trimAll(v));
  // The sort must be stable: values of a repeated name are joined in the order the request holds
  // them.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string canonical, names;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0 && sorted[i].first == sorted[i - 1].first) {
      // The line end of the value before becomes the comma: "x:1\n" followed by the value 2 gives
      // "x:1,2\n", and the name is listed once.
      canonical.back() = ',';
    } else {
      canonical += sorted[i].first + ":";
      if (!names.empty()) names += ';';
      names += sorted[i].first;
    }
    canonical += sorted[i].second + "\n";
  }
  return {canonical, names};
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::expected<sha256Bytes, Error> hmac(std::span<const std::uint8_t> key, std::string_view data) {
  return hmacSHA256(key, data);
}

}  // namespace

std::string uriEncode(std::string_view s, bool keepSlash) {
  return percentEncode(s, keepSlash ? "/" : "");
}

std::string canonicalQuery(const fieldList& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  for (const auto& [k, v] : query) encoded.emplace_back(uriEncode(k, false), uriEncode(v, false));
  // Sorted after encoding, because the order can differ: '{' comes after 'a', but its encoded form
  // "%7B" comes before it.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [k, v] : encoded) {
    if (!out.empty()) out += '&';
    out += k + "=" + v;
  }
  return out;
}

std::string canonicalRequest(const Request& r) {
  auto [headers, names] = canonicalHeaders(r.Headers);
  // Each header line already ends in a line feed, so the one added after headers makes the empty
  // line that the format wants before the names.
  return r.Method + "\n" + r.Path + "\n" + canonicalQuery(r.Query) + "\n" + headers + "\n" + names +
         "\n" + r.PayloadHash;
}

std::string amzDate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Rounding down keeps the time of day from going negative, even before 1970.
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02lldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()));
  return buf;
}

std::expected<std::string, Error> authorization(const Credentials& keys, std::string_view region,
                                                std::string_view date, const Request& r) {
  // Taken from date, so that the scope and the key have the same day as the string to sign, even
  // around midnight.
  const std::string day(date.substr(0, 8));
  const std::string scope = day + "/" + std::string(region) + "/s3/aws4_request";
  std::expected<sha256Bytes, Error> requestHash = digestSHA256(canonicalRequest(r));
  if (!requestHash) return std::unexpected(requestHash.error());
  const std::string toSign =
      "AWS4-HMAC-SHA256\n" + std::string(date) + "\n" + scope + "\n" + hexDigits(*requestHash);
  const std::string secret = "AWS4" + keys.SecretAccessKey;
  // Each result is the key of the next step: day, region, service, terminator, then the string to
  // sign. After a failure the remaining steps are skipped and the error is returned below.
  std::expected<sha256Bytes, Error> key = hmac(bytes(secret), day);
  for (std::string_view part : {region, std::string_view("s3"), std::string_view("aws4_request")})
    if (key) key = hmac(*key, part);
  if (key) key = hmac(*key, toSign);
  if (!key) return std::unexpected(key.error().wrap("signing"));
  return "AWS4-HMAC-SHA256 Credential=" + keys.AccessKeyID + "/" + scope +
         ", SignedHeaders=" + canonicalHeaders(r.Headers).second + ", Signature=" + hexDigits(*key);
}

Error signRequest(const Credentials& keys, std::string_view region,
                  std::chrono::system_clock::time_point now, Request& r) {
  const std::string date = amzDate(now);
  // Drops what an earlier signing left, so a request can be signed again, say for another attempt.
  // An old date would otherwise be joined to the new one by a comma, and the old Authorization
  // would be signed too.
  std::erase_if(r.Headers, [](const auto& h) {
    const std::string n = toLowerASCII(h.first);
    return n == "authorization" || n == "x-amz-date" || n == "x-amz-content-sha256" ||
           n == "x-amz-security-token";
  });
  r.Headers.emplace_back("X-Amz-Date", date);
  if (!keys.SessionToken.empty()) r.Headers.emplace_back("X-Amz-Security-Token", keys.SessionToken);
  r.Headers.emplace_back("X-Amz-Content-SHA256", r.PayloadHash);
  std::expected<std::string, Error> auth = authorization(keys, region, date, r);
  if (!auth) return auth.error();
  // Added last, since a signature cannot cover itself. If signing fails, r keeps the new headers
  // above but has no Authorization.
  r.Headers.emplace_back("Authorization", std::move(*auth));
  return {};
}

}  // namespace drovlin::store
