// Text for terminals that speak code page 437 (DOS terminal programs,
// SyncTERM and the like) rather than UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "published.h"

namespace drovlin {

/// UTF-8 text in code page 437: one byte for each character, '?' for a
/// character that code page 437 lacks and for each byte of invalid UTF-8.
/// ASCII passes unchanged. The mapping is glibc's (iconv's CP437).
std::string toCP437(std::string_view utf8);

/// The text as `charset` sends it: toCP437 for cp437, else unchanged.
std::string inCharset(std::string_view utf8, screenCharset charset);

}  // namespace drovlin
