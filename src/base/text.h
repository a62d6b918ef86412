// Text helpers shared by the modules: lines of a file and byte counts for people.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drovlin {

/// The lines of text: CR LF, LF and a lone CR each end a line; the text after
/// the last line end is the last line (empty when the text ends with one).
/// The views point into text.
std::vector<std::string_view> splitLines(std::string_view text);

/// text without a UTF-8 byte-order mark at its very start (Notepad writes one).
std::string_view skipByteOrderMark(std::string_view text);

/// A byte count for people: "<n> bytes" below 1024 (negatives too), else one
/// decimal of KB, MB or GB (2^10, 2^20, 2^30), correctly rounded, ties to even.
std::string formatSize(std::int64_t n);

/// The bytes as lower-case hex digits, two per byte.
std::string hexDigits(std::span<const std::uint8_t> bytes);

/// v in decimal, appended to out.
void appendDecimal(std::string& out, std::uint64_t v);

}  // namespace drovlin
