#include "target_store.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compose.h"
#include "config.h"
#include "content_type.h"
#include "files.h"
#include "sha256.h"
#include "store_archive.h"
#include "sums.h"
#include "web.h"
#include "zip.h"

namespace drovlin {

namespace {

constexpr int kNameDraws = 8;

// What one upload's read takes from the bytes on their way: the CRC-32 of
// the whole and of the first part, and the SHA-256 when asked for.
class uploadTap {
 public:
  explicit uploadTap(fileDigests digests) {
    if (digests == fileDigests::sha256) sha_.emplace();
  }

  void read(std::span<const char> bytes) {
    const std::int64_t head = std::clamp<std::int64_t>(store::kPartSizeFloor - seen_, 0,
                                                       static_cast<std::int64_t>(bytes.size()));
    if (head > 0) headCrc_ = crcOf(headCrc_, bytes.first(static_cast<std::size_t>(head)));
    crc_ = crcOf(crc_, bytes);
    if (sha_) sha_->update(bytes);
    seen_ += static_cast<std::int64_t>(bytes.size());
  }

  std::uint32_t crc() const { return crc_; }
  std::uint32_t headCrc() const { return headCrc_; }
  /// The SHA-256 in hex; "" when none was asked for or the library failed
  /// (the checksum file then fails).
  std::string sha256Hex() {
    if (!sha_) return "";
    auto hex = sha_->finishHex();
    return hex ? std::move(*hex) : "";
  }

 private:
  static std::uint32_t crcOf(std::uint32_t crc, std::span<const char> bytes) {
    return zipCRC32(bytes, crc);
  }

  std::uint32_t crc_ = 0;
  std::uint32_t headCrc_ = 0;
  std::int64_t seen_ = 0;
  std::optional<sha256> sha_;
};

class storeDir final : public publishTarget {
 public:
  storeDir(storeTargetSetup setup, fileSystem& fs)
      : setup_(std::move(setup)), fs_(fs), pacer_(setup_.Progress.Began) {
    if (!setup_.Progress.Now) setup_.Progress.Now = [] { return progressPacer::clock::now(); };
    if (!setup_.Now) setup_.Now = [] { return std::chrono::system_clock::now(); };
  }

  std::expected<DownloadDir, Error> prepare(std::string_view user,
                                            const hexNameSource& draw) override {
    auto opened = setup_.Open();
    if (!opened) return std::unexpected(opened.error());
    client_ = std::move(*opened);
    // The first request, the listing of the new directory's prefix, checks
    // the bucket and the keys too: a store that refuses them has nothing
    // published into it. (HeadBucket would need the right to list the whole
    // bucket, which a key confined to the prefix lacks.)
    const std::string userPrefix = setup_.Root.webfiles() + std::string(user) + "/";
    for (int attempt = 0; attempt < kNameDraws; ++attempt) {
      auto hex = draw();
      if (!hex) return std::unexpected(hex.error());
      const std::string prefix = userPrefix + *hex + "/";
      auto held = client_->listObjects(prefix);
      if (!held) return std::unexpected(held.error());
      if (!held->empty()) continue;
      hexName_ = std::move(*hex);
      prefix_ = prefix;
      return DownloadDir{hexName_, where()};
    }
    return std::unexpected(Error::msg("could not allocate a unique download directory"));
  }

  copyResult putFiles(std::span<sourceFile> sources) override {
    return publishEach(
        sources, [&](sourceFile& source, std::size_t index, nameMap& taken, std::int64_t before) {
          return uploadOne(source, index + 1, sources.size(), taken, before);
        });
  }

  // The archive, composed in the store from the objects uploaded (uploads_,
  // in the order of the copied files), named as on a disk, with its own
  // SHA-256 when the pass makes checksums (then digests is given).
  std::expected<publishedArchive, Error> putArchive(std::span<const CopiedFile> copied,
                                                    entryDigests* digests) override {
    const std::string name = archiveName(hexName_, copied);
    return uploadArchive(*client_, prefix_ + name, name, copied, uploads_, fs_, digests != nullptr);
  }

  std::expected<std::string, Error> putSums(std::span<CopiedFile> copied, publishedArchive* archive,
                                            const entryDigests*) override {
    if (sha256_.size() != copied.size())
      return std::unexpected(Error::msg("checksums: the uploads took no SHA-256"));
    for (std::size_t i = 0; i < copied.size(); ++i)
      if (sha256_[i].empty())
        return std::unexpected(Error::msg("checksums: no SHA-256 of " + copied[i].Name));
    if (archive && archive->Sha256.empty())
      return std::unexpected(Error::msg("checksums: no SHA-256 of " + archive->Name));
    sumsFile sums = downloadSums(copied, sha256_, archive, archive ? archive->Sha256 : "");
    if (Error err = client_->putObject(prefix_ + sums.Name, sums.Text, kSumsContentType))
      return std::unexpected(err);
    for (std::size_t i = 0; i < copied.size(); ++i) copied[i].Sha256 = sha256_[i];
    return std::move(sums.Name);
  }

  Error putPage(std::string_view html) override {
    return client_->putObject(prefix_ + std::string(indexPageName), html, kPageContentType);
  }

  std::string address(std::string_view site, std::string_view user) const override {
    return publicURL(site, user, hexName_) + std::string(indexPageName);
  }

  std::string where() const override {
    std::string_view dir = prefix_;
    if (dir.ends_with('/')) dir.remove_suffix(1);
    return "s3://" + setup_.Root.Bucket + "/" + std::string(dir);
  }

  std::string webFiles() const override { return ""; }

 private:
  // Uploads one source under its unique name; the 5 GB limit of the whole
  // download holds for the size the source has now (it may have grown since
  // the size check).
  std::expected<CopiedFile, Error> uploadOne(sourceFile& source, std::size_t n, std::size_t count,
                                             nameMap& taken, std::int64_t uploadedBefore) {
    auto ready = readySource(source, taken, fs_, nameBytes::utf8);
    if (!ready) return std::unexpected(ready.error());
    std::string name = std::move(*ready);
    auto info = source.File->stat();
    if (!info) return std::unexpected(info.error());
    const std::int64_t size = info->Size;
    if (size > std::max<std::int64_t>(kMaxDownloadBytes - uploadedBefore, 0))
      return std::unexpected(errDownloadTooLarge(uploadedBefore + size));

    uploadTap tap(setup_.Digests);
    showProgress(n, count, name, 0, size);
    const store::uploadWatch watch{
        [&tap](std::span<const char> bytes) { tap.read(bytes); },
        [&](std::int64_t stored) { showProgress(n, count, name, stored, size); }};
    const std::string key = prefix_ + name;
    if (Error err = client_->uploadFile(key, *source.File, size, contentTypeOf(name), &watch))
      return std::unexpected(err);

    uploads_.push_back({key, source.Path, size, modTimeOf(source.Path), tap.crc(), tap.headCrc()});
    if (setup_.Digests == fileDigests::sha256) sha256_.push_back(tap.sha256Hex());
    return CopiedFile{source.Path, std::move(name), size};
  }

  // The source's time as the archive of a disk takes it: a plain file's
  // own, else the time of its copy.
  std::chrono::system_clock::time_point modTimeOf(const std::string& path) {
    if (auto entry = fs_.statEntry(path); entry && entry->Kind == fileKind::file)
      return entry->ModTime;
    return setup_.Now();
  }

  void showProgress(std::size_t n, std::size_t count, std::string_view name, std::int64_t done,
                    std::int64_t size) {
    if (!setup_.Progress.Write) return;
    if (auto line = pacer_.update(setup_.Progress.Now(), n, count, name, done, size,
                                  setup_.Progress.Charset))
      setup_.Progress.Write(*line);
  }

  storeTargetSetup setup_;
  fileSystem& fs_;
  progressPacer pacer_;
  std::unique_ptr<store::Client> client_;
  std::string hexName_;
  std::string prefix_;  // "[PREFIX/]webfiles/<user>/<hex>/"
  std::vector<uploadedFile> uploads_;
  std::vector<std::string> sha256_;  // of each uploaded file, with -sha256
};

}  // namespace

std::unique_ptr<publishTarget> storeTarget(storeTargetSetup setup, fileSystem& fs) {
  return std::make_unique<storeDir>(std::move(setup), fs);
}

storeOpener configuredStore(std::string bucket, const environment& env, fileSystem& fs,
                            std::chrono::steady_clock::time_point deadline) {
  return [bucket = std::move(bucket), &env, &fs,
          deadline]() -> std::expected<std::unique_ptr<store::Client>, Error> {
    auto config = store::loadConfig(env, fs);
    if (!config) return std::unexpected(config.error());
    store::ClientOptions options;
    options.Time.Deadline = deadline;
    return store::Client::open(*config, bucket, std::move(options));
  };
}

}  // namespace drovlin
