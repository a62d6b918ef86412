#include "progress.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "screen.h"

namespace drovlin {
namespace {

// The line as the caller reads it: without its escape sequences and the
// carriage return in front.
std::string visible(const std::string& line) {
  return std::regex_replace(line, std::regex("\r|\x1b\\[[0-9;]*[A-Za-z]"), "");
}

TEST(ProgressLine, InPlaceInTheProloguesColours) {
  EXPECT_EQ(progressLine(2, 5, "big.bin", 45),
            "\r\x1b[1;37m  Uploading 2 of 5: big.bin  45%\x1b[K\x1b[0m");
  EXPECT_EQ(visible(progressLine(5, 5, "a\x1b[2Jb", 130)), "  Uploading 5 of 5: a?[2Jb  100%");
}

TEST(ProgressLine, NamesAreCutToSeventyNineColumns) {
  std::string wide = "x";  // then 60 CJK characters of two columns each
  for (int i = 0; i < 60; ++i) wide += "\xe6\xbc\xa2";
  const struct {
    const char* what;
    std::string name;
    screenCharset charset;
    std::size_t columns;
  } cases[] = {
      {"ASCII", std::string(100, 'x'), screenCharset::utf8, 79},
      // The wide character that would pass column 79 is left out whole.
      {"wide characters", wide, screenCharset::utf8, 78},
      {"code page 437", std::string(100, 'x'), screenCharset::cp437, 79},
      {"a short name", "short.txt", screenCharset::utf8, 36},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shown = visible(progressLine(12, 345, c.name, 7, c.charset));
    EXPECT_EQ(screenColumns(shown, c.charset), c.columns) << shown;
    EXPECT_TRUE(shown.starts_with("  Uploading 12 of 345: ")) << shown;
    EXPECT_TRUE(shown.ends_with("  7%")) << shown;
  }
  // In code page 437 the name arrives in its bytes.
  EXPECT_EQ(visible(progressLine(1, 1,
                                 "Gr\xc3\xbc\xc3\x9f"
                                 "e.txt",
                                 50, screenCharset::cp437)),
            "  Uploading 1 of 1: Gr\x81\xe1"
            "e.txt  50%");
}

TEST(ProgressPacer, AfterASecondAtMostFourTimesASecond) {
  using namespace std::chrono_literals;
  const progressPacer::clock::time_point t0{};
  progressPacer pacer(t0);
  EXPECT_FALSE(pacer.update(t0 + 999ms, 1, 2, "a", 10, 100));
  const auto first = pacer.update(t0 + 1s, 1, 2, "a", 10, 100);
  ASSERT_TRUE(first);
  EXPECT_EQ(visible(*first), "  Uploading 1 of 2: a  10%");
  EXPECT_FALSE(pacer.update(t0 + 1249ms, 1, 2, "a", 50, 100));
  // The same line again is not sent; a new one is, once the time is up.
  EXPECT_FALSE(pacer.update(t0 + 1250ms, 1, 2, "a", 10, 100));
  const auto next = pacer.update(t0 + 1260ms, 2, 2, "b", 0, 0);
  ASSERT_TRUE(next);
  EXPECT_EQ(visible(*next), "  Uploading 2 of 2: b  100%");
  EXPECT_FALSE(pacer.update(t0 + 1400ms, 2, 2, "b", 0, 0));
}

}  // namespace
}  // namespace drovlin
