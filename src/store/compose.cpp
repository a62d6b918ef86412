#include "compose.h"

#include <algorithm>

namespace drovlin::store {

std::int64_t composedPartFloor(std::int64_t total) {
  constexpr std::int64_t MiB = std::int64_t{1} << 20;
  std::int64_t floor = (total + kPartCountMax - 1) / kPartCountMax;
  floor = (floor + MiB - 1) / MiB * MiB;
  return std::max(floor, kPartSizeFloor);
}

std::int64_t copyPartMax(std::int64_t floor) {
  return std::min(std::max(std::int64_t{128} << 20, 2 * floor), kCopyPartMax);
}

namespace {

// The parts as they are planned: the bytes sent so far that wait for their
// part, and the parts done.
class planner {
 public:
  planner(std::int64_t floor, std::int64_t sendMax) : floor_(floor), sendMax_(sendMax) {}

  void add(const Piece& p) {
    std::int64_t done = 0;
    while (done < p.Length) {
      const std::int64_t left = p.Length - done;
      // Top the bytes waiting up to a whole part, then copy the rest.
      const std::int64_t topUp = pending_ > 0 ? std::max<std::int64_t>(floor_ - pending_, 0) : 0;
      if (p.Source && left - topUp >= floor_) {
        send(topUp);
        flush();
        copy(*p.Source, p.SourceOffset + done + topUp, left - topUp);
        return;
      }
      const std::int64_t take = std::min(left, sendMax_ - pending_);
      send(take);
      done += take;
      if (pending_ == sendMax_) flush();
    }
  }

  std::vector<ComposedPart> finish() {
    flush();
    return std::move(parts_);
  }

 private:
  void send(std::int64_t n) {
    pending_ += n;
    at_ += n;
  }

  void flush() {
    if (pending_ == 0) return;
    parts_.push_back({at_ - pending_, pending_, std::nullopt, 0});
    pending_ = 0;
  }

  // Whole parts of at most copyPartMax bytes, all nearly the same size.
  void copy(std::size_t source, std::int64_t from, std::int64_t length) {
    const std::int64_t most = copyPartMax(floor_);
    const std::int64_t count = (length + most - 1) / most;
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t n = length / count + (i < length % count ? 1 : 0);
      parts_.push_back({at_, n, source, from});
      at_ += n;
      from += n;
    }
  }

  std::int64_t floor_;
  std::int64_t sendMax_;
  std::int64_t at_ = 0;
  std::int64_t pending_ = 0;
  std::vector<ComposedPart> parts_;
};

}  // namespace

std::vector<ComposedPart> planParts(std::span<const Piece> pieces, std::int64_t floor,
                                    std::int64_t sendMax) {
  planner p(floor, std::max(floor, sendMax));
  for (const Piece& piece : pieces) p.add(piece);
  return p.finish();
}

}  // namespace drovlin::store
