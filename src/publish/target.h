// Where a pass publishes: a directory on a disk the web server serves, or
// (in the commands' layer) an object store. A pass calls a target's steps in
// order: prepare, putFiles, putArchive and putSums when asked for, putPage
// last, so that the page never links a file that is not there.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "files.h"
#include "fs.h"
#include "published.h"
#include "records.h"
#include "sums.h"

namespace drovlin {

class publishTarget {
 public:
  virtual ~publishTarget() = default;

  /// Makes the download directory of user (sanitized) under a fresh name
  /// drawn from draw. Its failure is the pass's error: nothing is published.
  virtual std::expected<DownloadDir, Error> prepare(std::string_view user,
                                                    const hexNameSource& draw) = 0;
  /// Publishes every source the size check gave, in list order, never
  /// stopping at a bad one, and closes each (copyCTLFiles on a disk).
  virtual copyResult putFiles(std::span<sourceFile> sources) = 0;
  /// The archive of the published files (archiveDownload on a disk); digests,
  /// when given, receives each file's bytes as the archive's read passes over
  /// them. Its failure leaves no archive.
  virtual std::expected<publishedArchive, Error> putArchive(std::span<const CopiedFile> copied,
                                                            entryDigests* digests) = 0;
  /// The checksum file (writeDownloadSums on a disk): sets each file's and
  /// the archive's Sha256 and gives the file's name.
  virtual std::expected<std::string, Error> putSums(std::span<CopiedFile> copied,
                                                    publishedArchive* archive,
                                                    const entryDigests* digests) = 0;
  /// Writes the page as index.html.
  virtual Error putPage(std::string_view html) = 0;
  /// Takes back all that the pass published (the download directory with
  /// everything in it), for a pass that ends before its result screen;
  /// nothing where the target cannot.
  virtual Error discard() { return {}; }

  /// The download's address for the caller: publicURL on a disk.
  virtual std::string address(std::string_view site, std::string_view user) const = 0;
  /// The download directory as the sysop's log line names it.
  virtual std::string where() const = 0;
  /// The published tree, which the transfer log never writes into; "" when
  /// it is on no disk of this machine.
  virtual std::string webFiles() const = 0;
};

/// A target on a disk: webRoot/webfiles/<user>/<hex>/ through fs, on a drive
/// with 20 GB free.
std::unique_ptr<publishTarget> diskTarget(std::string webRoot, fileSystem& fs);

}  // namespace drovlin
