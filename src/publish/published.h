// What a download publishes beside its files and how its screens and page
// look: the archive, the character set of the screens, the sysop's look and
// the name of the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

/// What the screens and the page add to their built-in form: the BBS's name,
/// when the download expires, the archive, the checksum file, the QR code and
/// the character set.
struct passLook {
  /// The BBS's name ("" for "MVX BBS").
  std::string title;
  /// When the download directory becomes old enough to expire (formatExpiry);
  /// "" says nothing about it.
  std::string expires;
  /// The archive of all the files, when one was made.
  std::optional<publishedArchive> archive = std::nullopt;
  /// The checksum file's name; "" when none was made.
  std::string sums = "";
  /// The result screen shows the address as a QR code (-qr).
  bool qr = false;
  /// The screens' inserted text in code page 437 (-cp437) or UTF-8.
  screenCharset charset = screenCharset::utf8;
};

/// The page every download directory gets; no copied file takes its name.
inline constexpr std::string_view indexPageName = "index.html";

}  // namespace drovlin
