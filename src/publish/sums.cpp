/*
 * Builds the checksum file of a download and writes it beside the files. writeDownloadSums gathers
 * a hex digest for each copied file, from entryDigests when it has one and otherwise through
 * fileSha256, then the archive's. downloadSums turns these into lines and a free name, and the
 * digests reach the caller's records only once the file is written and closed. entryDigests must
 * have been fed beforehand, one entry at a time, with finish after an entry's last update.
 */
#include "sums.h"

#include <memory>
#include <utility>

#include "files.h"
#include "paths.h"
#include "unicode.h"

namespace drovlin {

namespace {

// The read of a file for its digest, in pieces of this size.
constexpr std::size_t kSumsReadBuffer = 256 * 1024;

}  // namespace

std::string sumsLine(std::string_view hex, std::string_view name) {
  std::string line;
  // The 4 covers two blanks, the line feed and a possible leading backslash; escaped characters
  // may still make the string grow.
  line.reserve(hex.size() + name.size() + 4);
  if (name.find_first_of("\\\n\r") == std::string_view::npos) {
    line.append(hex).append("  ").append(name);
  } else {
    line.append("\\").append(hex).append("  ");
    for (char c : name) {
      switch (c) {
        case '\\':
          line += "\\\\";
          break;
        case '\n':
          line += "\\n";
          break;
        case '\r':
          line += "\\r";
          break;
        default:
          line += c;
      }
    }
  }
  line += '\n';
  return line;
}

std::expected<std::string, Error> fileSha256(std::string_view path, fileSystem& fs) {
  auto file = fs.openRead(path);
  if (!file) return std::unexpected(file.error());
  const std::unique_ptr<char[]> buf(new char[kSumsReadBuffer]);
  sha256 digest;
  for (;;) {
    auto n = (*file)->read(std::span<char>(buf.get(), kSumsReadBuffer));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    digest.update(std::span<const char>(buf.get(), *n));
  }
  auto hex = digest.finishHex();
  if (!hex) return std::unexpected(hex.error().wrap("read " + std::string(path)));
  return hex;
}

// Each slot starts as "", which stands for "no digest" until finish fills it.
entryDigests::entryDigests(std::size_t count) : done_(count) {}

void entryDigests::update(std::size_t index, std::span<const char> data) {
  if (index >= done_.size()) return;
  // One hash serves all entries, so a new index discards an unfinished one: update(0), update(1),
  // finish(1) leaves entry 0 at "".
  if (!running_ || runningIndex_ != index) {
    running_.emplace();
    runningIndex_ = index;
  }
  running_->update(data);
}

void entryDigests::finish(std::size_t index) {
  if (index >= done_.size()) return;
  // An empty entry gets no update before its end.
  if (!running_ || runningIndex_ != index) {
    running_.emplace();
    runningIndex_ = index;
  }
  auto hex = running_->finishHex();
  running_.reset();
  // A digest that failed is read again by the pass.
  if (hex) done_[index] = std::move(*hex);
}

const std::string& entryDigests::hex(std::size_t index) const {
  // Static, because the caller gets a reference that must outlive this call.
  static const std::string none;
  return index < done_.size() ? done_[index] : none;
}

sumsFile downloadSums(std::span<const CopiedFile> copied, std::span<const std::string> hexes,
                      const publishedArchive* archive, std::string_view archiveHex) {
  sumsFile sums;
  // Copied and archive names are entered in lower case, so names differing only in case share a
  // key.
  nameMap taken{{std::string(indexPageName), 1}};
  for (std::size_t i = 0; i < copied.size(); ++i) {
    taken[unicode::toLower(copied[i].Name)] = 1;
    // Unchecked: hexes needs at least as many elements as copied, in the same order.
    sums.Text += sumsLine(hexes[i], copied[i].Name);
  }
  if (archive) {
    taken[unicode::toLower(archive->Name)] = 1;
    sums.Text += sumsLine(archiveHex, archive->Name);
  }
  sums.Name = uniqueName(sumsFileName, taken);
  return sums;
}

std::expected<std::string, Error> writeDownloadSums(std::string_view dir,
                                                    std::span<CopiedFile> copied,
                                                    publishedArchive* archive,
                                                    const entryDigests* digests, fileSystem& fs) {
  std::vector<std::string> hexes;
  hexes.reserve(copied.size() + 1);
  for (std::size_t i = 0; i < copied.size(); ++i) {
    std::string hex = digests ? digests->hex(i) : std::string();
    // Position i must mean the same file in copied and in digests.
    if (hex.empty()) {
      auto read = fileSha256(paths::join({dir, copied[i].Name}), fs);
      if (!read) return std::unexpected(read.error());
      hex = std::move(*read);
    }
    hexes.push_back(std::move(hex));
  }
  if (archive) {
    auto read = fileSha256(paths::join({dir, archive->Name}), fs);
    if (!read) return std::unexpected(read.error());
    hexes.push_back(std::move(*read));
  }

  // The archive's digest was pushed last, so back() is it.
  sumsFile sums = downloadSums(copied, hexes, archive, archive ? hexes.back() : "");
  const std::string path = paths::join({dir, sums.Name});
  auto out = fs.createExclusive(path);
  if (!out) return std::unexpected(out.error());
  Error err = (*out)->writeAll(sums.Text);
  // Close runs even after a failed write, whose error then takes precedence.
  Error closeErr = (*out)->close();
  if (!err) err = std::move(closeErr);
  if (err) {
    // The failed write is the error to report; a file that cannot be
    // removed is incomplete, but expires with the directory.
    (void)fs.removeEntry(path);
    return std::unexpected(err);
  }
  // With two files and an archive, this moves elements 0 and 1, leaving element 2 for the archive.
  for (std::size_t i = 0; i < copied.size(); ++i) copied[i].Sha256 = std::move(hexes[i]);
  if (archive) archive->Sha256 = std::move(hexes.back());
  return std::move(sums.Name);
}

}  // namespace drovlin
