/*
 * Publishes a download to a directory on disk by handing each step of a pass to the function that
 * does the work. A successful prepare has to come first, because it stores the new directory in
 * dir_, and the later steps take their path and hex name from there. The file system is held by
 * reference, so it must outlive the target.
 */
#include "paths.h"
#include "target.h"
#include "web.h"
#include "zip.h"

namespace drovlin {

namespace {

class disk final : public publishTarget {
 public:
  disk(std::string webRoot, fileSystem& fs) : webRoot_(std::move(webRoot)), fs_(fs) {}

  std::expected<DownloadDir, Error> prepare(std::string_view user,
                                            const hexNameSource& draw) override {
    auto dl = makeDownloadDir(webRoot_, user, fs_, draw);
    if (!dl) return dl;
    if (Error e = checkDestFree(dl->Path, fs_)) {
      // The free space is the error to show; a directory that stays behind
      // is empty and expires with the others.
      (void)fs_.removeEmptyDir(dl->Path);
      return std::unexpected(e);
    }
    // Stored after the free-space check has passed. When prepare fails, dir_ does not name the new
    // directory, so neither the put steps nor discard may follow.
    dir_ = *dl;
    return dl;
  }

  copyResult putFiles(std::span<sourceFile> sources) override {
    return copyCTLFiles(sources, dir_.Path, fs_);
  }

  std::expected<publishedArchive, Error> putArchive(std::span<const CopiedFile> copied,
                                                    entryDigests* digests) override {
    return archiveDownload(dir_.Path, dir_.HexName, copied, fs_, digests);
  }

  std::expected<std::string, Error> putSums(std::span<CopiedFile> copied, publishedArchive* archive,
                                            const entryDigests* digests) override {
    return writeDownloadSums(dir_.Path, copied, archive, digests, fs_);
  }

  Error putPage(std::string_view html) override { return writeIndexPage(dir_.Path, html, fs_); }

  Error discard() override { return fs_.removeDirTree(dir_.Path); }

  std::string address(std::string_view site, std::string_view user) const override {
    return publicURL(site, user, dir_.HexName);
  }

  std::string where() const override { return dir_.Path; }

  // Built from webRoot_ alone, so unlike where and address it does not depend on prepare.
  std::string webFiles() const override {
    return paths::join({paths::clean(webRoot_), "webfiles"});
  }

 private:
  std::string webRoot_;
  fileSystem& fs_;
  DownloadDir dir_;
};

}  // namespace

std::unique_ptr<publishTarget> diskTarget(std::string webRoot, fileSystem& fs) {
  return std::make_unique<disk>(std::move(webRoot), fs);
}

}  // namespace drovlin
