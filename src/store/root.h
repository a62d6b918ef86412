// A web root in an object store: "s3://BUCKET" or "s3://BUCKET/PREFIX".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "error.h"

namespace drovlin::store {

struct Root {
  std::string Bucket;
  /// The key prefix without a '/' at either end; empty for the whole bucket.
  std::string Prefix;

  /// "s3://BUCKET[/PREFIX]".
  std::string text() const;
  /// The keys of the download directories: "[PREFIX/]webfiles/".
  std::string webfiles() const;
};

/// Whether text names a store: it starts with exactly "s3://". A local
/// directory named "s3:" stays reachable as "./s3:/...".
bool isStoreRoot(std::string_view text);

/// Whether text looks like a mistyped store: not isStoreRoot, yet "s3:"
/// in any case followed by '/' or '\\' ("S3://b", "s3:/b"). Such a root is a
/// local directory.
bool looksLikeStoreRoot(std::string_view text);

/// The root in text, which starts with "s3://". The bucket follows the
/// common naming rules (3 to 63 lower-case letters, digits, '.' and '-',
/// starting and ending with a letter or digit, no "..", not an IPv4
/// address); the prefix's segments may not be empty, "." or ".." (one '/' at
/// its end is dropped). Errors: "web root <text quoted>: <what is wrong>".
std::expected<Root, Error> parseRoot(std::string_view text);

}  // namespace drovlin::store
