// Staging: user names and download directories, the size and free-space
// limits, Windows path forms, source opens and the copy into the download
// directory.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dsz.h"
#include "error.h"
#include "paths.h"

namespace drovlin {

// ---- Open files ----

/// What an open file says about itself.
struct FileInfo {
  std::int64_t Size = 0;
  bool IsDir = false;
};

/// An open file: a HANDLE on Windows, a descriptor on POSIX. Closed when
/// destroyed; errors of its operations name the file as "<op> <name>: <cause>".
class File {
 public:
  using native = std::intptr_t;
  static constexpr native kInvalid = -1;

  File() = default;
  File(native handle, std::string name) : h_(handle), name_(std::move(name)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool isOpen() const { return h_ != kInvalid; }
  /// The name the file was opened under, used in its error texts.
  const std::string& name() const { return name_; }
  native handle() const { return h_; }

  /// Size and kind of the open file.
  std::expected<FileInfo, Error> stat() const;
  /// Reads up to buf.size() bytes; 0 at the end of the file.
  std::expected<std::size_t, Error> read(std::span<char> buf);
  /// Writes all of data, or reports why not.
  Error writeAll(std::span<const char> data);
  /// Closes the file; closing a closed file does nothing.
  Error close();

 private:
  native h_ = kInvalid;
  std::string name_;
};

/// Opens a source file (or a directory) for reading, with no time limit; the
/// file is named by path. On Windows a shared open of the extended-length path,
/// then a plain one, whose failure is "open <extended path>: <message>"; on
/// POSIX one open of the cleaned path, "open <cleaned path>: <message>".
std::expected<File, Error> openSource(std::string_view path);

/// Creates path exclusively (never an existing name, never through a link) for
/// writing, permission bits 0644; failure is "open <path>: <message>".
std::expected<File, Error> createExclusive(std::string_view path);

/// Creates one directory with permission bits 0755; fails when anything of
/// that name exists (isExist tells that case apart).
Error makeDir(std::string_view path);

/// Creates path and every missing parent; an existing directory at any level
/// is no error. The error is the system's, for the level that failed.
Error makeDirAll(std::string_view path);

/// Removes one empty directory.
Error removeEmptyDir(std::string_view path);

/// True when err comes from a create that met an existing name.
bool isExist(const Error& err);
/// True when err says that a file or a directory on the way does not exist.
bool isNotExist(const Error& err);

/// `count` bytes from the system's cryptographically secure source.
std::expected<std::vector<std::uint8_t>, Error> secureRandomBytes(std::size_t count);

// ---- User names and download directories ----

/// The user name as one safe directory name: letters (any script), decimal
/// digits, '-', '_' and '.' pass, every other character (each invalid UTF-8
/// byte too) becomes '_'; end dots trimmed; "user" when empty; "_" before a
/// reserved device name. Never empty; unchanged when applied to its output.
std::string sanitizeUser(std::string_view name);

/// 16 lower-case hex digits from 8 secure random bytes, or the source's error.
std::expected<std::string, Error> randomHexDir();

/// "<web root>\webfiles\<sanitized user>", cleaned; relative when the web root is "".
std::string userWebfilesDir(paths::Rules rules, std::string_view webRoot, std::string_view user);
std::string userWebfilesDir(std::string_view webRoot, std::string_view user);

/// A fresh download directory: its hex name and its full path.
struct DownloadDir {
  std::string HexName;
  std::string Path;
};

/// Where makeDownloadDir draws its names from; randomHexDir unless a test says otherwise.
using hexNameSource = std::function<std::expected<std::string, Error>()>;

/// Creates the user directory (with its parents) and, exclusively, a new hex
/// directory inside it: up to 8 draws, a name that exists costs one. Errors:
/// "create <dir>: <cause>", the random source's error, or
/// "could not allocate a unique download directory".
std::expected<DownloadDir, Error> makeDownloadDir(std::string_view webRoot, std::string_view user);
std::expected<DownloadDir, Error> makeDownloadDir(std::string_view webRoot, std::string_view user,
                                                  const hexNameSource& draw);

// ---- Windows path forms and short names ----

/// The path as Windows should be given it: cleaned, then with the "\\?\" or
/// "\\?\UNC\" prefix, made absolute against cwd where it is relative (an empty
/// cwd leaves it cleaned). Under the POSIX rules: the cleaned path.
std::string nativePath(paths::Rules rules, std::string_view path, std::string_view cwd);
/// The same under the native rules, with the process's working directory.
std::string nativePath(std::string_view path);

/// path without a "\\?\" prefix ("\\?\UNC\" gives back "\\"); other paths,
/// the device form "\\.\" included, are returned unchanged.
std::string stripExtendedPrefix(std::string_view path);

/// The full 8.3 short path of an existing file; "" when there is none, and
/// always "" on POSIX.
std::string shortPathName(std::string_view path);

/// The last element of the file's 8.3 short path (the long name where the
/// volume keeps no short names); "" when none is found, and always "" on POSIX.
std::string shortBaseName(std::string_view path);

// ---- Size and free-space limits ----

/// The largest total of one download: 5 GB.
inline constexpr std::int64_t kMaxDownloadBytes = std::int64_t{5} << 30;
/// The free space the destination drive must keep: 20 GB.
inline constexpr std::int64_t kMinFreeBytes = std::int64_t{20} << 30;

/// The size of a source file opened through timedOpen; "is a directory" for
/// a directory; open and stat errors unchanged.
std::expected<std::int64_t, Error> timedSize(std::string_view path);

/// A size function, timedSize unless a test says otherwise.
using sizeFunc = std::function<std::expected<std::int64_t, Error>(std::string_view path)>;

/// A running total and the error that stopped it, if any.
struct sizeTotal {
  std::int64_t total = 0;
  Error err;
};

/// Adds up the listed files' sizes, passing over files that cannot be sized,
/// and stops at the first file that takes the total above 5 GB with
/// errDownloadTooLarge of that total.
sizeTotal totalCTLSize(std::span<const CTLFile> files);
sizeTotal totalCTLSize(std::span<const CTLFile> files, const sizeFunc& size);

/// "total file size <formatSize(total)> is more than 5 GB".
Error errDownloadTooLarge(std::int64_t total);
/// "destination drive has <formatSize(free)> free; 20 GB is required".
Error errDestLowSpace(std::int64_t freeBytes);

/// A free-space function, diskFree unless a test says otherwise.
using freeFunc = std::function<std::expected<std::int64_t, Error>(std::string_view path)>;

/// No error when path's drive has at least 20 GB free to the caller; else
/// errDestLowSpace, or "check free space: <cause>" when that cannot be told.
Error checkDestFree(std::string_view path);
Error checkDestFree(std::string_view path, const freeFunc& freeBytes);

/// The bytes free to the calling user (quotas honoured) on path's drive,
/// capped at the largest int64.
std::expected<std::int64_t, Error> diskFree(std::string_view path);

/// A byte count for people: "<n> bytes" below 1024 (negatives too), else one
/// decimal of KB, MB or GB (2^10, 2^20, 2^30), correctly rounded, ties to even.
std::string formatSize(std::int64_t n);

// ---- Copying ----

/// One file copied into the download directory.
struct CopiedFile {
  std::string Source;     // the source path as the list gave it
  std::string Name;       // the name inside the download directory
  std::int64_t Size = 0;  // bytes copied
};

/// The names handed out in one download: lower-cased name to a counter.
using nameMap = std::unordered_map<std::string, std::int64_t>;

/// A CTLFile's source path: its Path, else quotedJoin(Dir, Name).
std::string sourcePath(const CTLFile& file);

/// The name a source is published under: its last element, without a drive;
/// under the Windows rules a ':' (a stream suffix) becomes '_'.
std::string publishedName(paths::Rules rules, std::string_view source);

/// base when no name of that spelling in any case was handed out yet, else
/// "<stem>_<n><ext>" with the next free counter n from 2; records the result.
std::string uniqueName(std::string_view base, nameMap& taken);

/// Copies one source into dir under a uniqueName, creating it exclusively;
/// "is a directory" for a directory (no name is taken); open, stat, create,
/// read, write and close errors unchanged. A partly written file stays.
std::expected<CopiedFile, Error> copyOne(std::string_view source, std::string_view dir,
                                         nameMap& taken);

/// What copyCTLFiles did: the copies and one error per file not copied.
struct copyResult {
  std::vector<CopiedFile> copied;
  std::vector<Error> errors;
};

/// Copies every listed file into dir, in list order, never stopping at a bad
/// one; each failure is "<source path>: <cause>". "index.html" is taken from
/// the start, so a source of that name is published as "index_2.html".
copyResult copyCTLFiles(std::span<const CTLFile> files, std::string_view dir);

}  // namespace drovlin
