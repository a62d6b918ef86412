// QR codes of a byte string: the smallest version that holds the bytes at
// error-correction level L, raised to level M when M fits the same version,
// as a matrix of modules without a quiet zone.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace drovlin {

/// One encoded symbol: `Size` = 17 + 4 * `Version` modules a side, row by row.
struct qrCode {
  int Version = 0;   // 1 to 40
  char Level = 'L';  // 'L' or 'M'
  int Mask = 0;      // 0 to 7
  int Size = 0;
  std::vector<bool> Dark;  // Size * Size modules, Dark[y * Size + x]

  /// Whether the module in column x, row y (both from 0, top left) is dark.
  bool at(int x, int y) const {
    return Dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(Size) +
                static_cast<std::size_t>(x)];
  }
};

/// Encodes `data` in byte mode. Level M comes only with versions 1 to 5 (up
/// to 84 bytes): from version 6 on a smaller version holds at level L what
/// M holds. Fails when `data` does not fit version 40 at level L (2,953 bytes).
[[nodiscard]] std::expected<qrCode, Error> encodeQr(std::string_view data);

/// The light modules drawn around a code on the screen. zbarimg reads the
/// drawn code with one (bench/README.md); two leave a module to spare.
inline constexpr int kQrQuietZone = 2;

/// The code as a terminal shows it, in UTF-8: two module rows to a line, the
/// upper one in the top half of each character cell, the quiet zone around
/// (one light row more at the bottom, as a symbol's side is odd). Light
/// modules are bright white blocks (U+2588, U+2580, U+2584), dark ones black
/// background, so the code reads on any palette. Each line sets its colours
/// first and ends with a reset; no indent, no line end.
/// (size + 2 * kQrQuietZone + 1) / 2 lines of size + 2 * kQrQuietZone columns.
[[nodiscard]] std::vector<std::string> qrLines(const qrCode& code);

/// The most bytes a symbol of `version` (1 to 40) holds at `level` ('L' or
/// 'M') in byte mode.
[[nodiscard]] int qrByteCapacity(int version, char level);

/// The 15 format bits of a level and mask, after their XOR mask, most
/// significant bit first (what the symbol carries beside its finders).
[[nodiscard]] std::uint32_t qrFormatBits(char level, int mask);

/// The 18 version bits of versions 7 to 40, most significant bit first.
[[nodiscard]] std::uint32_t qrVersionBits(int version);

}  // namespace drovlin
