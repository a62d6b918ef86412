// The store's XML answers, read with Boost.PropertyTree's parser, and the XML
// bodies the client sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace drovlin::store {

/// An error answer: <Error><Code>…</Code><Message>…</Message></Error>.
struct ErrorAnswer {
  std::string Code;
  std::string Message;
};

/// The error answer in body; none when body is no such document (an empty
/// body, an HTML page of a proxy).
std::optional<ErrorAnswer> parseErrorAnswer(std::string_view body);

/// A time as the store writes it, in UTC: "2026-12-16T14:05:09.123Z" (the
/// fraction of a second optional, dropped below a millisecond); none for
/// anything else, and for a year outside 1970–2199.
std::optional<std::chrono::system_clock::time_point> parseStoreTime(std::string_view text);

/// The UploadId of an InitiateMultipartUploadResult.
std::expected<std::string, Error> parseUploadID(std::string_view body);

/// Whether body is a whole CompleteMultipartUploadResult: the store's word
/// that the parts were joined.
bool isCompleteResult(std::string_view body);

/// The ETag of a CopyPartResult, as the store wrote it (quotes kept).
std::expected<std::string, Error> parseCopyPartETag(std::string_view body);

struct ObjectEntry {
  std::string Key;
  std::int64_t Size = 0;
  std::string ETag;
  /// When the object was written; none when the answer gave no time it reads.
  std::optional<std::chrono::system_clock::time_point> LastModified;
};

/// One page of a ListObjectsV2 answer.
struct ObjectPage {
  std::vector<ObjectEntry> Objects;
  /// The CommonPrefixes, when a delimiter was given.
  std::vector<std::string> Prefixes;
  bool Truncated = false;
  std::string NextToken;
};
std::expected<ObjectPage, Error> parseObjectPage(std::string_view body);

struct UploadEntry {
  std::string Key;
  std::string UploadID;
  /// When the upload began; none when the answer gave no time it reads.
  std::optional<std::chrono::system_clock::time_point> Initiated;
};

/// One page of a ListMultipartUploads answer.
struct UploadPage {
  std::vector<UploadEntry> Uploads;
  bool Truncated = false;
  std::string NextKeyMarker;
  std::string NextUploadIDMarker;
};
std::expected<UploadPage, Error> parseUploadPage(std::string_view body);

struct DeleteFailure {
  std::string Key;
  std::string Code;
  std::string Message;
};

/// The failures a DeleteObjects answer lists (in quiet mode it lists only
/// them).
std::expected<std::vector<DeleteFailure>, Error> parseDeleteFailures(std::string_view body);

/// The text with &, <, >, " and ' written as XML's named entities (markupEscape).
std::string xmlEscape(std::string_view text);

}  // namespace drovlin::store
