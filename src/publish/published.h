// What a download publishes beside its files and how its screens and page
// look: the archive, the character set of the screens, the sysop's look and
// the name of the page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "records.h"

namespace drovlin {

/// The archive of a whole download, as published beside its files.
struct publishedArchive {
  std::string Name;         // its name in the download directory
  std::int64_t Size = 0;    // bytes
  std::string Sha256 = "";  // its SHA-256 in hex; "" when no checksums were made
};

/// The character set of the text the screens insert: UTF-8 as given, or
/// code page 437 (-cp437).
enum class screenCharset { utf8, cp437 };

/// The BBS's name the screens and the page show without -title.
inline constexpr std::string_view kDefaultTitle = "MVX BBS";

/// What the result screen and the index page show of a pass, built-in or
/// drawn from the sysop's templates (the codes they fill in are named).
struct passLook {
  std::string User = "";  // @USER@
  std::string URL = "";   // @URL@: the download's address for the caller
  /// @TITLE@: the BBS's name (-title); "" for kDefaultTitle.
  std::string Title = "";
  std::string Keep = "";     // @KEEP@: keepInWords of the keep time
  std::string Expires = "";  // @EXPIRES@: formatExpiry of when the download may expire
  /// The built-in screen and page tell when the files expire (-keep).
  bool ShowExpiry = false;
  std::span<const CopiedFile> Copied = {};  // @FILES@, @COUNT@ and @SIZE@ (their total)
  std::span<const Error> Problems = {};     // @PROBLEMS@ on the screen: every problem
  /// @ZIP@ (its name) and @ZIPSIZE@: the archive of all the files, when one
  /// was made.
  std::optional<publishedArchive> Archive = std::nullopt;
  /// @SUMS@: the checksum file's name; "" when none was made.
  std::string Sums = "";
  /// The result screen shows the address as a QR code (-qr), @QR@ too.
  bool QR = false;
  /// The screens' inserted text in code page 437 (-cp437) or UTF-8.
  screenCharset Charset = screenCharset::utf8;
  /// @PROBLEMS@ on the page: how many files were not published, and whether
  /// the archive and the checksum file failed (never the texts, which name
  /// paths of the sysop's system).
  std::size_t Unpublished = 0;
  bool ArchiveFailed = false;
  bool SumsFailed = false;
};

/// The page every download directory gets; no copied file takes its name.
inline constexpr std::string_view indexPageName = "index.html";

}  // namespace drovlin
