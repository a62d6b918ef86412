// Planning the parts of a multipart upload that composes an object from
// bytes the door sends and byte ranges of objects already in the bucket
// (UploadPartCopy), so that what the store holds already need not cross the
// network again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace drovlin::store {

/// The store's limits on the parts of one upload.
inline constexpr std::int64_t kPartSizeFloor = std::int64_t{5} << 20;  // but the last part
inline constexpr std::int64_t kCopyPartMax = std::int64_t{5} << 30;
inline constexpr std::int64_t kPartCountMax = 10'000;

/// The largest part copied from an object: 128 MiB, so that a store that
/// answers a copy only once it is done answers well within the idle
/// time-out, or twice `floor` when that is more (each part then still
/// reaches the floor), never more than kCopyPartMax.
std::int64_t copyPartMax(std::int64_t floor);

/// A stretch of the object to compose, in order: bytes only the door has
/// (no Source), or bytes that object number Source in the bucket holds too,
/// from SourceOffset on.
struct Piece {
  std::int64_t Length = 0;
  std::optional<std::size_t> Source;
  std::int64_t SourceOffset = 0;
};

/// One part, in order: the composed object's bytes [Offset, Offset + Length),
/// sent by the door (no Source) or copied from object Source's bytes
/// [SourceOffset, SourceOffset + Length).
struct ComposedPart {
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
  std::optional<std::size_t> Source;
  std::int64_t SourceOffset = 0;

  friend bool operator==(const ComposedPart&, const ComposedPart&) = default;
};

/// The smallest size every part but the last may have, for an object of
/// `total` bytes: the store's floor, or more (whole MiB) when the object
/// would need more than kPartCountMax parts.
std::int64_t composedPartFloor(std::int64_t total);

/// The parts that compose the pieces: a stretch of a source is copied when
/// at least `floor` bytes of it are left after the bytes sent before it are
/// topped up to `floor` (from the start of that stretch, read by the door);
/// the rest is sent in parts of at most `sendMax` bytes. Every part but the
/// last has at least `floor` bytes, no copied part more than copyPartMax(floor),
/// and there are at most ceil(total / floor) parts. Needs floor <= sendMax.
std::vector<ComposedPart> planParts(std::span<const Piece> pieces, std::int64_t floor,
                                    std::int64_t sendMax);

}  // namespace drovlin::store
