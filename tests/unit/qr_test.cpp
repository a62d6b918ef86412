#include "qr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ios>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testdir.h"

namespace drovlin {
namespace {

// An address of exactly `length` bytes: a fixed prefix (cut short below 27
// bytes) and a path whose characters follow `seed`, so that rows with the
// same length still give other matrices (and other masks).
std::string address(std::size_t length, std::uint32_t seed) {
  static constexpr std::string_view chars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/";
  std::string s = "https://bbs.example.net/dl/";
  while (s.size() < length) {
    seed = seed * 1103515245u + 12345u;
    s += chars[(seed >> 16) % chars.size()];
  }
  s.resize(length);
  return s;
}

// The modules row by row, '#' for dark and ' ' for light, one line a row.
std::string picture(const qrCode& code) {
  std::string out;
  for (int y = 0; y < code.Size; ++y) {
    for (int x = 0; x < code.Size; ++x) out += code.at(x, y) ? '#' : ' ';
    out += '\n';
  }
  return out;
}

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// Runs Debian's qrencode in the scratch directory, where the test writes its
// input and reads its output: byte mode, no margin, ASCII (two characters a
// module, "##" or "  "). `-l` is the level, `-v` the smallest version.
class QrTest : public testing::TempDirTest {
 protected:
  // Whether qrencode runs here and reads and writes this directory's files
  // (under Wine it is a Linux program that cmd.exe does not find).
  bool haveQrencode() { return qrencode("x", 1, 'L').has_value(); }

  // qrencode's picture of `data` in the form of picture(); nullopt when it
  // failed.
  std::optional<std::string> qrencode(const std::string& data, int version, char level) {
    std::string in = path("in.bin"), out = path("out.txt");
    std::ofstream(in, std::ios::binary) << data;
    std::string cmd = "qrencode -8 -m 0 -t ASCII -l " + std::string(1, level) + " -v " +
                      std::to_string(version) + " -r \"" + in + "\" -o \"" + out + "\" 2>\"" +
                      path("err.txt") + "\"";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    std::ifstream f(out, std::ios::binary);
    std::string line, result;
    while (std::getline(f, line)) {
      if (line.size() % 2 != 0) return std::nullopt;
      for (std::size_t i = 0; i < line.size(); i += 2) {
        if (line.compare(i, 2, "##") == 0) {
          result += '#';
        } else if (line.compare(i, 2, "  ") == 0) {
          result += ' ';
        } else {
          return std::nullopt;
        }
      }
      result += '\n';
    }
    return result;
  }

  // Encodes, then checks that qrencode, given the version and level chosen,
  // draws the same matrix (and so picks the same mask).
  void expectSameAsQrencode(const std::string& data, const std::string& name) {
    SCOPED_TRACE(name + " (" + std::to_string(data.size()) + " bytes)");
    auto code = encodeQr(data);
    ASSERT_TRUE(code.has_value()) << code.error().text();
    std::optional<std::string> theirs = qrencode(data, code->Version, code->Level);
    ASSERT_TRUE(theirs.has_value()) << "qrencode failed";
    EXPECT_EQ(picture(*code), *theirs)
        << "version " << code->Version << "-" << code->Level << ", our mask " << code->Mask;
  }
};

// One row per symbol: the address, what the encoder must choose, and the
// FNV-1a hash of picture(), recorded from matrices qrencode drew the same,
// so that a build without qrencode (the .exe under Wine) is checked too.
// Together the rows use every mask.
struct symbolCase {
  const char* name;
  std::size_t length;
  std::uint32_t seed;
  int version;
  char level;
  int mask;
  std::uint64_t hash;
};

const symbolCase kSymbols[] = {
    {"17 bytes, the 1-L limit", 17, 1, 1, 'L', 7, 0x6c80a29964e25e93ull},
    {"20 bytes", 20, 1, 2, 'M', 3, 0x64c3eef4b2382cc9ull},
    {"60 bytes", 60, 2, 4, 'M', 0, 0x73dd3f995bf6cbe3ull},
    {"60 other bytes", 60, 12, 4, 'M', 1, 0xf04875017f5baecdull},
    {"78 bytes, the 4-L limit", 78, 1, 4, 'L', 2, 0xa2f397f3ea179f70ull},
    {"79 bytes", 79, 6, 5, 'M', 4, 0x31be250081afa5a5ull},
    {"150 bytes, version information", 150, 5, 7, 'L', 6, 0xe2550e43b1e701a7ull},
    {"300 bytes, a 16-bit count", 300, 2, 11, 'L', 5, 0x69a4707e0b2c2180ull},
    {"2953 bytes, the 40-L limit", 2953, 11, 40, 'L', 3, 0x8ef8e437e1133ab9ull},
};

TEST(QR, RecordedSymbols) {
  for (const symbolCase& c : kSymbols) {
    SCOPED_TRACE(c.name);
    auto code = encodeQr(address(c.length, c.seed));
    ASSERT_TRUE(code.has_value()) << code.error().text();
    EXPECT_EQ(code->Version, c.version);
    EXPECT_EQ(code->Level, c.level);
    EXPECT_EQ(code->Mask, c.mask);
    EXPECT_EQ(code->Size, 17 + 4 * c.version);
    EXPECT_EQ(fnv1a(picture(*code)), c.hash) << std::hex << fnv1a(picture(*code));
  }
}

TEST_F(QrTest, MatchesQrencode) {
  if (!haveQrencode()) GTEST_SKIP() << "qrencode (Debian package qrencode) does not run here";
  for (const symbolCase& c : kSymbols) expectSameAsQrencode(address(c.length, c.seed), c.name);
}

// The fullest symbol of every version and level, and one byte more: the
// block structure, the alignment patterns and the version information of
// all 40 versions. Level M is chosen only up to version 5: from version 6 on
// a smaller version holds at level L as many bytes or more.
TEST_F(QrTest, MatchesQrencodeAtEveryCapacity) {
  if (!haveQrencode()) GTEST_SKIP() << "qrencode (Debian package qrencode) does not run here";
  for (int version = 1; version <= 40; ++version) {
    for (char level : {'L', 'M'}) {
      auto length = static_cast<std::size_t>(qrByteCapacity(version, level));
      std::string name = std::to_string(version) + "-" + level + " full";
      std::string data = address(length, static_cast<std::uint32_t>(version));
      auto code = encodeQr(data);
      ASSERT_TRUE(code.has_value()) << name;
      if (level == 'L' || version <= 5) {
        EXPECT_EQ(code->Version, version) << name;
        EXPECT_EQ(code->Level, level) << name;
      } else {
        EXPECT_LT(code->Version, version) << name;
        EXPECT_EQ(code->Level, 'L') << name;
      }
      expectSameAsQrencode(data, name);
      if (level == 'L' && version < 40) {
        auto more = encodeQr(data + "x");
        ASSERT_TRUE(more.has_value()) << name;
        EXPECT_EQ(more->Version, version + 1) << name << " and one byte";
      }
    }
  }
}

TEST(QR, ChoosesTheSmallestVersionThenLevelM) {
  struct row {
    std::size_t length;
    int version;
    char level;
  };
  const row rows[] = {
      {0, 1, 'M'},   {14, 1, 'M'},   {15, 1, 'L'},    {17, 1, 'L'},  {18, 2, 'M'}, {26, 2, 'M'},
      {27, 2, 'L'},  {33, 3, 'M'},   {62, 4, 'M'},    {63, 4, 'L'},  {78, 4, 'L'}, {79, 5, 'M'},
      {107, 6, 'L'}, {231, 10, 'L'}, {2953, 40, 'L'}, {106, 5, 'L'},  // fits 6-M too, but version 5
                                                                      // holds it at L
  };
  for (const row& r : rows) {
    auto code = encodeQr(std::string(r.length, 'a'));
    ASSERT_TRUE(code.has_value()) << r.length;
    EXPECT_EQ(code->Version, r.version) << r.length << " bytes";
    EXPECT_EQ(code->Level, r.level) << r.length << " bytes";
  }
}

TEST(QR, ByteCapacities) {
  // version, L, M: from the table of symbol capacities.
  const int rows[][3] = {{1, 17, 14},    {2, 32, 26},      {4, 78, 62},     {7, 154, 122},
                         {10, 271, 213}, {27, 1465, 1125}, {40, 2953, 2331}};
  for (const auto& r : rows) {
    EXPECT_EQ(qrByteCapacity(r[0], 'L'), r[1]) << "version " << r[0];
    EXPECT_EQ(qrByteCapacity(r[0], 'M'), r[2]) << "version " << r[0];
  }
}

TEST(QR, TooLongForVersion40) {
  auto code = encodeQr(std::string(2954, 'a'));
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error().text(), "QR code: 2954 bytes do not fit (at most 2953)");
}

TEST(QR, FormatAndVersionBits) {
  // The format information of levels L and M with each mask, and the
  // version information of a few versions, as the QR code standard lists them.
  const std::uint32_t levelL[] = {0x77C4, 0x72F3, 0x7DAA, 0x789D, 0x662F, 0x6318, 0x6C41, 0x6976};
  const std::uint32_t levelM[] = {0x5412, 0x5125, 0x5E7C, 0x5B4B, 0x45F9, 0x40CE, 0x4F97, 0x4AA0};
  for (int mask = 0; mask < 8; ++mask) {
    EXPECT_EQ(qrFormatBits('L', mask), levelL[mask]) << "L, mask " << mask;
    EXPECT_EQ(qrFormatBits('M', mask), levelM[mask]) << "M, mask " << mask;
  }
  const std::pair<int, std::uint32_t> versions[] = {
      {7, 0x07C94}, {8, 0x085BC}, {9, 0x09A99}, {10, 0x0A4D3}, {40, 0x28C69}};
  for (const auto& [version, bits] : versions) {
    EXPECT_EQ(qrVersionBits(version), bits) << "version " << version;
  }
}

// The drawn lines give back every module: two rows a line in half blocks,
// light bright white on black, the quiet zone and one more light row at the
// bottom around the symbol.
TEST(QR, DrawnLinesHoldTheModules) {
  for (std::size_t length : {1u, 78u, 150u}) {
    auto code = encodeQr(address(length, 7));
    ASSERT_TRUE(code.has_value());
    const std::vector<std::string> lines = qrLines(*code);
    const int q = kQrQuietZone, side = code->Size + 2 * q;
    ASSERT_EQ(lines.size(), static_cast<std::size_t>((side + 1) / 2)) << length;
    for (std::size_t row = 0; row < lines.size(); ++row) {
      std::string_view line = lines[row];
      ASSERT_TRUE(line.starts_with("\x1b[0;1;37;40m") && line.ends_with("\x1b[0m")) << row;
      line = line.substr(12, line.size() - 12 - 4);
      int x = 0;
      while (!line.empty()) {
        bool top = false, bottom = false;
        if (line.starts_with(" ")) {
          line.remove_prefix(1);
        } else {
          ASSERT_TRUE(line.starts_with("\xe2\x96")) << row;
          top = line[2] == '\x88' || line[2] == '\x80';
          bottom = line[2] == '\x88' || line[2] == '\x84';
          line.remove_prefix(3);
        }
        const auto lightAt = [&](int mx, int my) {
          mx -= q;
          my -= q;
          return mx < 0 || my < 0 || mx >= code->Size || my >= code->Size || !code->at(mx, my);
        };
        const int y = 2 * static_cast<int>(row);
        EXPECT_EQ(top, lightAt(x, y)) << x << "," << y;
        EXPECT_EQ(bottom, lightAt(x, y + 1)) << x << "," << y + 1;
        ++x;
      }
      EXPECT_EQ(x, side) << row;
    }
  }
}

}  // namespace
}  // namespace drovlin
