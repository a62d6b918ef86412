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

/// What a template's codes stand for.
struct templateValues {
  std::string user;                    // @USER@
  std::string url;                     // @URL@
  std::string title;                   // @TITLE@
  std::string keep;                    // @KEEP@: keepInWords
  std::string expires;                 // @EXPIRES@: formatExpiry
  std::span<const CopiedFile> copied;  // @FILES@, @COUNT@ and @SIZE@ (their total)
  std::span<const Error> problems;     // @PROBLEMS@ on the screen: every problem
  std::optional<publishedArchive> archive =
      std::nullopt;       // @ZIP@ (its name) and @ZIPSIZE@; "" for none
  std::string sums = "";  // @SUMS@: the checksum file's name; "" for none
  /// @QR@ on the screen: the code's lines (screenQrLines with no indent)
  /// with -qr; nothing without it.
  std::optional<std::string> qr = std::nullopt;
  /// The screen's inserted values in code page 437 or as given.
  screenCharset charset = screenCharset::utf8;
  /// @PROBLEMS@ on the page: how many files were not published, and whether
  /// the archive and the checksum file failed (never the texts, which name
  /// paths of the sysop's system).
  std::size_t unpublished = 0;
  bool archiveFailed = false;
  bool sumsFailed = false;
};

/// The result screen from ANSI art: the bytes up to the first Ctrl-Z (so a
/// SAUCE record after it is not sent; one at the end without a Ctrl-Z is cut
/// too), each lone LF made CR LF, and each code replaced by its value with
/// control characters shown as '?'. @FILES@ gives screenFileLines and
/// @PROBLEMS@ screenProblemLines; @ZIP@, @ZIPSIZE@, @SUMS@ and @QR@ are
/// empty without their option. An unknown @WORD@ stays as written. With
/// values.charset cp437 each inserted value is in code page 437; the
/// template's own bytes are sent as they are.
std::string fillScreen(std::string_view art, const templateValues& values);

/// index.html from an HTML template: each code replaced by its value as
/// htmlText shows it; @FILES@ gives indexFileList, and @PROBLEMS@ a paragraph
/// saying how many files could not be copied (never their paths), one saying
/// that the archive could not be made and one that the checksum file could
/// not be made, each only when it happened, or nothing.
/// An unknown @WORD@ (and @QR@) stays as written; the bytes are otherwise
/// unchanged.
std::string fillPage(std::string_view html, const templateValues& values);

}  // namespace drovlin
