// A pass to an object store: the download directory is the key prefix
// "[PREFIX/]webfiles/<user>/<hex>/" of a bucket, each published file an
// object uploaded straight from its source, and the caller sees how the
// uploads go on a line under the prologue.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "client.h"
#include "context.h"
#include "progress.h"
#include "published.h"
#include "root.h"
#include "target.h"

namespace drovlin {

/// How a pass to a store tells the caller how its uploads go.
struct uploadProgress {
  /// Sends a line to the caller; when empty, nothing is shown.
  std::function<void(std::string_view line)> Write;
  screenCharset Charset = screenCharset::utf8;
  /// When the pass began: no line is shown before it has lasted a second.
  progressPacer::clock::time_point Began;
  /// The clock of the line's pace; the steady clock when empty.
  std::function<progressPacer::clock::time_point()> Now;
};

/// Whether a pass takes the SHA-256 of each file as it uploads it (-sha256).
enum class fileDigests { none, sha256 };

/// Opens the store's client: configuredStore, or a test's own.
using storeOpener = std::function<std::expected<std::unique_ptr<store::Client>, Error>()>;

/// What a pass to a store needs besides the file system.
struct storeTargetSetup {
  store::Root Root;
  /// Called once, by prepare.
  storeOpener Open;
  fileDigests Digests = fileDigests::none;
  uploadProgress Progress;
  /// The wall clock: the time an archive records for a file whose source is
  /// no plain file (a link), as the copy's own time on a disk.
  std::function<timePoint()> Now;
};

/// A target in an object store. prepare opens the client and draws a hex
/// name whose prefix holds no object yet (up to 8 draws); the first listing
/// checks the bucket and the keys before anything is published. Each
/// file is uploaded from its open source as the size check left it, with
/// the Content-Type of its name, in one read that also takes its CRC-32 (of
/// the whole and of its first part) and, when asked for, its SHA-256; a
/// failed upload leaves no object. The checksum file and the page are
/// PutObjects; the address ends in "index.html", since stores serve no index
/// document for a bare prefix.
std::unique_ptr<publishTarget> storeTarget(storeTargetSetup setup, fileSystem& fs);

/// The opener of the client of bucket with the configuration from env and
/// fs (loadConfig); no request waits past deadline, and none is sent after it.
storeOpener configuredStore(
    std::string bucket, const environment& env, fileSystem& fs,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

}  // namespace drovlin
