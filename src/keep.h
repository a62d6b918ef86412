// The options that take a time: how long download directories stay online
// (-keep) and how long the door waits for the caller's key (-wait); the keep
// time in words and the expiry moment a caller is shown.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "error.h"

namespace drovlin {

/// The keep time without -keep: 24 hours.
inline constexpr std::chrono::minutes kDefaultKeep = std::chrono::hours(24);
/// The shortest and the longest keep time -keep takes.
inline constexpr std::chrono::minutes kShortestKeep{1};
inline constexpr std::chrono::minutes kLongestKeep = std::chrono::days(366);

/// A keep time written as whole days, hours and minutes, largest unit first,
/// each at most once: "90m", "36h", "7d", "1d12h", "2h30m". From 1 minute to
/// 366 days. Anything else: "option -keep takes a time such as 90m, 36h, 7d
/// or 1d12h, from 1 minute to 366 days, not <text quoted>".
std::expected<std::chrono::minutes, Error> parseKeep(std::string_view text);

/// The shortest and the longest wait -wait takes.
inline constexpr std::chrono::seconds kShortestWait{1};
inline constexpr std::chrono::seconds kLongestWait = std::chrono::hours(24);

/// A wait written as the keep time is, with seconds as a further unit:
/// "30s", "5m", "1h", "1m30s". From 1 second to 24 hours. Anything else:
/// "option -wait takes a time such as 30s, 5m, 1h or 1m30s, from 1 second to
/// 24 hours, not <text quoted>".
std::expected<std::chrono::seconds, Error> parseWait(std::string_view text);

/// The keep time as a caller reads it, in the largest unit that divides it,
/// days from two days on: "24 hours", "3 days", "90 minutes", "36 hours",
/// "1 hour".
std::string keepInWords(std::chrono::minutes keep);

/// A moment on the wall clock in UTC, to the minute (seconds dropped):
/// "2026-12-16 17:05 UTC".
std::string formatExpiry(std::chrono::system_clock::time_point t);

}  // namespace drovlin
