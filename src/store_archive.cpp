#include "store_archive.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "compose.h"
#include "content_type.h"
#include "files.h"
#include "fstime.h"
#include "sha256.h"
#include "zip.h"

namespace drovlin {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

Error errChanged(std::string_view source) {
  return Error::msg("the file changed since its upload").wrap("read " + std::string(source));
}

// One source read again: its bytes taken in order from its start through a
// running CRC-32, which is checked against the upload's where the head ends
// and where the file ends.
class sourceReader {
 public:
  sourceReader(const uploadedFile& f, fileSystem& fs)
      : f_(f), fs_(fs), head_(std::min(f.Size, store::kPartSizeFloor)) {}

  // Bytes [offset, offset + dst.size()) of the file, inside its size.
  Error read(std::int64_t offset, std::span<char> dst) {
    if (offset < at_) {
      at_ = 0;
      crc_ = 0;
    }
    if (Error err = skipTo(offset)) return err;
    return take(dst);
  }

  // Reads on to the next check, so that every byte taken has been checked:
  // to the head's end, or from there to the file's end.
  Error settle() {
    if (at_ == 0 || at_ == f_.Size) return {};
    return skipTo(at_ <= head_ ? head_ : f_.Size);
  }

 private:
  Error skipTo(std::int64_t offset) {
    if (at_ >= offset) return {};
    scratch_.resize(static_cast<std::size_t>(std::min<std::int64_t>(kChunk, offset - at_)));
    while (at_ < offset) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(scratch_.size()), offset - at_));
      if (Error err = take(std::span(scratch_.data(), n))) return err;
    }
    return {};
  }

  // The next dst.size() bytes, checked at the head's end and the file's end.
  Error take(std::span<char> dst) {
    if (!file_) {
      auto opened = timedOpen(f_.Source, fs_);
      if (!opened) return opened.error();
      file_ = std::move(*opened);
    }
    while (!dst.empty()) {
      const std::int64_t stop = at_ < head_ ? head_ : f_.Size;
      const auto want =
          static_cast<std::size_t>(std::min<std::int64_t>(stop - at_, std::ssize(dst)));
      auto n = file_->readAt(at_, dst.first(want));
      if (!n) return n.error();
      if (*n == 0) return Error::msg("shorter than it was").wrap("read " + f_.Source);
      crc_ = zipCRC32(dst.first(*n), crc_);
      at_ += static_cast<std::int64_t>(*n);
      dst = dst.subspan(*n);
      if (at_ == head_ && at_ < f_.Size && crc_ != f_.HeadCrc) return errChanged(f_.Source);
      if (at_ == f_.Size && crc_ != f_.Crc) return errChanged(f_.Source);
    }
    return {};
  }

  const uploadedFile& f_;
  fileSystem& fs_;
  const std::int64_t head_;
  std::unique_ptr<inputFile> file_;
  std::int64_t at_ = 0;
  std::uint32_t crc_ = 0;
  std::vector<char> scratch_;
};

// Whether a store that refused a copy would take the same bytes sent: it
// cannot copy (501, 405), may not read the source (403), or does not find or
// take it (another 4xx).
bool copyRefused(const store::Refusal& r) {
  return (r.Status >= 400 && r.Status < 500) || r.Status == 501;
}

// The archive's bytes in order, from the layout, the sources and the tail,
// and the parts that compose it in the store.
class composer {
 public:
  composer(store::Client& client, std::string_view key, std::string_view name,
           std::span<const uploadedFile> files, fileSystem& fs, archiveLayout layout,
           bool wantSha256)
      : client_(client),
        key_(key),
        contentType_(contentTypeOf(name)),
        files_(files),
        fs_(fs),
        layout_(std::move(layout)) {
    std::vector<std::uint32_t> crcs;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      crcs.push_back(files_[i].Crc);
      dataOffsets_.push_back(layout_.dataOffset(i));
    }
    tail_ = layout_.tail(crcs);
    if (wantSha256) hash_.emplace();
    floor_ = store::composedPartFloor(layout_.size());
    // Twice the floor at least, so that a refused copy splits into parts
    // that each reach the floor.
    sendMax_ = std::max(store::partSize(layout_.size()), 2 * floor_);
  }

  std::expected<publishedArchive, Error> run() {
    std::vector<store::Piece> pieces;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      pieces.push_back({dataOffsets_[i] - layout_.headerOffset(i), std::nullopt, 0});
      pieces.push_back({files_[i].Size, i, 0});
    }
    pieces.push_back({std::ssize(tail_), std::nullopt, 0});
    const std::vector<store::ComposedPart> parts = store::planParts(pieces, floor_, sendMax_);
    Error err = parts.size() == 1 ? putWhole() : putParts(parts);
    if (err) return std::unexpected(err);
    publishedArchive out{"", layout_.size(), ""};
    if (hash_) {
      auto hex = hash_->finishHex();
      if (!hex) return std::unexpected(hex.error());
      out.Sha256 = std::move(*hex);
    }
    return out;
  }

 private:
  // An archive of one part: one PutObject, once every source read is checked.
  Error putWhole() {
    if (Error err = fill(0, layout_.size())) return err;
    if (Error err = settle()) return err;
    return client_.putObject(key_, buffer_, contentType_);
  }

  Error putParts(const std::vector<store::ComposedPart>& parts) {
    auto id = client_.createMultipartUpload(key_, contentType_);
    if (!id) return id.error();
    std::vector<std::string> etags;
    Error err;
    for (const store::ComposedPart& p : parts) {
      err = p.Source ? copyPart(*id, p, etags) : sendPart(*id, p.Offset, p.Length, etags);
      if (err) break;
    }
    if (!err) err = settle();
    if (err) return client_.abortAfter(err, key_, *id);
    // An object of the archive's size joined otherwise than from these parts
    // is taken as the archive: its content is not read back.
    return client_.finishMultipartUpload(key_, *id, etags, layout_.size(),
                                         [](std::string_view) { return true; });
  }

  Error sendPart(std::string_view id, std::int64_t offset, std::int64_t length,
                 std::vector<std::string>& etags) {
    if (Error err = fill(offset, length)) return err;
    auto etag = client_.uploadPart(key_, id, static_cast<int>(etags.size()) + 1, buffer_);
    if (!etag) return etag.error();
    etags.push_back(std::move(*etag));
    return {};
  }

  // A part copied from a file's object; when the store refuses the copy, the
  // same bytes read from the source, sent in parts that each reach the floor.
  Error copyPart(std::string_view id, const store::ComposedPart& p,
                 std::vector<std::string>& etags) {
    const uploadedFile& f = files_[*p.Source];
    store::Refusal refused;
    auto etag = client_.uploadPartCopy(key_, id, static_cast<int>(etags.size()) + 1, f.Key,
                                       p.SourceOffset, p.SourceOffset + p.Length - 1, &refused);
    if (etag) {
      etags.push_back(std::move(*etag));
      // The hash needs these bytes too, in their place.
      for (std::int64_t at = p.Offset; hash_ && at < p.Offset + p.Length;) {
        const std::int64_t n = std::min<std::int64_t>(kChunk, p.Offset + p.Length - at);
        if (Error err = fill(at, n)) return err;
        at += n;
      }
      return {};
    }
    if (!copyRefused(refused)) return etag.error();
    const std::int64_t count = (p.Length + sendMax_ - 1) / sendMax_;
    std::int64_t at = p.Offset;
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t n = p.Length / count + (i < p.Length % count ? 1 : 0);
      if (Error err = sendPart(id, at, n, etags)) return err;
      at += n;
    }
    return {};
  }

  // The archive's bytes [offset, offset + length) into the buffer, hashed
  // when the SHA-256 is wanted.
  Error fill(std::int64_t offset, std::int64_t length) {
    buffer_.resize(static_cast<std::size_t>(length));
    std::span<char> dst(buffer_);
    while (!dst.empty()) {
      const std::size_t n = std::min(dst.size(), static_cast<std::size_t>(bytesAt(offset)));
      if (Error err = copyOut(offset, dst.first(n))) return err;
      offset += static_cast<std::int64_t>(n);
      dst = dst.subspan(n);
    }
    if (hash_) hash_->update(buffer_);
    return {};
  }

  // How many bytes of one kind (a header, a file's data, the tail) follow
  // offset.
  std::int64_t bytesAt(std::int64_t offset) const {
    if (offset >= layout_.tailOffset()) return layout_.size() - offset;
    const std::size_t i = entryAt(offset);
    if (offset < dataOffsets_[i]) return dataOffsets_[i] - offset;
    return dataOffsets_[i] + files_[i].Size - offset;
  }

  // dst from offset on, all of one kind.
  Error copyOut(std::int64_t offset, std::span<char> dst) {
    if (offset >= layout_.tailOffset()) {
      std::copy_n(tail_.begin() + (offset - layout_.tailOffset()), dst.size(), dst.begin());
      return {};
    }
    const std::size_t i = entryAt(offset);
    if (offset >= dataOffsets_[i]) {
      auto r = reader(i);
      if (!r) return r.error();
      return (*r)->read(offset - dataOffsets_[i], dst);
    }
    if (headerIndex_ != i) {
      header_ = layout_.header(i, files_[i].Crc);
      headerIndex_ = i;
    }
    std::copy_n(header_.begin() + (offset - layout_.headerOffset(i)), dst.size(), dst.begin());
    return {};
  }

  // The entry whose header or data holds offset (before the tail).
  std::size_t entryAt(std::int64_t offset) const {
    std::size_t lo = 0, hi = files_.size();
    while (hi - lo > 1) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (layout_.headerOffset(mid) <= offset) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  // The reader of source i; the one before it is settled first. Sources are
  // read in the archive's order, so each is opened once.
  std::expected<sourceReader*, Error> reader(std::size_t i) {
    if (reader_ && readerIndex_ == i) return &*reader_;
    if (Error err = settle()) return std::unexpected(err);
    reader_.emplace(files_[i], fs_);
    readerIndex_ = i;
    return &*reader_;
  }

  Error settle() {
    if (!reader_) return {};
    Error err = reader_->settle();
    reader_.reset();
    return err;
  }

  store::Client& client_;
  std::string key_;
  std::string contentType_;
  std::span<const uploadedFile> files_;
  fileSystem& fs_;
  archiveLayout layout_;
  std::vector<std::int64_t> dataOffsets_;
  std::string tail_;
  std::optional<sha256> hash_;
  std::int64_t floor_ = 0;
  std::int64_t sendMax_ = 0;
  std::vector<char> buffer_;
  std::size_t headerIndex_ = static_cast<std::size_t>(-1);
  std::string header_;
  std::optional<sourceReader> reader_;
  std::size_t readerIndex_ = 0;
};

}  // namespace

std::expected<publishedArchive, Error> uploadArchive(store::Client& client, std::string_view key,
                                                     std::string_view name,
                                                     std::span<const CopiedFile> copied,
                                                     std::span<const uploadedFile> files,
                                                     fileSystem& fs, bool wantSha256) {
  if (copied.size() != files.size())
    return std::unexpected(Error::msg("the uploaded files are not the published ones")
                               .wrap("archive " + std::string(name)));
  const std::vector<std::string> names = archiveEntryNames(copied);
  std::vector<plannedEntry> planned;
  planned.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    planned.push_back({names[i], files[i].Size, files[i].ModTime});
  auto layout = archiveLayout::of(planned);
  if (!layout) return std::unexpected(layout.error());
  auto made = composer(client, key, name, files, fs, std::move(*layout), wantSha256).run();
  if (made) made->Name = std::string(name);
  return made;
}

}  // namespace drovlin
