// Signature Version 4 of the S3 protocol: the canonical request, the string
// to sign, the signing key and the Authorization header.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config.h"
#include "error.h"

namespace drovlin::store {

using fieldList = std::vector<std::pair<std::string, std::string>>;

/// A request as the signature sees it.
struct Request {
  std::string Method;
  /// The path as sent: each segment percent-encoded (uriEncode with '/' kept).
  std::string Path;
  /// Query parameters, not encoded; "uploads" and the like have an empty value.
  fieldList Query;
  /// The headers to sign (and send), Host among them.
  fieldList Headers;
  /// The body's SHA-256 in hex.
  std::string PayloadHash;
};

/// Percent-encodes every byte except A-Z, a-z, 0-9, '-', '_', '.', '~' (and
/// '/' when keepSlash) as %XX with upper-case hex digits.
std::string uriEncode(std::string_view s, bool keepSlash);

/// The query encoded and sorted by name, then value: the canonical form,
/// which is also what the request sends after its '?'.
std::string canonicalQuery(const fieldList& query);

/// The canonical request: method, path, query, headers (names in lower case,
/// values trimmed with inner runs of blanks made one), the signed header
/// names and the payload hash.
std::string canonicalRequest(const Request& r);

/// "YYYYMMDDTHHMMSSZ" in UTC.
std::string amzDate(std::chrono::system_clock::time_point t);

/// The Authorization header's value for r, signed at amzDate ("YYYYMMDDT
/// HHMMSSZ") in region for the service "s3", over exactly r's headers.
std::expected<std::string, Error> authorization(const Credentials& keys, std::string_view region,
                                                std::string_view amzDate, const Request& r);

/// Signs r as the store expects: sets X-Amz-Date, X-Amz-Content-SHA256 (the
/// payload hash) and, with temporary keys, X-Amz-Security-Token, then adds
/// Authorization over all of r's headers.
Error signRequest(const Credentials& keys, std::string_view region,
                  std::chrono::system_clock::time_point now, Request& r);

}  // namespace drovlin::store
