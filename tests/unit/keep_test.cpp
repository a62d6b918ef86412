/*
 * Checks, table by table, how time texts such as 1d12h are parsed and how durations and expiry
 * moments are written out. The parsing tests run accepted texts against exact durations and pass
 * refused ones through one shared helper, which compares the whole error message. The expiry test
 * uses fixed start times, so no result depends on the clock of the machine.
 */
#include "keep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

namespace drovlin {
namespace {

using namespace std::chrono;

TEST(Keep, GoodTimes) {
  const struct {
    std::string text;
    // Hours and days convert to minutes without loss, so each row can use the unit that reads
    // best.
    minutes want;
  } rows[] = {
      {"90m", minutes(90)}, {"36h", hours(36)},      {"7d", days(7)},
      {"1d12h", hours(36)}, {"2h30m", minutes(150)}, {"1d1h1m", minutes(24 * 60 + 61)},
      {"1m", minutes(1)},   {"366d", days(366)},     {"365d23h60m", days(366)},
      {"0d1m", minutes(1)}, {"0001h", hours(1)},     {"8784h", days(366)},
  };
  // Parts add up and may exceed their usual range: 365d23h60m is 365 days plus 24 hours, exactly
  // the 366-day limit. Leading zeros and zero parts pass as long as the sum is at least a minute.
  for (const auto& r : rows) {
    auto got = parseKeep(r.text);
    ASSERT_TRUE(got) << r.text << ": " << got.error().text();
    EXPECT_EQ(*got, r.want) << r.text;
  }
}

// A refusal ends with the text quoted, control characters as '?'.
template <typename Parse>
void expectRefused(Parse parse, std::string_view text, const std::string& message) {
  auto got = parse(text);
  // A failed ASSERT returns from this helper only, so the caller's loop still tries the remaining
  // texts.
  ASSERT_FALSE(got) << std::string(text);
  std::string shown;
  // Without the cast, a byte from 0x80 up would be negative where char is signed and would turn
  // into '?' as well.
  for (char c : text) shown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  EXPECT_EQ(got.error().text(), message + "\"" + shown + "\"");
}

TEST(Keep, BadTimesAreRefusedWithTheWayToWriteThem) {
  // Among these are sums just past the limit (366d1m, 8785h), a number too large for 64 bits,
  // units out of order (1h1d) and a repeated unit (1h1h).
  for (const std::string_view text : {"",     "24",       "h",
                                      "0m",   "0d0h0m",   "366d1m",
                                      "367d", "8785h",    "99999999999999999999d",
                                      "1h1d", "1h1h",     "1m1h",
                                      "1.5h", "-1h",      "+1h",
                                      " 1h",  "1h ",      "1H",
                                      "1w",   "24 hours", "1d 12h",
                                      "1dh",  "1h\n"}) {
    expectRefused(parseKeep, text,
                  "option -keep takes a time such as 90m, 36h, 7d or 1d12h, from 1 minute to 366 "
                  "days, not ");
  }
}

TEST(Keep, WaitTakesSecondsToo) {
  const std::pair<std::string, seconds> rows[] = {
      {"2s", seconds(2)},   {"1s", seconds(1)},        {"90s", seconds(90)},
      {"5m", minutes(5)},   {"1m30s", seconds(90)},    {"1h", hours(1)},
      {"24h", hours(24)},   {"23h59m60s", hours(24)},  {"1d", hours(24)},
      {"0h1s", seconds(1)}, {"1h0m1s", seconds(3601)},
  };
  for (const auto& [text, want] : rows) {
    auto got = parseWait(text);
    ASSERT_TRUE(got) << text << ": " << got.error().text();
    EXPECT_EQ(*got, want) << text;
  }
  for (const std::string_view text :
       {"", "0s", "30", "s", "24h1s", "2d", "1s1m", "1.5s", "30S", "-1s", "1m 30s", "1s\t"}) {
    expectRefused(parseWait, text,
                  "option -wait takes a time such as 30s, 5m, 1h or 1m30s, from 1 second to 24 "
                  "hours, not ");
  }
  // -keep takes no seconds.
  EXPECT_FALSE(parseKeep("60s"));
  // An hour and a half is within range for -keep, so it is the unit s that gets this refused.
  EXPECT_FALSE(parseKeep("1h30s"));
}

// The largest unit that divides the time evenly is used, so 36 hours stay hours and 61 minutes
// stay minutes. Exactly 24 hours is the exception: days begin at 48 hours.
TEST(Keep, InWords) {
  const struct {
    minutes keep;
    const char* want;
  } rows[] = {
      {hours(24), "24 hours"},     {days(3), "3 days"},     {minutes(90), "90 minutes"},
      {hours(36), "36 hours"},     {hours(1), "1 hour"},    {minutes(1), "1 minute"},
      {minutes(61), "61 minutes"}, {days(366), "366 days"}, {hours(72), "3 days"},
      {hours(48), "2 days"},
  };
  for (const auto& r : rows) EXPECT_EQ(keepInWords(r.keep), r.want) << r.keep.count();
}

// The expiry at fixed moments: to the minute, seconds dropped, across the end
// of a month, of a (leap) February and of a year.
TEST(Keep, ExpiryAtAFixedClock) {
  using sys = sys_days;
  const struct {
    system_clock::time_point start;
    minutes keep;
    const char* want;
  } rows[] = {
      {sys{2026y / 12 / 15} + 17h + 5min + 59s, hours(24), "2026-12-16 17:05 UTC"},
      {sys{2026y / 12 / 31} + 23h + 30min, hours(1), "2027-01-01 00:30 UTC"},
      {sys{2026y / 1 / 31} + 12h, days(1), "2026-02-01 12:00 UTC"},
      {sys{2028y / 2 / 28} + 23h + 59min, minutes(1), "2028-02-29 00:00 UTC"},
      {sys{2027y / 2 / 28} + 23h + 59min, minutes(1), "2027-03-01 00:00 UTC"},
      {sys{2026y / 3 / 1} + 0h, days(366), "2027-03-02 00:00 UTC"},
      {sys{1999y / 12 / 31} + 9h + 9min + 1s, minutes(0), "1999-12-31 09:09 UTC"},
  };
  // 17:05:59 plus 24 hours gives 17:05, not 17:06.
  for (const auto& r : rows) EXPECT_EQ(formatExpiry(r.start + r.keep), r.want);
}

}  // namespace
}  // namespace drovlin
