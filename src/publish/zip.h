// The stored ZIP archive of a batch: every published file under its published
// name, uncompressed, each entry's data on a 4 KiB boundary of the archive so
// that the kernel can share the published file's extents with the archive.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "fs.h"

namespace drovlin {

/// One file of an archive.
struct archiveEntry {
  /// The published file whose bytes the entry holds.
  std::string Path;
  /// Its name inside the archive: UTF-8, '/' between folders, at most 65,535 bytes.
  std::string Name;
  /// The modification time to record; the published file's own when none.
  std::optional<std::chrono::system_clock::time_point> ModTime;
};

/// An archive as written.
struct archiveInfo {
  /// dir joined with the final name.
  std::string Path;
  /// The archive's size in bytes.
  std::int64_t Size = 0;
  /// Whether any ZIP64 record was needed.
  bool Zip64 = false;
};

/// Receives the bytes of each entry as the checksum pass reads them, so that
/// a digest comes from the same read.
class digestSink {
 public:
  virtual ~digestSink() = default;
  /// The next bytes of entry `index` (the position in the list), in order.
  virtual void update(std::size_t index, std::span<const char> data) = 0;
  /// Entry `index` has been read to its end.
  virtual void finish(std::size_t index) = 0;
};

/// The CRC-32 that an archive records for an entry, over data, continuing
/// from crc (0 for the first bytes).
std::uint32_t zipCRC32(std::span<const char> data, std::uint32_t crc = 0);

/// The alignment of every entry's data in the archive. An empty entry has no
/// data and is not padded.
inline constexpr std::int64_t archiveAlignment = 4096;

/// The name a published file takes in an archive, the same on every
/// platform: each byte that is not part of valid UTF-8 and each '/', '\' and
/// ':' becomes '_', so that every reader unpacks the entry as one file beside
/// the others (a reader may take '\' for a folder, drop a "c:" in front, or
/// refuse the whole archive over a name that is not UTF-8). A name that needs
/// none of this comes back unchanged.
std::string archiveEntryName(std::string_view published);

/// Writes the stored ZIP archive of entries (in list order) as
/// dir/finalName: first under the temporary name "<finalName>.part", created
/// exclusively, then renamed, never over an existing entry. The data of an
/// entry above 64 KiB is copied from its published file at its offset (the
/// kernel's copy on Linux), then the file is read once more for its CRC-32
/// (and for digest, when given); a smaller entry is read once and written
/// with its header. ZIP64 records appear only where a size, an offset or the
/// number of entries needs them. On any failure the partial archive is
/// removed and the error names the step: "<op> <path>: <cause>".
[[nodiscard]] std::expected<archiveInfo, Error> writeArchive(std::string_view dir,
                                                             std::string_view finalName,
                                                             std::span<const archiveEntry> entries,
                                                             fileSystem& fs,
                                                             digestSink* digest = nullptr);

/// An entry of an archive to lay out before its bytes are read.
struct plannedEntry {
  std::string Name;
  std::int64_t Size = 0;
  std::chrono::system_clock::time_point ModTime;
};

/// The archive that writeArchive writes for entries of these names, sizes
/// and modification times, laid out before any of their bytes are read: where
/// each entry's local header and data go, and the bytes around the data once
/// the CRC-32s are known. The archive is, in order, for each entry header(i,
/// its CRC) and its data, then tail(the CRCs).
class archiveLayout {
 public:
  /// Fails for a name of 0 or more than 65,535 bytes.
  static std::expected<archiveLayout, Error> of(std::span<const plannedEntry> entries);

  std::size_t count() const { return entries_.size(); }
  std::int64_t headerOffset(std::size_t i) const { return headerOffsets_[i]; }
  /// Where entry i's data begins (after its header and padding).
  std::int64_t dataOffset(std::size_t i) const;
  /// Where the tail begins: after the last entry's data.
  std::int64_t tailOffset() const { return dataEnd_; }
  std::int64_t size() const { return size_; }
  bool zip64() const { return zip64_; }

  /// Entry i's local header and its padding.
  std::string header(std::size_t i, std::uint32_t crc) const;
  /// The central directory and the end records, with each entry's CRC-32.
  std::string tail(std::span<const std::uint32_t> crcs) const;

 private:
  std::string tailAndZip64(std::span<const std::uint32_t> crcs, bool& zip64) const;

  std::vector<plannedEntry> entries_;
  std::vector<std::int64_t> headerOffsets_;
  std::int64_t dataEnd_ = 0;
  std::int64_t size_ = 0;
  bool zip64_ = false;
};

}  // namespace drovlin
