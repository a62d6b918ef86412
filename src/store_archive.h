// The archive of a download published to an object store, composed in the
// store without a copy on this machine: the bytes the door alone has (the
// entries' headers, the central directory) are sent, and the files' data is
// copied from their objects where the store allows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "client.h"
#include "error.h"
#include "fs.h"
#include "published.h"
#include "records.h"

namespace drovlin {

/// A published file as its upload read it.
struct uploadedFile {
  /// Its object in the bucket.
  std::string Key;
  /// The path it was read from.
  std::string Source;
  std::int64_t Size = 0;
  /// The source's modification time, as archiveDownload takes it.
  std::chrono::system_clock::time_point ModTime;
  /// The CRC-32 (zipCRC32) of its bytes, as uploaded.
  std::uint32_t Crc = 0;
  /// The CRC-32 of its first min(Size, store::kPartSizeFloor) bytes, as uploaded.
  std::uint32_t HeadCrc = 0;
};

/// Composes as object `key` the archive of the published files, byte for
/// byte the one archiveDownload writes on a disk: files[i] is copied[i] as
/// uploaded, named in the archive as archiveEntryNames names it, with its
/// size, time and CRC-32 from the upload. The archive goes up as a multipart
/// upload (one PutObject when it fits one part): headers and the tail are
/// sent, and each file's data is copied from its object (UploadPartCopy)
/// where a whole part of it is left after the bytes sent before it are
/// topped up to a part from the file's start. The top-ups, the smaller
/// files and the parts whose copy the store refuses (HTTP 4xx or 501) are
/// read again from the sources, and each such source is read on to a check
/// against its upload (its first min(Size, kPartSizeFloor) bytes against
/// HeadCrc, a file read to its end against Crc): a source that changed since
/// its upload fails the archive. With wantSha256 the archive's SHA-256
/// (Sha256) needs every byte in order, so each source is read once more in
/// full (checked against Crc) while the headers, the data and the tail are
/// hashed. Holds one part's bytes at a time. Its failure leaves no object:
/// the multipart upload is aborted.
std::expected<publishedArchive, Error> uploadArchive(store::Client& client, std::string_view key,
                                                     std::string_view name,
                                                     std::span<const CopiedFile> copied,
                                                     std::span<const uploadedFile> files,
                                                     fileSystem& fs, bool wantSha256);

}  // namespace drovlin
