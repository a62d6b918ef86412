#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <vector>

#include "compose.h"

namespace drovlin::store {

void PrintTo(const ComposedPart& p, std::ostream* os) {
  *os << "[" << p.Offset << ", +" << p.Length << ")";
  if (p.Source) *os << " copied from " << *p.Source << " at " << p.SourceOffset;
}

namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;
constexpr std::int64_t GiB = std::int64_t{1} << 30;

// Pieces and parts, written short.
Piece own(std::int64_t length) { return {length, std::nullopt, 0}; }
Piece held(std::int64_t length, std::size_t source, std::int64_t from = 0) {
  return {length, source, from};
}
ComposedPart sent(std::int64_t offset, std::int64_t length) {
  return {offset, length, std::nullopt, 0};
}
ComposedPart copied(std::int64_t offset, std::int64_t length, std::size_t source,
                    std::int64_t from) {
  return {offset, length, source, from};
}

// count copied parts of the same length from offset on, as a stretch of
// count * length bytes is split.
std::vector<ComposedPart> copiedInParts(std::int64_t offset, std::int64_t length, int count,
                                        std::size_t source, std::int64_t from) {
  std::vector<ComposedPart> parts;
  for (int i = 0; i < count; ++i)
    parts.push_back(copied(offset + i * length, length, source, from + i * length));
  return parts;
}

std::vector<ComposedPart> joined(std::vector<std::vector<ComposedPart>> runs) {
  std::vector<ComposedPart> parts;
  for (auto& run : runs) parts.insert(parts.end(), run.begin(), run.end());
  return parts;
}

// What every plan must be: parts that cover the object in order; copies
// that take the same bytes from the same source as the pieces say; every
// part but the last at least `floor` bytes, sent ones at most `sendMax`,
// copied ones at most copyPartMax; no more parts than the floor
// allows. Gives the bytes sent.
std::int64_t checkPlan(const std::vector<Piece>& pieces, const std::vector<ComposedPart>& parts,
                       std::int64_t floor, std::int64_t sendMax) {
  std::int64_t total = 0;
  for (const Piece& p : pieces) total += p.Length;
  std::int64_t at = 0;
  std::int64_t sent = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const ComposedPart& part = parts[i];
    EXPECT_EQ(part.Offset, at) << "part " << i;
    EXPECT_GT(part.Length, 0) << "part " << i;
    if (i + 1 < parts.size()) {
      EXPECT_GE(part.Length, floor) << "part " << i;
    }
    at += part.Length;
    if (!part.Source) {
      EXPECT_LE(part.Length, sendMax) << "part " << i;
      sent += part.Length;
      continue;
    }
    EXPECT_LE(part.Length, copyPartMax(floor)) << "part " << i;
    // The piece that holds the copied stretch, whole.
    std::int64_t start = 0;
    bool found = false;
    for (const Piece& p : pieces) {
      if (part.Offset >= start && part.Offset + part.Length <= start + p.Length) {
        found =
            p.Source == part.Source && part.SourceOffset == p.SourceOffset + (part.Offset - start);
        break;
      }
      start += p.Length;
    }
    EXPECT_TRUE(found) << "part " << i << " copies other bytes than the object holds there";
  }
  EXPECT_EQ(at, total);
  EXPECT_LE(static_cast<std::int64_t>(parts.size()), (total + floor - 1) / floor);
  return sent;
}

TEST(ComposeParts, WhatTheStoreHoldsIsCopied) {
  const std::int64_t floor = 5 * MiB, sendMax = 8 * MiB;
  const struct {
    const char* what;
    std::vector<Piece> pieces;
    std::vector<ComposedPart> parts;
  } cases[] = {
      {"an archive of one file of 1 GiB: 5 MiB sent, the rest copied in 8 even parts that a "
       "store copies well within the idle time-out",
       {own(4096), held(GiB, 0), own(100)},
       joined({{sent(0, floor)},
               copiedInParts(floor, (GiB + 4096 - floor) / 8, 8, 0, floor - 4096),
               {sent(GiB + 4096, 100)}})},
      {"bytes of the door's own only, in parts of the largest size",
       {own(10 * MiB), own(7 * MiB)},
       {sent(0, sendMax), sent(sendMax, sendMax), sent(2 * sendMax, MiB)}},
      {"a source too short to copy after the top-up is sent",
       {own(MiB), held(8 * MiB, 0), own(10)},
       {sent(0, sendMax), sent(sendMax, MiB + 10)}},
      {"a source right at a part's start is copied whole",
       {held(6 * MiB, 0), held(6 * MiB, 1, 7)},
       {copied(0, 6 * MiB, 0, 0), copied(6 * MiB, 6 * MiB, 1, 7)}},
      {"12 GiB copied in parts of 128 MiB",
       {held(12 * GiB, 0)},
       copiedInParts(0, 128 * MiB, 96, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<ComposedPart> parts = planParts(c.pieces, floor, sendMax);
    EXPECT_EQ(parts, c.parts);
    checkPlan(c.pieces, parts, floor, sendMax);
  }
}

// Batches of every shape, from a fixed seed: many small files, files just
// over and under the sizes that decide, sources read from the middle.
TEST(ComposeParts, EveryPlanKeepsTheStoresRules) {
  std::mt19937_64 random(20261216);
  const std::int64_t sizes[] = {0,           1,        4096,         5 * MiB - 1, 5 * MiB,
                                5 * MiB + 1, 10 * MiB, 10 * MiB + 1, 64 * MiB,    6 * GiB};
  for (int round = 0; round < 500; ++round) {
    std::vector<Piece> pieces;
    const std::size_t count = 1 + random() % 12;
    for (std::size_t i = 0; i < count; ++i) {
      const std::int64_t length =
          sizes[random() % std::size(sizes)] + static_cast<std::int64_t>(random() % 3);
      pieces.push_back(random() % 2 ? held(length, i, static_cast<std::int64_t>(random() % 100))
                                    : own(length));
    }
    std::int64_t total = 0;
    for (const Piece& p : pieces) total += p.Length;
    const std::int64_t floor = composedPartFloor(total);
    const std::int64_t sendMax = floor + static_cast<std::int64_t>(random() % 4) * MiB;
    SCOPED_TRACE("round " + std::to_string(round));
    checkPlan(pieces, planParts(pieces, floor, sendMax), floor, sendMax);
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(ComposeParts, TheFloorKeepsAHugeObjectInTenThousandParts) {
  EXPECT_EQ(composedPartFloor(0), 5 * MiB);
  EXPECT_EQ(composedPartFloor(10'000 * 5 * MiB), 5 * MiB);
  EXPECT_EQ(composedPartFloor(10'000 * 5 * MiB + 1), 6 * MiB);
  // Tiny pieces between sources of the floor's size: still within the count.
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < 30'000; ++i) {
    pieces.push_back(own(1));
    pieces.push_back(held(6 * MiB, i));
  }
  std::int64_t total = 0;
  for (const Piece& p : pieces) total += p.Length;
  const std::int64_t floor = composedPartFloor(total);
  const auto parts = planParts(pieces, floor, floor);
  checkPlan(pieces, parts, floor, floor);
  EXPECT_LE(parts.size(), 10'000u);
}

}  // namespace
}  // namespace drovlin::store
