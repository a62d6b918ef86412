/*
 * Turns the texts of -keep and -wait into durations, and a keep time and an expiry moment into
 * text for the caller. Both parsers let parseUnits sum the text into seconds and then check their
 * own range, so malformed text and a time out of range give the same error. The formatters only
 * build strings and share no state with the parsers.
 */
#include "keep.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "text.h"

namespace drovlin {

namespace {

// Keeps only the last two digits, padded with a zero: 7 gives "07".
void appendTwoDigits(std::string& out, unsigned n) {
  out.push_back(static_cast<char>('0' + n / 10 % 10));
  out.push_back(static_cast<char>('0' + n % 10));
}

// A time as whole units, largest first, each at most once, in seconds; none
// for text that is not written so or uses a unit outside `units` (of "dhms").
std::optional<std::int64_t> parseUnits(std::string_view text, std::string_view units) {
  constexpr std::string_view kUnits = "dhms";
  // In the order of kUnits, as a letter's position there picks its factor here.
  constexpr std::int64_t kSecondsPer[] = {24 * 3600, 3600, 60, 1};
  // Larger than any time taken, small enough never to overflow.
  constexpr std::int64_t kCap = std::int64_t{1} << 40;
  std::int64_t total = 0;
  std::size_t nextUnit = 0;  // units must come largest first, each once
  std::string_view rest = text;
  if (rest.empty()) return std::nullopt;
  while (!rest.empty()) {
    std::int64_t n = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
      // Capped at every digit, so neither the next n * 10 nor n * 86400 below can overflow; an
      // endless row of digits ends as a huge time that the callers' ranges refuse.
      n = std::min(n * 10 + (rest[digits] - '0'), kCap);
      ++digits;
    }
    // Refuses a unit without a number ("h") and a number without a unit ("90").
    if (digits == 0 || digits == rest.size()) return std::nullopt;
    const std::size_t unit = kUnits.find(rest[digits]);
    // In "1d12h", d is unit 0 and sets nextUnit to 1, so h, unit 1, passes. "12h1d" and "1h1h"
    // fail, because h has already moved nextUnit to 2.
    if (unit == std::string_view::npos || unit < nextUnit ||
        units.find(rest[digits]) == std::string_view::npos)
      return std::nullopt;
    nextUnit = unit + 1;
    total = std::min(total + n * kSecondsPer[unit], kCap);
    rest.remove_prefix(digits + 1);
  }
  return total;
}

}  // namespace

std::expected<std::chrono::minutes, Error> parseKeep(std::string_view text) {
  const auto total = parseUnits(text, "dhm");
  if (!total || *total < std::chrono::seconds(kShortestKeep).count() ||
      *total > std::chrono::seconds(kLongestKeep).count())
    return std::unexpected(Error::msg(
        "option -keep takes a time such as 90m, 36h, 7d or 1d12h, from 1 minute to 366 days, "
        "not " +
        quotedForMessage(text)));
  // Without the unit s each total is a multiple of 60, so the cast loses nothing.
  return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds(*total));
}

std::expected<std::chrono::seconds, Error> parseWait(std::string_view text) {
  const auto total = parseUnits(text, "dhms");
  // "0s" parses as 0 and is refused here; "24h" is 86400, just within the range.
  if (!total || *total < kShortestWait.count() || *total > kLongestWait.count())
    return std::unexpected(
        Error::msg("option -wait takes a time such as 30s, 5m, 1h or 1m30s, from 1 second to 24 "
                   "hours, not " +
                   quotedForMessage(text)));
  return std::chrono::seconds(*total);
}

std::string keepInWords(std::chrono::minutes keep) {
  const std::int64_t m = keep.count();
  auto words = [](std::int64_t n, std::string_view unit) {
    std::string out;
    appendDecimal(out, static_cast<std::uint64_t>(n));
    out.append(" ").append(unit);
    if (n != 1) out.push_back('s');
    return out;
  };
  // A day reads as 24 hours, as the BBS says it.
  if (m >= 2 * 24 * 60 && m % (24 * 60) == 0) return words(m / (24 * 60), "day");
  // 1440 minutes is under two days and gives "24 hours"; 2160 is no whole number of days and gives
  // "36 hours".
  if (m > 0 && m % 60 == 0) return words(m / 60, "hour");
  return words(m, "minute");
}

std::string formatExpiry(std::chrono::system_clock::time_point t) {
  const auto minutes = std::chrono::floor<std::chrono::minutes>(t);
  const auto day = std::chrono::floor<std::chrono::days>(minutes);
  const std::chrono::year_month_day date{day};
  // The time since midnight UTC, from 0 to 1439 minutes.
  const std::chrono::hh_mm_ss time{minutes - day};
  std::string out;
  appendDecimal(out, static_cast<std::uint64_t>(static_cast<int>(date.year())));
  out.push_back('-');
  appendTwoDigits(out, static_cast<unsigned>(date.month()));
  out.push_back('-');
  appendTwoDigits(out, static_cast<unsigned>(date.day()));
  out.push_back(' ');
  appendTwoDigits(out, static_cast<unsigned>(time.hours().count()));
  out.push_back(':');
  appendTwoDigits(out, static_cast<unsigned>(time.minutes().count()));
  out.append(" UTC");
  return out;
}

}  // namespace drovlin
