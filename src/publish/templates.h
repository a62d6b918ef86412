// The sysop's own result screen and index page: templates whose codes
// (@USER@, @URL@, @FILES@ ...) the door fills in.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "fs.h"
#include "published.h"
#include "records.h"

namespace drovlin {

/// The largest template the door reads: 1 MB.
inline constexpr std::int64_t kMaxTemplateBytes = std::int64_t{1} << 20;

/// Reads a template whole: a plain file of at most 1 MB, opened within the
/// time limit of a source open. Errors: "is a directory", "not a regular
/// file", "larger than 1 MB", a time-out, or the system's.
std::expected<std::string, Error> readTemplate(std::string_view path, fileSystem& fs);

/// The result screen from ANSI art: the bytes up to the first Ctrl-Z (so a
/// SAUCE record after it is not sent; one at the end without a Ctrl-Z is cut
/// too), each lone LF made CR LF, and each code replaced by its value with
/// control characters shown as '?'. @FILES@ gives screenFileLines and
/// @PROBLEMS@ screenProblemLines; @ZIP@, @ZIPSIZE@, @SUMS@ and @QR@ are
/// empty without their option. An unknown @WORD@ stays as written. With
/// look.Charset cp437 each inserted value is in code page 437; the
/// template's own bytes are sent as they are.
std::string fillScreen(std::string_view art, const passLook& look);

/// index.html from an HTML template: each code replaced by its value as
/// htmlText shows it; @FILES@ gives indexFileList, and @PROBLEMS@ a paragraph
/// saying how many files could not be copied (never their paths), one saying
/// that the archive could not be made and one that the checksum file could
/// not be made, each only when it happened, or nothing.
/// An unknown @WORD@ (and @QR@) stays as written; the bytes are otherwise
/// unchanged.
std::string fillPage(std::string_view html, const passLook& look);

}  // namespace drovlin
