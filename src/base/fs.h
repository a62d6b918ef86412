// The file-system layer: the only module that calls the operating system's
// file API. Paths are UTF-8 on both platforms. On Windows every path reaches
// the system in its extended-length form ("\\?\", see nativePath), so device
// names (NUL, COM1, con.txt), trailing dots and blanks and long paths are
// ordinary names; error texts still name the path as the caller gave it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "paths.h"

namespace drovlin {

// ---- Path forms ----

/// The path as Windows should be given it: cleaned, then with the "\\?\" or
/// "\\?\UNC\" prefix, made absolute against cwd where it is relative, as text
/// only (an empty cwd leaves it cleaned). Under the POSIX rules: the cleaned path.
std::string nativePath(paths::Rules rules, std::string_view path, std::string_view cwd);
/// The same under the native rules, against the process's working directory.
std::string nativePath(std::string_view path);

/// path without a "\\?\" prefix ("\\?\UNC\" gives back "\\"); other paths,
/// the device form "\\.\" included, are returned unchanged.
std::string stripExtendedPrefix(std::string_view path);

// ---- Open files ----

/// An open file, stream or device: a HANDLE on Windows, a descriptor on POSIX.
using osHandle = std::intptr_t;
inline constexpr osHandle invalidOSHandle = -1;

/// Writes all of data to h, retrying short and interrupted writes; the count
/// written and the system's error when it stops early.
ioResult writeAll(osHandle h, std::span<const char> data);

/// What an open file says about itself.
struct FileInfo {
  std::int64_t Size = 0;
  bool IsDir = false;
  /// A plain file on a disk: not a directory, device, FIFO or socket.
  bool IsRegular = false;
};

/// A file open for writing, as a create gives it.
class outputFile {
 public:
  virtual ~outputFile() = default;
  /// The name its errors give, as the create was given it.
  virtual const std::string& name() const = 0;
  /// The system's handle, for a copy the kernel makes; none for a file that
  /// is not the system's.
  virtual osHandle handle() const { return invalidOSHandle; }
  /// Writes all of data, or reports why not.
  virtual Error writeAll(std::span<const char> data) = 0;
  /// Writes all of data at offset, past the end too; the file's position
  /// afterwards is unspecified. A file that cannot say so refuses.
  virtual Error writeAt(std::int64_t offset, std::span<const char> data);
  /// Closes the file; a close that fails may have lost what was written.
  virtual Error close() = 0;
};

/// A file open for reading, as an open of a source gives it; closed when
/// destroyed.
class inputFile {
 public:
  virtual ~inputFile() = default;
  /// Size and kind of the open file.
  virtual std::expected<FileInfo, Error> stat() const = 0;
  /// Reads up to buf.size() bytes; 0 at the end of the file.
  virtual std::expected<std::size_t, Error> read(std::span<char> buf) = 0;
  /// Copies this file, from its position to its end, to dst at dst's
  /// position and gives the bytes copied. Stops once more than limit bytes
  /// are copied (at most limit + 1), so that the caller can tell a file that
  /// passed its limit. size is the file's size when the caller has just asked
  /// for it (stat), or -1 to have copyTo ask; it sizes the buffer and tells
  /// the kernel's copy of a special file from a true end, never where the
  /// copy stops. Errors are the read's ("read <name>: ...") or the write's
  /// ("write <dst>: ...").
  virtual std::expected<std::int64_t, Error> copyTo(outputFile& dst, std::int64_t limit,
                                                    std::int64_t size = -1) = 0;
  /// Reads up to buf.size() bytes at offset; 0 at the end of the file. The
  /// file's position afterwards is unspecified. A file that cannot refuses.
  virtual std::expected<std::size_t, Error> readAt(std::int64_t offset, std::span<char> buf);
  /// Copies the first count bytes of this file to dst at dstOffset (each
  /// side at its own offset, whatever the positions) and gives the bytes
  /// copied, fewer only when the file ends first. On Linux the kernel copies
  /// to a file with a system handle (sharing extents where the file system
  /// can); otherwise, and on Windows, through a buffer with readAt and
  /// writeAt. Errors are the read's ("read <name>: ...") or the write's
  /// ("write <dst>: ...").
  virtual std::expected<std::int64_t, Error> copyRangeTo(outputFile& dst, std::int64_t dstOffset,
                                                         std::int64_t count);
  /// The file's last modification, wall-clock time. A file that cannot tell
  /// refuses.
  virtual std::expected<std::chrono::system_clock::time_point, Error> modTime() const;
};

/// An open file, closed when destroyed. Errors of its operations name the
/// file as "<op> <name>: <cause>".
class File final : public inputFile, public outputFile {
 public:
  File() = default;
  File(osHandle handle, std::string name) : h_(handle), name_(std::move(name)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  const std::string& name() const override { return name_; }
  /// The system's handle, still owned by this File.
  osHandle handle() const override { return h_; }

  std::expected<FileInfo, Error> stat() const override;
  std::expected<std::size_t, Error> read(std::span<char> buf) override;
  Error writeAll(std::span<const char> data) override;
  /// Closes the file; closing a closed file does nothing.
  Error close() override;

  /// On Linux the kernel copies to a file with a system handle (sharing the
  /// file's extents where the file system can), and where it refuses the
  /// bytes go through a buffer; on Windows, and to any other file, through a
  /// buffer (4 MiB on Windows).
  std::expected<std::int64_t, Error> copyTo(outputFile& dst, std::int64_t limit,
                                            std::int64_t size = -1) override;
  Error writeAt(std::int64_t offset, std::span<const char> data) override;
  std::expected<std::size_t, Error> readAt(std::int64_t offset, std::span<char> buf) override;
  std::expected<std::int64_t, Error> copyRangeTo(outputFile& dst, std::int64_t dstOffset,
                                                 std::int64_t count) override;
  std::expected<std::chrono::system_clock::time_point, Error> modTime() const override;

 private:
  // copyTo through a buffer of at most bufferSize bytes (less for a file
  // of size bytes, when that is known): at most maxBytes bytes, up to the end
  // of the file.
  std::expected<std::int64_t, Error> copyThroughBuffer(outputFile& dst, std::int64_t maxBytes,
                                                       std::size_t bufferSize, std::int64_t size);

  osHandle h_ = invalidOSHandle;
  std::string name_;
};

/// Copies count bytes of src from srcOffset to dst at dstOffset through a
/// buffer (src.readAt, then dst.writeAt); fewer only when src ends first.
std::expected<std::int64_t, Error> copyRangeThroughBuffer(inputFile& src, std::int64_t srcOffset,
                                                          outputFile& dst, std::int64_t dstOffset,
                                                          std::int64_t count);

// ---- Names in directories ----

/// What a path names. A link is its own kind only when links are not
/// followed; a lookup that fails for any reason counts as missing.
enum class fileKind { missing, file, directory, link, other };

/// Whether a look-up follows a link at the end of the path.
enum class followLinks { yes, no };

/// One entry of a directory listing; links are not followed.
struct dirEntry {
  std::string Name;
  fileKind Kind = fileKind::other;
  std::chrono::system_clock::time_point ModTime;  // wall-clock time
};

/// True when err comes from a create that met an existing name.
bool isExist(const Error& err);
/// True when err says that a file or a directory on the way does not exist.
bool isNotExist(const Error& err);

// ---- Times ----

/// The wall-clock time `seconds` and `nanoseconds` (0 to 999,999,999) after
/// 1970-01-01 00:00 UTC. A time outside the clock's range (about 1677 to
/// 2262) gives the clock's earliest or latest time, never an overflow.
std::chrono::system_clock::time_point wallTimeFromUnix(std::int64_t seconds,
                                                       std::int64_t nanoseconds);

/// The wall-clock time of a Windows file time: `ticks` steps of 100 ns after
/// 1601-01-01 00:00 UTC. Held to the clock's range as wallTimeFromUnix; a
/// value past the largest signed 64-bit count (no valid file time) gives the
/// latest time.
std::chrono::system_clock::time_point wallTimeFromFileTime(std::uint64_t ticks);

// ---- The file system ----

/// The file system as one object: the platform's own (systemFileSystem), or
/// a fake in memory in tests. Paths are UTF-8 as the caller gives them.
class fileSystem {
 public:
  virtual ~fileSystem() = default;

  // -- Opens and creation --

  /// Opens a source file (or a directory) for reading, with no time limit. On
  /// Windows a shared open of the extended-length path, then a plain one, whose
  /// failure is "open <extended path>: <message>"; on POSIX one open of the
  /// cleaned path, "open <cleaned path>: <message>".
  virtual std::expected<std::unique_ptr<inputFile>, Error> openSource(std::string_view path) = 0;

  /// Opens path for reading, shared, following links; failure is
  /// "open <path>: <message>" with the path as given.
  virtual std::expected<std::unique_ptr<inputFile>, Error> openRead(std::string_view path) = 0;

  /// Creates path exclusively for writing (never an existing name, never
  /// through a link), permission bits 0644; failure is "open <path>: <message>".
  virtual std::expected<std::unique_ptr<outputFile>, Error> createExclusive(
      std::string_view path) = 0;

  /// Creates path, or empties the file that is there, for writing, permission
  /// bits 0644; never writes through a link (a link is refused, and on Windows
  /// so is a handle that turns out to reach another path) and never waits: a
  /// FIFO, a device or a socket is refused as "not a regular file" and left
  /// unchanged. A file it created and then refused is removed again. Failure
  /// is "open <path>: <message>".
  virtual std::expected<std::unique_ptr<outputFile>, Error> createTruncate(
      std::string_view path) = 0;

  /// The whole file. Errors read "open <path>: <message>" or
  /// "read <path>: <message>", with the system code kept. By default through
  /// openRead.
  virtual std::expected<std::string, Error> readFile(std::string_view path);

  /// The path made absolute, with every link in the part that exists resolved
  /// as the system resolves it, so that two paths of one file give the same
  /// text (letter case aside on Windows, where it comes in the extended form);
  /// the part that does not exist yet follows as written, cleaned. Without a
  /// working directory, a relative path comes back cleaned.
  virtual std::string resolvedPath(std::string_view path) = 0;

  /// The size of the regular file that path names (a link in the last element
  /// not followed on Windows, followed on POSIX); -1 for anything else.
  virtual std::int64_t regularFileSize(std::string_view path) = 0;

  // -- Names in directories --

  /// What path names. Under Wine a link to a file looks like a file, and a link
  /// to a directory like a link.
  virtual fileKind pathKind(std::string_view path, followLinks follow) = 0;

  /// The directory's entries other than "." and "..", sorted by the bytes of
  /// their names. Error: "open <path>: <message>" or "read <path>: <message>".
  virtual std::expected<std::vector<dirEntry>, Error> listDir(std::string_view path) = 0;

  /// Creates one directory with permission bits 0755; fails when anything of
  /// that name exists (isExist tells that case apart). The error is the
  /// system's alone, without the path.
  virtual Error makeDir(std::string_view path) = 0;

  /// Creates path and every missing parent; an existing directory at any level
  /// is no error. The error is the system's, for the level that failed. By
  /// default through makeDir and pathKind.
  virtual Error makeDirAll(std::string_view path);

  /// Removes one empty directory, never through a link; "remove <path>: <message>".
  virtual Error removeEmptyDir(std::string_view path) = 0;

  /// Removes one entry, a file, an empty directory or a link, without following
  /// it: a link goes and its target stays. On Windows an entry whose open
  /// reaches another path (a link Wine resolves) is left in place with an
  /// error. "remove <path>: <message>".
  virtual Error removeEntry(std::string_view path) = 0;

  /// Renames the entry from to the name to, in the same directory or another
  /// on the same volume; never replaces an existing entry (isExist tells that
  /// case). "rename <from>: <message>".
  virtual Error renameEntry(std::string_view from, std::string_view to) = 0;

  /// The entry path names, as a listing of its directory would show it (links
  /// not followed; Name is the last element). The error is the system's alone.
  virtual std::expected<dirEntry, Error> statEntry(std::string_view path) = 0;

  /// Removes the directory path with everything inside it, never following a
  /// link: a link inside goes as a link and its target stays whole; path itself
  /// must be a directory, not a link. An entry that cannot be removed (on
  /// Windows, also one whose open reaches another path, as a link does under
  /// Wine) is left and the walk goes on; the first failure is returned as
  /// "remove <entry path>: <message>".
  virtual Error removeDirTree(std::string_view path) = 0;

  // -- The volume --

  /// The bytes free to the calling user (quotas honoured) on path's drive,
  /// capped at the largest int64. The error is the system's alone.
  virtual std::expected<std::int64_t, Error> diskFree(std::string_view path) = 0;

  /// The 8.3 short name of the file or directory that path names, as the
  /// system's short path of it ends: the short name where the volume keeps one,
  /// else the name as it is stored (which is already short, or the volume keeps
  /// no short names). One look-up of the extended-length path; "" when no entry
  /// of that name is found, for a path with a wildcard ('*', '?') or without a
  /// last element (a root), and always "" on POSIX.
  virtual std::string shortBaseName(std::string_view path) = 0;
};

/// The platform's file system, implemented by fs_posix.cpp or fs_windows.cpp;
/// the files it opens and creates are Files.
fileSystem& systemFileSystem();

}  // namespace drovlin
