/*
 * Locates the DOOR32.SYS drop file and turns its first eleven lines into a DropFile. findDoor32
 * yields a path, readDoor32 loads the bytes and parseDoor32 does the rest without touching the
 * file system. scanNumber reads the digits of every numeric field; on top of it the strict parsers
 * report an error for comm type and handle, while lenientInt32 puts a usable value in place of a
 * bad one in the other numeric fields.
 */
#include "door32.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "fs.h"
#include "text.h"
#include "unicode.h"

namespace drovlin {

namespace {

struct parsedNumber {
  // Kept apart from the magnitude so that the same scan serves signed 32-bit and unsigned 64-bit
  // fields.
  bool negative = false;
  std::uint64_t magnitude = 0;
  // Set when the digits exceed 64 bits; magnitude then holds only the leading digits and must not
  // be used.
  bool overflow = false;
};

// Digits with an optional sign; nullopt when the text is not such a number.
std::optional<parsedNumber> scanNumber(std::string_view s, bool allowSign) {
  parsedNumber n;
  if (allowSign && !s.empty() && (s[0] == '+' || s[0] == '-')) {
    n.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, as unsigned arithmetic would wrap silently: 1844674407370955161
    // can still take a 5, which gives the 64-bit maximum, but not a 6. The scan goes on after an
    // overflow, so a later character that is no digit still makes the text no number.
    if (n.magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) n.overflow = true;
    if (!n.overflow) n.magnitude = n.magnitude * 10 + d;
  }
  return n;
}

std::string quotedText(std::string_view s) { return "\"" + std::string(s) + "\""; }

Error notANumber(std::string_view s, std::string_view expected) {
  // An empty line gets its own wording, since a pair of quotes with nothing between them would
  // tell the reader little.
  if (s.empty()) return Error::msg("the line is empty, expected " + std::string(expected));
  return Error::msg(quotedText(s) + " is not " + std::string(expected));
}

std::expected<std::int32_t, Error> parseInt32(std::string_view s) {
  std::optional<parsedNumber> n = scanNumber(s, true);
  if (!n) return std::unexpected(notANumber(s, "a whole number"));
  // The negative side reaches one further, to -2147483648.
  const std::uint64_t limit = n->negative ? 2147483648u : 2147483647u;
  if (n->overflow || n->magnitude > limit)
    return std::unexpected(
        Error::msg(quotedText(s) + " is out of range (-2147483648 to 2147483647)"));
  // Widened to 64 bits first, because 2147483648 does not fit in 32 signed bits before it is
  // negated.
  auto m = static_cast<std::int64_t>(n->magnitude);
  return static_cast<std::int32_t>(n->negative ? -m : m);
}

// A signed number, read leniently: 0 for text that is no number, the nearest
// 32-bit bound for one out of range.
std::int32_t lenientInt32(std::string_view s) {
  std::optional<parsedNumber> n = scanNumber(s, true);
  if (!n) return 0;
  // "70000000000" gives 2147483647 here, whereas "38400 baud" has already returned 0 as no number.
  if (n->overflow || n->magnitude > (n->negative ? 2147483648u : 2147483647u))
    return n->negative ? std::numeric_limits<std::int32_t>::min()
                       : std::numeric_limits<std::int32_t>::max();
  auto m = static_cast<std::int64_t>(n->magnitude);
  return static_cast<std::int32_t>(n->negative ? -m : m);
}

std::expected<std::uint64_t, Error> parseUint64(std::string_view s) {
  // No sign is accepted, so "-1" is an error and does not wrap to a huge handle.
  std::optional<parsedNumber> n = scanNumber(s, false);
  if (!n) return std::unexpected(notANumber(s, "a number of digits 0-9 only"));
  if (n->overflow)
    return std::unexpected(
        Error::msg(quotedText(s) + " is too large (at most 18446744073709551615)"));
  return n->magnitude;
}

// The lines of the drop file, each without trailing blanks and tabs.
std::vector<std::string_view> dropLines(std::string_view bytes) {
  // The views point into bytes, which must outlive them. Trimming lets a line of blanks alone
  // count as empty when parseDoor32 drops the end of the file.
  std::vector<std::string_view> lines = splitLines(bytes);
  for (std::string_view& line : lines) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  }
  return lines;
}

}  // namespace

std::expected<std::string, Error> findDoor32(std::string_view option, fileSystem& fs) {
  std::vector<std::string_view> candidates;
  if (!option.empty()) candidates.push_back(option);
  for (std::string_view name : {"DOOR32.SYS", "door32.sys", "Door32.sys", "door32.SYS"})
    candidates.push_back(name);
  for (std::string_view c : candidates)
    if (fs.pathKind(c, followLinks::yes) == fileKind::file) return std::string(c);
  return std::unexpected(Error::msg("DOOR32.SYS not found"));
}

std::expected<DropFile, Error> readDoor32(std::string_view path, fileSystem& fs) {
  auto bytes = fs.readFile(path);
  if (!bytes) return std::unexpected(bytes.error());
  return parseDoor32(path, *bytes);
}

std::expected<DropFile, Error> parseDoor32(std::string_view path, std::string_view bytes) {
  std::vector<std::string_view> lines = dropLines(skipByteOrderMark(bytes));
  // Empty lines at the end are not counted, but those in between are, so each field keeps its line
  // number.
  size_t count = lines.size();
  while (count > 0 && lines[count - 1].empty()) --count;
  const std::string p(path);
  if (count < 11)
    return std::unexpected(Error::msg(p + ": expected 11 lines, got " + std::to_string(count)));

  std::vector<std::string> f;
  // Copies each field and also removes leading white space; the count check above makes the eleven
  // indexes valid.
  for (size_t i = 0; i < 11; ++i) f.push_back(unicode::trimWhiteSpace(lines[i]));

  DropFile d;
  auto comm = parseInt32(f[0]);
  if (!comm) return std::unexpected(comm.error().wrap(p + ": comm type"));
  d.CommType = *comm;
  auto handle = parseUint64(f[1]);
  if (!handle) return std::unexpected(handle.error().wrap(p + ": socket handle"));
  d.Handle = static_cast<std::uintptr_t>(*handle);
  d.Baud = lenientInt32(f[2]);
  d.BBSID = f[3];
  d.UserRec = lenientInt32(f[4]);
  d.RealName = f[5];
  d.HandleName = f[6];
  d.Security = lenientInt32(f[7]);
  // Capped where a count of nanoseconds would overflow (about 292 years).
  constexpr std::int32_t kMaxMinutes = 153722867;
  // 153722867 minutes are 9223372020000000000 ns, just below the signed 64-bit limit, and one
  // minute more would pass it. Negative values and text that is no number end up as 0.
  std::int32_t minutes = std::clamp(lenientInt32(f[8]), 0, kMaxMinutes);
  d.TimeLeft = std::chrono::minutes(minutes);
  d.Emulation = lenientInt32(f[9]);
  d.Node = lenientInt32(f[10]);
  d.Path = p;
  return d;
}

}  // namespace drovlin
