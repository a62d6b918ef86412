// The records that several modules read: the drop file, the files named by
// the transfer list and the files copied into a download directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drovlin {

/// One parsed DOOR32.SYS; made once per run and not changed afterwards.
struct DropFile {
  std::int32_t CommType = 0;  // 0 local, 1 serial, 2 telnet
  std::uintptr_t Handle = 0;  // comm or socket handle; 0 means the console
  std::int32_t Baud = 0;      // line speed in bits per second
  std::string BBSID;
  std::int32_t UserRec = 0;
  std::string RealName;
  std::string HandleName;
  std::int32_t Security = 0;
  std::chrono::nanoseconds TimeLeft{0};  // zero sets no bound on the wait
  std::int32_t Emulation = 0;
  std::int32_t Node = 0;
  std::string Path;  // the path that was read
};

/// One file named by the transfer list.
struct CTLFile {
  std::string Dir;   // the directory part of the file's location
  std::string Name;  // the file name part
  std::string Path;  // the full path the file is read from, lexically cleaned
  int Line = 0;      // 1-based control-file line; 1 for a file named directly
};

/// One file copied into the download directory.
struct CopiedFile {
  std::string Source;       // the source path as the list gave it
  std::string Name;         // the name inside the download directory
  std::int64_t Size = 0;    // bytes copied
  std::string Sha256 = "";  // its SHA-256 in hex; "" when no checksums were made
};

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
