// The SHA-256 checksums of a download: a SHA256SUMS file beside the files,
// in the form GNU sha256sum writes and checks.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "fs.h"
#include "published.h"
#include "records.h"
#include "sha256.h"
#include "zip.h"

namespace drovlin {

/// The checksum file's name, unless a published file has it.
inline constexpr std::string_view sumsFileName = "SHA256SUMS";

/// One line of a checksum file: "<hex>  <name>\n". A name holding a
/// backslash, a line feed or a carriage return is written as sha256sum
/// writes it: the line starts with a backslash and those characters become
/// "\\", "\n" and "\r".
std::string sumsLine(std::string_view hex, std::string_view name);

/// The SHA-256 of the file at path, read once from its start to its end.
std::expected<std::string, Error> fileSha256(std::string_view path, fileSystem& fs);

/// The digests of an archive's entries, taken from the archive's own read of
/// each published file.
class entryDigests : public digestSink {
 public:
  explicit entryDigests(std::size_t count);
  void update(std::size_t index, std::span<const char> data) override;
  void finish(std::size_t index) override;
  /// Entry index's digest when its read went to the end, else "".
  const std::string& hex(std::size_t index) const;

 private:
  std::vector<std::string> done_;
  std::optional<sha256> running_;
  std::size_t runningIndex_ = 0;
};

/// A checksum file as published: its name and its bytes.
struct sumsFile {
  std::string Name;
  std::string Text;
};

/// The checksum file of a download from the digests of the copied files
/// (hexes, in their order) and, when there is an archive, archiveHex: one
/// sumsLine each, in that order, named SHA256SUMS or the next free name
/// (uniqueName) when a published file, the archive or index.html has it.
sumsFile downloadSums(std::span<const CopiedFile> copied, std::span<const std::string> hexes,
                      const publishedArchive* archive, std::string_view archiveHex);

/// The checksum file of a download: each copied file's digest (from
/// digests when the archive's read gave it, else read from dir) and the
/// archive's, in that order, written as dir/SHA256SUMS, or under the next
/// free name (uniqueName) when a published file has that name (downloadSums). Sets each
/// file's and the archive's Sha256 and gives the file's name. On a failure
/// nothing is set, no checksum file is left, and the error names the step.
std::expected<std::string, Error> writeDownloadSums(std::string_view dir,
                                                    std::span<CopiedFile> copied,
                                                    publishedArchive* archive,
                                                    const entryDigests* digests, fileSystem& fs);

}  // namespace drovlin
