// Staging: user names and download directories, the size and free-space
// limits, short names and the copy into the download directory.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.h"
#include "fs.h"
#include "paths.h"
#include "published.h"
#include "records.h"
#include "zip.h"

namespace drovlin {

// ---- User names and download directories ----

/// The user name as one safe directory name: letters (any script), decimal
/// digits, '-', '_' and '.' pass, every other character (each invalid UTF-8
/// byte too) becomes '_'; end dots trimmed; "user" when empty; "_" before a
/// reserved device name; cut to the longest prefix of whole characters of at
/// most kMaxNameBytes, end dots trimmed again. Never empty; unchanged when
/// applied to its output; the same on every platform.
std::string sanitizeUser(std::string_view name);

/// The longest user directory name in bytes of UTF-8: it fits one directory
/// entry everywhere (255 bytes on Linux, also under Wine; 255 UTF-16 code
/// units on Windows, never fewer than the bytes).
inline constexpr std::size_t kMaxNameBytes = 255;

/// 16 lower-case hex digits from 8 secure random bytes, or the source's error.
std::expected<std::string, Error> randomHexDir();

/// "<web root>\webfiles\<user>", cleaned; relative when the web root is "".
/// The user name is taken as sanitizeUser gave it.
std::string userWebfilesDir(paths::Rules rules, std::string_view webRoot, std::string_view user);

/// A fresh download directory: its hex name and its full path.
struct DownloadDir {
  std::string HexName;
  std::string Path;
};

/// Where makeDownloadDir draws its names from: randomHexDir, or a test's own.
using hexNameSource = std::function<std::expected<std::string, Error>()>;

/// "user directory <dir> is a link or not a plain directory; nothing is
/// published through it".
Error errUserDirLink(std::string_view userDir);

/// Creates the user directory (with its parents; the user name as sanitizeUser
/// gave it) and, exclusively, a new hex
/// directory inside it: up to 8 draws, a name that exists costs one. The web
/// root and webfiles may be links; a user directory that is one (on Windows,
/// any reparse point) is refused with errUserDirLink. Errors:
/// "create <dir>: <cause>", errUserDirLink, the random source's error, or
/// "could not allocate a unique download directory".
std::expected<DownloadDir, Error> makeDownloadDir(std::string_view webRoot, std::string_view user,
                                                  fileSystem& fs, const hexNameSource& draw);

// ---- Size and free-space limits ----

/// The largest total of one download: 5 GB.
inline constexpr std::int64_t kMaxDownloadBytes = std::int64_t{5} << 30;
/// The free space the destination drive must keep: 20 GB.
inline constexpr std::int64_t kMinFreeBytes = std::int64_t{20} << 30;

/// A listed file as the size check leaves it for the copy, so that a source
/// that opens is opened once.
struct sourceFile {
  std::string Path;
  /// The open file; none when the check could not open or size it (the copy
  /// tries again and reports why), or when more sources were open than
  /// keptSourcesLimit allows (the copy opens it once more).
  std::unique_ptr<inputFile> File;
  /// The size the check found, when File is open.
  std::int64_t Size = 0;
};

/// Opens a source through timedOpen and gives it with its size, still open;
/// "is a directory" for a directory, "not a regular file" for a device, FIFO
/// or socket; open and stat errors unchanged.
std::expected<sourceFile, Error> timedSize(std::string_view path, fileSystem& fs);

/// How many sources the size check keeps open for the copy: half of the
/// files the process may hold open (POSIX), 4,096 at most.
std::size_t keptSourcesLimit();

/// A running total, the error that stopped it, if any, and every listed file
/// checked up to there.
struct sizeTotal {
  std::int64_t Total = 0;
  Error Err;
  std::vector<sourceFile> Sources;
};

/// Adds up the sizes of the listed files (the paths they are read from, in
/// list order), passing over files that cannot be sized (they count 0; the
/// copy reports them), and stops at the first file that takes the total above
/// 5 GB with errDownloadTooLarge of that total. The first keepOpen sources
/// stay open.
sizeTotal totalCTLSize(std::span<const std::string> paths, fileSystem& fs,
                       std::size_t keepOpen = keptSourcesLimit());

/// "total file size <formatSize(total)> is more than 5 GB".
Error errDownloadTooLarge(std::int64_t total);
/// "destination drive has <formatSize(free)> free; 20 GB is required".
Error errDestLowSpace(std::int64_t freeBytes);

/// No error when path's drive has at least 20 GB free to the caller; else
/// errDestLowSpace, or "check free space: <cause>" when that cannot be told.
Error checkDestFree(std::string_view path, fileSystem& fs);

// ---- Copying ----

/// The names handed out in one download: lower-cased name to a counter.
using nameMap = std::unordered_map<std::string, std::int64_t>;

/// The name a source is published under: its last element, without a drive;
/// under the Windows rules a ':' (a stream suffix) becomes '_'.
std::string publishedName(paths::Rules rules, std::string_view source);

/// base when no name of that spelling in any case was handed out yet, else
/// "<stem>_<n><ext>" with the next free counter n from 2; records the result.
std::string uniqueName(std::string_view base, nameMap& taken);

/// The bytes of a published name: the source's as they are (a disk), or
/// valid UTF-8 with '_' for each byte that is not (an object store, whose
/// keys are UTF-8), as archiveEntryName makes them.
enum class nameBytes { asSource, utf8 };

/// Readies one source for publishing, as the size check left it: a source
/// it did not keep open is opened and checked as timedSize does, and its
/// error comes first (no name is taken); then the name it is published under,
/// a uniqueName of publishedName (with bytes as asked). Error also "no file
/// name in <path>".
std::expected<std::string, Error> readySource(sourceFile& source, nameMap& taken, fileSystem& fs,
                                              nameBytes bytes = nameBytes::asSource);

/// Copies one source, as the size check left it, into dir under a
/// uniqueName, creating it exclusively. A source the check did not keep open
/// is opened and checked as timedSize does, and its error comes first (no
/// name is taken). Create, read, write and close errors unchanged; when the
/// source grew past what 5 GB leaves after copiedBefore bytes, the error is
/// errDownloadTooLarge. A copy that fails after its file was created is
/// removed; when it cannot be, the error says so after "; the partial copy
/// stays: ".
std::expected<CopiedFile, Error> copyOne(sourceFile& source, std::string_view dir, nameMap& taken,
                                         fileSystem& fs, std::int64_t copiedBefore = 0);

/// The names of the copied files in their archive, in order: each file's
/// archiveEntryName; a name that this changed then takes the next free name
/// by uniqueName, after every name that stayed as published, so that no two
/// entries share a name in any letter case.
std::vector<std::string> archiveEntryNames(std::span<const CopiedFile> copied);

/// The name of a download's archive: "download-<first 8 hex digits>.zip", or
/// the next free name by uniqueName when a published file (or index.html) has
/// taken it or its name while it is written ("<name>.part").
std::string archiveName(std::string_view hexName, std::span<const CopiedFile> copied);

/// The archive of a download's published files, named by archiveName,
/// written into dir with each source's modification
/// time, each file under its name of archiveEntryNames. digest, when given, receives each file's
/// bytes as the archive's checksum read passes over them. Its failure leaves no archive and is
/// returned.
std::expected<publishedArchive, Error> archiveDownload(std::string_view dir,
                                                       std::string_view hexName,
                                                       std::span<const CopiedFile> copied,
                                                       fileSystem& fs,
                                                       digestSink* digest = nullptr);

/// What copyCTLFiles did: the copies and one error per file not copied.
struct copyResult {
  std::vector<CopiedFile> Copied;
  std::vector<Error> Errors;
};

/// Publishes one source (the index in the list, the names taken so far, the
/// bytes published before it).
using publishOne = std::function<std::expected<CopiedFile, Error>(
    sourceFile& source, std::size_t index, nameMap& taken, std::int64_t before)>;

/// Publishes every source the size check gave with one, in list order, never
/// stopping at a bad one, and closes each; each failure is "<source path>:
/// <cause>". "index.html" is taken from the start. Once the program is asked
/// to end (stopRequested), the sources not begun fail with stoppedError.
copyResult publishEach(std::span<sourceFile> sources, const publishOne& one);

/// Copies every source the size check gave into dir, in list order, never
/// stopping at a bad one, and closes each; each failure is
/// "<source path>: <cause>". "index.html" is taken from the start, so a source
/// of that name is published as "index_2.html".
copyResult copyCTLFiles(std::span<sourceFile> sources, std::string_view dir, fileSystem& fs);

}  // namespace drovlin
