#include "zip.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

#include "paths.h"
#include "unicode.h"

namespace drovlin {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;

constexpr std::uint16_t kZip64ExtraID = 0x0001;
constexpr std::uint16_t kTimestampExtraID = 0x5455;
// The alignment field other tools pad with: the alignment (2 bytes), then
// zeros. Readers skip extra fields they do not know.
constexpr std::uint16_t kAlignmentExtraID = 0xd935;
constexpr std::int64_t kAlignmentExtraMin = 6;

constexpr std::uint16_t kUTF8Flag = 1u << 11;
constexpr std::uint16_t kVersionStored = 10;  // 1.0
constexpr std::uint16_t kVersionZip64 = 45;   // 4.5
// Made by Unix (3), so that the external attributes hold a file mode.
constexpr std::uint16_t kMadeBy = (3u << 8) | kVersionZip64;
constexpr std::uint32_t kRegularFileMode = 0100644;

constexpr std::int64_t kMax32 = 0xFFFFFFFF;
constexpr std::size_t kMaxEntries16 = 0xFFFF;
constexpr std::size_t kReadBuffer = std::size_t{1} << 20;
// Entries up to this size are written in one piece with their header.
constexpr std::int64_t kSmallEntry = 64 * 1024;

// Little-endian fields appended to a record.
struct record {
  std::string bytes;
  // Values are never negative; each is cast to the field's width.
  template <class T>
  void u16(T v) {
    put(static_cast<std::uint64_t>(v), 2);
  }
  template <class T>
  void u32(T v) {
    put(static_cast<std::uint64_t>(v), 4);
  }
  template <class T>
  void u64(T v) {
    put(static_cast<std::uint64_t>(v), 8);
  }
  void text(std::string_view s) { bytes += s; }
  void put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
};

// A modification time as the archive records it.
struct entryTime {
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = (1 << 5) | 1;   // 1980-01-01
  std::optional<std::uint32_t> unixTime;  // for the extended timestamp
};

entryTime timeOf(std::chrono::system_clock::time_point t) {
  entryTime out;
  const std::int64_t secs =
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  if (secs >= 0 && secs <= std::numeric_limits<std::int32_t>::max())
    out.unixTime = static_cast<std::uint32_t>(secs);
  // DOS times are local, in two-second steps, from 1980 to 2107; a later
  // time, and one too late for the C library's calendar, is the latest.
  const std::time_t tt = static_cast<std::time_t>(secs);
  const std::tm* local = std::localtime(&tt);
  const int year = local ? local->tm_year + 1900 : (secs > 0 ? 9999 : 0);
  if (year < 1980) return out;
  if (year > 2107) {
    out.dosDate = static_cast<std::uint16_t>(((2107 - 1980) << 9) | (12 << 5) | 31);
    out.dosTime = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    return out;
  }
  out.dosDate = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local->tm_mon + 1) << 5) |
                                           local->tm_mday);
  out.dosTime = static_cast<std::uint16_t>((local->tm_hour << 11) | (local->tm_min << 5) |
                                           (std::min(local->tm_sec, 59) / 2));
  return out;
}

// What the central directory keeps of an entry.
struct writtenEntry {
  std::string name;
  entryTime time;
  std::uint32_t crc = 0;
  std::int64_t size = 0;
  std::int64_t headerOffset = 0;
};

bool localNeedsZip64(std::int64_t size) { return size >= kMax32; }

std::size_t timestampExtraSize(const entryTime& t) { return t.unixTime ? 9 : 0; }

void timestampExtra(record& r, const entryTime& t) {
  if (!t.unixTime) return;
  r.u16(kTimestampExtraID);
  r.u16(5);
  r.put(1, 1);  // the modification time follows
  r.u32(*t.unixTime);
}

// The fields the local and the central header share, from the version
// needed to the name's length; sizes past 32 bits go to the ZIP64 field.
void sharedFields(record& r, const writtenEntry& e, bool zip64) {
  const bool bigSize = e.size >= kMax32;
  r.u16(zip64 ? kVersionZip64 : kVersionStored);
  r.u16(kUTF8Flag);
  r.u16(0);  // stored
  r.u16(e.time.dosTime);
  r.u16(e.time.dosDate);
  r.u32(e.crc);
  r.u32(bigSize ? kMax32 : e.size);
  r.u32(bigSize ? kMax32 : e.size);
  r.u16(e.name.size());
}

// The local header of e with `pad` bytes of alignment field (0, or at least
// kAlignmentExtraMin).
std::string localHeader(const writtenEntry& e, std::int64_t pad) {
  const bool zip64 = localNeedsZip64(e.size);
  record r;
  r.u32(kLocalSignature);
  sharedFields(r, e, zip64);
  r.u16(static_cast<std::int64_t>(timestampExtraSize(e.time)) + (zip64 ? 20 : 0) + pad);
  r.text(e.name);
  timestampExtra(r, e.time);
  if (zip64) {
    r.u16(kZip64ExtraID);
    r.u16(16);
    r.u64(e.size);
    r.u64(e.size);
  }
  if (pad > 0) {
    r.u16(kAlignmentExtraID);
    r.u16(pad - 4);
    r.u16(archiveAlignment);
    r.bytes.append(static_cast<std::size_t>(pad - kAlignmentExtraMin), '\0');
  }
  return std::move(r.bytes);
}

std::int64_t localHeaderSize(const writtenEntry& e) {
  return 30 + static_cast<std::int64_t>(e.name.size() + timestampExtraSize(e.time)) +
         (localNeedsZip64(e.size) ? 20 : 0);
}

void centralHeader(record& r, const writtenEntry& e) {
  const bool bigSize = e.size >= kMax32;
  const bool bigOffset = e.headerOffset >= kMax32;
  const std::size_t zip64Data = (bigSize ? 16u : 0u) + (bigOffset ? 8u : 0u);
  r.u32(kCentralSignature);
  r.u16(kMadeBy);
  sharedFields(r, e, zip64Data > 0);
  r.u16(timestampExtraSize(e.time) + (zip64Data > 0 ? 4 + zip64Data : 0));
  r.u16(0);  // no comment
  r.u16(0);  // disk 0
  r.u16(0);  // internal attributes
  r.u32(std::uint64_t{kRegularFileMode} << 16);
  r.u32(bigOffset ? kMax32 : e.headerOffset);
  r.text(e.name);
  // The central form of the timestamp holds the modification time alone.
  timestampExtra(r, e.time);
  if (zip64Data > 0) {
    r.u16(kZip64ExtraID);
    r.u16(zip64Data);
    if (bigSize) {
      r.u64(e.size);
      r.u64(e.size);
    }
    if (bigOffset) r.u64(e.headerOffset);
  }
}

// The central directory and the end records, for a directory at cdOffset.
std::string directory(const std::vector<writtenEntry>& written, std::int64_t cdOffset,
                      bool& zip64) {
  record r;
  for (const writtenEntry& e : written) centralHeader(r, e);
  const auto cdSize = static_cast<std::int64_t>(r.bytes.size());
  const std::size_t count = written.size();
  const bool zip64End = count >= kMaxEntries16 || cdSize >= kMax32 || cdOffset >= kMax32;
  if (zip64End) {
    const std::int64_t endOffset = cdOffset + cdSize;
    r.u32(kZip64EndSignature);
    r.u64(44);  // the record's size after this field
    r.u16(kMadeBy);
    r.u16(kVersionZip64);
    r.u32(0);  // this disk
    r.u32(0);  // the disk of the directory
    r.u64(count);
    r.u64(count);
    r.u64(cdSize);
    r.u64(cdOffset);
    r.u32(kZip64LocatorSignature);
    r.u32(0);
    r.u64(endOffset);
    r.u32(1);  // disks
  }
  r.u32(kEndSignature);
  r.u16(0);
  r.u16(0);
  r.u16(std::min(count, kMaxEntries16));
  r.u16(std::min(count, kMaxEntries16));
  r.u32(std::min(cdSize, kMax32));
  r.u32(std::min(cdOffset, kMax32));
  r.u16(0);  // no comment
  zip64 = zip64 || zip64End;
  return std::move(r.bytes);
}

// The CRC-32 of the first size bytes of src, read once through buf, each
// piece handed to digest as well. A buf of size bytes or more holds the
// file's bytes afterwards.
std::expected<std::uint32_t, Error> checksum(inputFile& src, std::int64_t size,
                                             const std::string& path, std::size_t index,
                                             digestSink* digest, std::span<char> buf) {
  const bool whole = static_cast<std::int64_t>(buf.size()) >= size;
  uLong crc = crc32_z(0, nullptr, 0);
  std::int64_t done = 0;
  while (done < size) {
    const std::size_t at = whole ? static_cast<std::size_t>(done) : 0;
    const auto want = std::min(static_cast<std::size_t>(size - done), buf.size() - at);
    const std::span<char> piece = buf.subspan(at, want);
    auto n = src.readAt(done, piece);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(Error::msg("shorter than it was").wrap("read " + path));
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(piece.data()), *n);
    if (digest) digest->update(index, std::span<const char>(piece.data(), *n));
    done += static_cast<std::int64_t>(*n);
  }
  if (digest) digest->finish(index);
  return static_cast<std::uint32_t>(crc);
}

// The padding that puts data at dataStart on the alignment: none, or a
// whole alignment field.
std::int64_t paddingFor(std::int64_t dataStart) {
  std::int64_t pad = (archiveAlignment - dataStart % archiveAlignment) % archiveAlignment;
  if (pad > 0 && pad < kAlignmentExtraMin) pad += archiveAlignment;
  return pad;
}

// The padding of entry e (placed at its headerOffset) before its data: none
// for an empty entry.
std::int64_t paddingOf(const writtenEntry& e) {
  return e.size > 0 ? paddingFor(e.headerOffset + localHeaderSize(e)) : 0;
}

Error checkEntryName(std::string_view name, std::string_view path) {
  if (!name.empty() && name.size() <= 0xFFFF) return {};
  return Error::msg("a name of 1 to 65,535 bytes is needed").wrap("archive " + std::string(path));
}

bool needsZip64(const std::vector<writtenEntry>& written) {
  return std::any_of(written.begin(), written.end(), [](const writtenEntry& e) {
    return e.size >= kMax32 || e.headerOffset >= kMax32;
  });
}

// Writes one entry at offset: its data, its checksum, then its local header.
// Gives the offset after its data.
std::expected<std::int64_t, Error> writeEntry(outputFile& out, std::int64_t offset,
                                              const archiveEntry& entry, std::size_t index,
                                              fileSystem& fs, digestSink* digest,
                                              std::span<char> buf,
                                              std::vector<writtenEntry>& written) {
  if (Error err = checkEntryName(entry.Name, entry.Path)) return std::unexpected(err);
  auto src = fs.openRead(entry.Path);
  if (!src) return std::unexpected(src.error());
  auto info = (*src)->stat();
  if (!info) return std::unexpected(info.error());
  if (!info->IsRegular)
    return std::unexpected(Error::msg("not a regular file").wrap("archive " + entry.Path));
  writtenEntry e{entry.Name, {}, 0, info->Size, offset};
  if (entry.ModTime) {
    e.time = timeOf(*entry.ModTime);
  } else {
    auto mtime = (*src)->modTime();
    if (!mtime) return std::unexpected(mtime.error());
    e.time = timeOf(*mtime);
  }
  const std::int64_t pad = paddingOf(e);
  const std::int64_t dataOffset = offset + localHeaderSize(e) + pad;
  if (e.size <= kSmallEntry) {
    // A small entry is read once and written with its header in one piece:
    // the kernel's copy would cost more than the block it could share.
    std::string data(static_cast<std::size_t>(e.size), '\0');
    auto crc = checksum(**src, e.size, entry.Path, index, digest, data);
    if (!crc) return std::unexpected(crc.error());
    e.crc = *crc;
    if (Error err = out.writeAt(offset, localHeader(e, pad) + data)) return std::unexpected(err);
  } else {
    auto copied = (*src)->copyRangeTo(out, dataOffset, e.size);
    if (!copied) return std::unexpected(copied.error());
    if (*copied != e.size)
      return std::unexpected(Error::msg("shorter than it was").wrap("read " + entry.Path));
    auto crc = checksum(**src, e.size, entry.Path, index, digest, buf);
    if (!crc) return std::unexpected(crc.error());
    e.crc = *crc;
    if (Error err = out.writeAt(offset, localHeader(e, pad))) return std::unexpected(err);
  }
  written.push_back(std::move(e));
  return dataOffset + written.back().size;
}

std::expected<archiveInfo, Error> writeAll(outputFile& out, std::span<const archiveEntry> entries,
                                           fileSystem& fs, digestSink* digest) {
  std::vector<writtenEntry> written;
  written.reserve(entries.size());
  const std::unique_ptr<char[]> buf(new char[kReadBuffer]);
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto next = writeEntry(out, offset, entries[i], i, fs, digest,
                           std::span(buf.get(), kReadBuffer), written);
    if (!next) return std::unexpected(next.error());
    offset = *next;
  }
  archiveInfo info;
  info.Zip64 = needsZip64(written);
  const std::string tail = directory(written, offset, info.Zip64);
  if (Error err = out.writeAt(offset, tail)) return std::unexpected(err);
  info.Size = offset + static_cast<std::int64_t>(tail.size());
  return info;
}

}  // namespace

std::expected<archiveLayout, Error> archiveLayout::of(std::span<const plannedEntry> entries) {
  archiveLayout layout;
  std::int64_t offset = 0;
  for (const plannedEntry& p : entries) {
    if (Error err = checkEntryName(p.Name, p.Name)) return std::unexpected(err);
    if (p.Size < 0) return std::unexpected(Error::msg("a negative size").wrap("archive " + p.Name));
    const writtenEntry e{p.Name, timeOf(p.ModTime), 0, p.Size, offset};
    layout.entries_.push_back(p);
    layout.headerOffsets_.push_back(offset);
    offset += localHeaderSize(e) + paddingOf(e) + p.Size;
  }
  layout.dataEnd_ = offset;
  const std::vector<std::uint32_t> zeros(entries.size());
  layout.size_ =
      offset + static_cast<std::int64_t>(layout.tailAndZip64(zeros, layout.zip64_).size());
  return layout;
}

std::int64_t archiveLayout::dataOffset(std::size_t i) const {
  return headerOffsets_[i] + static_cast<std::int64_t>(header(i, 0).size());
}

std::string archiveLayout::header(std::size_t i, std::uint32_t crc) const {
  const plannedEntry& p = entries_[i];
  const writtenEntry e{p.Name, timeOf(p.ModTime), crc, p.Size, headerOffsets_[i]};
  return localHeader(e, paddingOf(e));
}

std::string archiveLayout::tail(std::span<const std::uint32_t> crcs) const {
  bool zip64 = false;
  return tailAndZip64(crcs, zip64);
}

std::string archiveLayout::tailAndZip64(std::span<const std::uint32_t> crcs, bool& zip64) const {
  std::vector<writtenEntry> written;
  written.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const plannedEntry& p = entries_[i];
    written.push_back({p.Name, timeOf(p.ModTime), crcs[i], p.Size, headerOffsets_[i]});
  }
  zip64 = needsZip64(written);
  return directory(written, dataEnd_, zip64);
}

std::uint32_t zipCRC32(std::span<const char> data, std::uint32_t crc) {
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

std::string archiveEntryName(std::string_view published) {
  std::string out = unicode::replaceInvalidBytes(published, '_');
  for (char& c : out)
    if (c == '/' || c == '\\' || c == ':') c = '_';
  return out;
}

std::expected<archiveInfo, Error> writeArchive(std::string_view dir, std::string_view finalName,
                                               std::span<const archiveEntry> entries,
                                               fileSystem& fs, digestSink* digest) {
  const std::string finalPath = paths::join({dir, finalName});
  const std::string partPath = finalPath + ".part";
  auto out = fs.createExclusive(partPath);
  if (!out) return std::unexpected(out.error());
  auto info = writeAll(**out, entries, fs, digest);
  Error err = info ? (*out)->close() : info.error();
  if (!err) err = fs.renameEntry(partPath, finalPath);
  if (err) {
    // The first failure is the one to report; a close that fails now
    // changes nothing, and a removal that fails leaves only the ".part".
    (void)(*out)->close();
    (void)fs.removeEntry(partPath);
    return std::unexpected(err);
  }
  info->Path = finalPath;
  return info;
}

}  // namespace drovlin
