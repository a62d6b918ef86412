#include "qr.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>

namespace drovlin {

namespace {

constexpr int kMinVersion = 1;
constexpr int kMaxVersion = 40;

// Error-correction codewords in each block, and the number of blocks, by
// version (index 0 unused); row 0 is level L, row 1 level M.
constexpr std::array<std::array<int, 41>, 2> kEccPerBlock = {{
    {0,  7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
}};
constexpr std::array<std::array<int, 41>, 2> kBlocks = {{
    {0, 1, 1, 1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7, 8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
}};

// The two bits a level carries in the format information.
constexpr std::uint32_t levelFormatBits(char level) { return level == 'L' ? 1u : 0u; }

std::size_t levelRow(char level) { return level == 'L' ? 0 : 1; }

int sideOf(int version) { return 17 + 4 * version; }

// The centres of the alignment patterns along one axis; none for version 1.
// The first is 6, the last 7 from the far edge; the others step back from the
// last by the gap between the two shared out evenly, rounded up to an even
// number (version 32 steps by 26, not 28).
std::vector<int> alignmentCentres(int version) {
  if (version == 1) return {};
  int count = version / 7 + 2;
  int last = sideOf(version) - 7;
  int step = version == 32 ? 26 : ((last - 6 + count - 2) / (count - 1) + 1) / 2 * 2;
  std::vector<int> centres(static_cast<std::size_t>(count));
  centres[0] = 6;
  for (int i = count - 1, at = last; i >= 1; --i, at -= step) {
    centres[static_cast<std::size_t>(i)] = at;
  }
  return centres;
}

// Modules left for codewords and remainder bits once the function patterns
// are placed: finders with separators (3 x 64), format information with the
// dark module (31), the two timing lines, the alignment patterns (less the
// modules they share with the timing lines) and the version information.
int dataModules(int version) {
  int side = sideOf(version);
  int n = side * side - 3 * 64 - 31 - 2 * (side - 16);
  if (version >= 2) {
    int count = version / 7 + 2;
    n -= 25 * (count * count - 3) - 10 * (count - 2);
  }
  if (version >= 7) n -= 36;
  return n;
}

int dataCodewords(int version, char level) {
  std::size_t row = levelRow(level);
  auto v = static_cast<std::size_t>(version);
  return dataModules(version) / 8 - kEccPerBlock[row][v] * kBlocks[row][v];
}

int countBits(int version) { return version <= 9 ? 8 : 16; }

// Remainder of `value` shifted left by the generator's degree, divided by
// `generator` over GF(2): the check bits of a BCH code.
std::uint32_t bchCheck(std::uint32_t value, std::uint32_t generator) {
  int degree = static_cast<int>(std::bit_width(generator)) - 1;
  std::uint32_t r = value << degree;
  for (int bit = static_cast<int>(std::bit_width(r)) - 1; bit >= degree; --bit) {
    if (r & (1u << bit)) r ^= generator << (bit - degree);
  }
  return r;
}

// GF(256) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1.
struct galoisField {
  std::array<std::uint8_t, 512> exp{};
  std::array<int, 256> log{};
  galoisField() {
    int x = 1;
    for (std::size_t i = 0; i < 255; ++i) {
      exp[i] = static_cast<std::uint8_t>(x);
      log[static_cast<std::size_t>(x)] = static_cast<int>(i);
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    for (std::size_t i = 255; i < exp.size(); ++i) exp[i] = exp[i - 255];
  }
  std::uint8_t mul(std::uint8_t a, std::uint8_t b) const {
    if (a == 0 || b == 0) return 0;
    return exp[static_cast<std::size_t>(log[a] + log[b])];
  }
};

const galoisField& field() {
  static const galoisField f;
  return f;
}

// The `n` error-correction codewords of one block: the remainder of the data
// polynomial times x^n divided by the product of (x - a^i), i = 0..n-1.
std::vector<std::uint8_t> reedSolomon(std::span<const std::uint8_t> data, int n) {
  const galoisField& gf = field();
  auto len = static_cast<std::size_t>(n);
  // Generator coefficients, highest degree first without its leading 1.
  std::vector<std::uint8_t> gen(len, 0);
  gen[len - 1] = 1;
  for (std::size_t i = 0; i < len; ++i) {
    std::uint8_t root = gf.exp[i];
    for (std::size_t j = 0; j < len; ++j) {
      gen[j] = gf.mul(gen[j], root);
      if (j + 1 < len) gen[j] ^= gen[j + 1];
    }
  }
  std::vector<std::uint8_t> rem(len, 0);
  for (std::uint8_t d : data) {
    std::uint8_t factor = d ^ rem[0];
    std::rotate(rem.begin(), rem.begin() + 1, rem.end());
    rem[len - 1] = 0;
    for (std::size_t j = 0; j < len; ++j) rem[j] ^= gf.mul(gen[j], factor);
  }
  return rem;
}

// The data codewords: mode, count, the bytes, terminator and padding.
std::vector<std::uint8_t> dataCodewordsOf(std::string_view data, int version, char level) {
  std::vector<bool> bits;
  auto put = [&bits](std::uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) bits.push_back(((value >> i) & 1u) != 0);
  };
  put(0b0100, 4);
  put(static_cast<std::uint32_t>(data.size()), countBits(version));
  for (char c : data) put(static_cast<unsigned char>(c), 8);
  std::size_t capacity = static_cast<std::size_t>(dataCodewords(version, level)) * 8;
  put(0, static_cast<int>(std::min<std::size_t>(4, capacity - bits.size())));
  while (bits.size() % 8 != 0) bits.push_back(false);
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    std::uint8_t b = 0;
    for (std::size_t j = 0; j < 8; ++j) b = static_cast<std::uint8_t>(b << 1 | bits[i + j]);
    out.push_back(b);
  }
  for (std::uint8_t pad = 0xEC; out.size() * 8 < capacity; pad ^= 0xEC ^ 0x11) out.push_back(pad);
  return out;
}

// The codewords in the order they are placed: the blocks' data codewords
// interleaved, then their error-correction codewords interleaved.
std::vector<std::uint8_t> interleaved(const std::vector<std::uint8_t>& data, int version,
                                      char level) {
  std::size_t row = levelRow(level);
  auto v = static_cast<std::size_t>(version);
  auto blocks = static_cast<std::size_t>(kBlocks[row][v]);
  int ecc = kEccPerBlock[row][v];
  std::size_t shortLen = data.size() / blocks;
  std::size_t longBlocks = data.size() % blocks;  // the last ones hold one more
  std::vector<std::span<const std::uint8_t>> blockData;
  std::vector<std::vector<std::uint8_t>> checks;
  std::size_t at = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::size_t len = shortLen + (b >= blocks - longBlocks ? 1 : 0);
    blockData.emplace_back(data.data() + at, len);
    checks.push_back(reedSolomon(blockData.back(), ecc));
    at += len;
  }
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i <= shortLen; ++i) {
    for (const auto& p : blockData) {
      if (i < p.size()) out.push_back(p[i]);
    }
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(ecc); ++i) {
    for (const auto& c : checks) out.push_back(c[i]);
  }
  return out;
}

// A symbol under construction: the modules and which of them belong to
// function patterns (never masked, never holding data).
struct grid {
  int side;
  std::vector<std::uint8_t> dark;
  std::vector<std::uint8_t> reserved;

  explicit grid(int s)
      : side(s),
        dark(static_cast<std::size_t>(s * s), 0),
        reserved(static_cast<std::size_t>(s * s), 0) {}
  std::size_t index(int x, int y) const { return static_cast<std::size_t>(y * side + x); }
  void set(int x, int y, bool isDark) {
    dark[index(x, y)] = isDark ? 1 : 0;
    reserved[index(x, y)] = 1;
  }
};

// A finder pattern with its separator, centred on (cx, cy); the separator's
// modules outside the symbol are skipped.
void placeFinder(grid& g, int cx, int cy) {
  for (int dy = -4; dy <= 4; ++dy) {
    for (int dx = -4; dx <= 4; ++dx) {
      int x = cx + dx, y = cy + dy;
      if (x < 0 || y < 0 || x >= g.side || y >= g.side) continue;
      int ring = std::max(std::abs(dx), std::abs(dy));
      g.set(x, y, ring != 2 && ring != 4);
    }
  }
}

void placeFormat(grid& g, std::uint32_t bits) {
  auto bit = [bits](int i) { return ((bits >> i) & 1u) != 0; };
  int s = g.side;
  // Around the top-left finder: bits 0-7 down column 8, bits 8-14 leftwards
  // along row 8, stepping over the timing lines.
  for (int i = 0; i <= 5; ++i) g.set(8, i, bit(i));
  g.set(8, 7, bit(6));
  g.set(8, 8, bit(7));
  g.set(7, 8, bit(8));
  for (int i = 9; i <= 14; ++i) g.set(14 - i, 8, bit(i));
  // The copy: bits 0-7 along row 8 at the right, bits 8-14 down column 8 at
  // the bottom, beside the dark module.
  for (int i = 0; i <= 7; ++i) g.set(s - 1 - i, 8, bit(i));
  for (int i = 8; i <= 14; ++i) g.set(8, s - 15 + i, bit(i));
  g.set(8, s - 8, true);
}

void placeVersion(grid& g, int version) {
  if (version < 7) return;
  std::uint32_t bits = qrVersionBits(version);
  for (int i = 0; i < 18; ++i) {
    bool on = ((bits >> i) & 1u) != 0;
    int a = g.side - 11 + i % 3, b = i / 3;
    g.set(a, b, on);
    g.set(b, a, on);
  }
}

void placeFunctionPatterns(grid& g, int version) {
  int s = g.side;
  for (int i = 0; i < s; ++i) {
    g.set(6, i, i % 2 == 0);
    g.set(i, 6, i % 2 == 0);
  }
  placeFinder(g, 3, 3);
  placeFinder(g, s - 4, 3);
  placeFinder(g, 3, s - 4);
  std::vector<int> centres = alignmentCentres(version);
  for (int cy : centres) {
    for (int cx : centres) {
      bool onFinder = (cx == 6 && cy == 6) || (cx == 6 && cy == s - 7) || (cx == s - 7 && cy == 6);
      if (onFinder) continue;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          g.set(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
        }
      }
    }
  }
  placeFormat(g, 0);  // reserves the area; the real bits come with the mask
  placeVersion(g, version);
}

// The codewords' bits, most significant first, in the zig-zag of two-module
// columns from the bottom right, skipping the vertical timing line; modules
// left over (the remainder bits) stay light.
void placeData(grid& g, const std::vector<std::uint8_t>& codewords) {
  std::size_t total = codewords.size() * 8, n = 0;
  int s = g.side;
  bool upward = true;
  for (int right = s - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;
    for (int step = 0; step < s; ++step) {
      int y = upward ? s - 1 - step : step;
      for (int x = right; x >= right - 1; --x) {
        if (g.reserved[g.index(x, y)]) continue;
        if (n < total) {
          const unsigned byte = codewords[n / 8];
          g.dark[g.index(x, y)] = (byte >> (7 - n % 8)) & 1u;
          ++n;
        }
      }
    }
    upward = !upward;
  }
}

bool maskHits(int mask, int x, int y) {
  switch (mask) {
    case 0:
      return (x + y) % 2 == 0;
    case 1:
      return y % 2 == 0;
    case 2:
      return x % 3 == 0;
    case 3:
      return (x + y) % 3 == 0;
    case 4:
      return (y / 2 + x / 3) % 2 == 0;
    case 5:
      return (x * y) % 2 + (x * y) % 3 == 0;
    case 6:
      return ((x * y) % 2 + (x * y) % 3) % 2 == 0;
    default:
      return ((x + y) % 2 + (x * y) % 3) % 2 == 0;
  }
}

void applyMask(grid& g, int mask) {
  for (int y = 0; y < g.side; ++y) {
    for (int x = 0; x < g.side; ++x) {
      if (!g.reserved[g.index(x, y)] && maskHits(mask, x, y)) g.dark[g.index(x, y)] ^= 1;
    }
  }
}

// The penalties of one row or column for runs of five or more modules of one
// colour, and for the finder-like pattern dark-light-dark-light-dark in
// 1:1:3:1:1 with four light modules on one side, where a light run that
// reaches the edge counts as long enough (the quiet zone continues it).
int linePenalty(const std::vector<std::uint8_t>& line) {
  std::vector<int> runs;  // lengths; colours alternate from line[0]
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (i == 0 || line[i] != line[i - 1]) runs.push_back(0);
    ++runs.back();
  }
  int penalty = 0;
  auto n = static_cast<int>(runs.size());
  bool firstDark = line[0] != 0;
  auto len = [&runs](int i) { return runs[static_cast<std::size_t>(i)]; };
  for (int i = 0; i < n; ++i) {
    if (len(i) >= 5) penalty += 3 + len(i) - 5;
    bool dark = (i % 2 == 0) == firstDark;
    if (!dark || i < 2 || i + 2 >= n || len(i) % 3 != 0) continue;
    int unit = len(i) / 3;
    if (len(i - 2) != unit || len(i - 1) != unit || len(i + 1) != unit || len(i + 2) != unit) {
      continue;
    }
    bool lightBefore = i - 3 <= 0 || len(i - 3) >= 4 * unit;
    bool lightAfter = i + 3 >= n - 1 || len(i + 3) >= 4 * unit;
    if (lightBefore || lightAfter) penalty += 40;
  }
  return penalty;
}

int penalty(const grid& g) {
  int s = g.side, total = 0, darkCount = 0;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(s)), column(row.size());
  for (int i = 0; i < s; ++i) {
    for (int j = 0; j < s; ++j) {
      row[static_cast<std::size_t>(j)] = g.dark[g.index(j, i)];
      column[static_cast<std::size_t>(j)] = g.dark[g.index(i, j)];
      darkCount += g.dark[g.index(j, i)];
    }
    total += linePenalty(row) + linePenalty(column);
  }
  for (int y = 0; y + 1 < s; ++y) {
    for (int x = 0; x + 1 < s; ++x) {
      std::uint8_t c = g.dark[g.index(x, y)];
      if (c == g.dark[g.index(x + 1, y)] && c == g.dark[g.index(x, y + 1)] &&
          c == g.dark[g.index(x + 1, y + 1)]) {
        total += 3;
      }
    }
  }
  // 10 for each full 5% that the dark share lies away from 50%.
  int all = s * s;
  total += 10 * (std::abs(20 * darkCount - 10 * all) / all);
  return total;
}

}  // namespace

int qrByteCapacity(int version, char level) {
  return (dataCodewords(version, level) * 8 - 4 - countBits(version)) / 8;
}

std::uint32_t qrFormatBits(char level, int mask) {
  std::uint32_t value = levelFormatBits(level) << 3 | static_cast<std::uint32_t>(mask);
  return (value << 10 | bchCheck(value, 0x537)) ^ 0x5412;
}

std::uint32_t qrVersionBits(int version) {
  auto v = static_cast<std::uint32_t>(version);
  return v << 12 | bchCheck(v, 0x1F25);
}

std::expected<qrCode, Error> encodeQr(std::string_view data) {
  int version = kMinVersion;
  auto size = static_cast<int>(std::min<std::size_t>(data.size(), std::numeric_limits<int>::max()));
  while (version <= kMaxVersion && qrByteCapacity(version, 'L') < size) ++version;
  if (version > kMaxVersion) {
    return std::unexpected(Error::msg("QR code: " + std::to_string(data.size()) +
                                      " bytes do not fit (at most " +
                                      std::to_string(qrByteCapacity(kMaxVersion, 'L')) + ")"));
  }
  char level = qrByteCapacity(version, 'M') >= size ? 'M' : 'L';

  grid g(sideOf(version));
  placeFunctionPatterns(g, version);
  placeData(g, interleaved(dataCodewordsOf(data, version, level), version, level));

  int best = 0, bestPenalty = std::numeric_limits<int>::max();
  for (int mask = 0; mask < 8; ++mask) {
    grid trial = g;
    applyMask(trial, mask);
    placeFormat(trial, qrFormatBits(level, mask));
    if (int p = penalty(trial); p < bestPenalty) {
      best = mask;
      bestPenalty = p;
    }
  }
  applyMask(g, best);
  placeFormat(g, qrFormatBits(level, best));

  qrCode code{version, level, best, g.side, std::vector<bool>(g.dark.size())};
  for (std::size_t i = 0; i < g.dark.size(); ++i) code.Dark[i] = g.dark[i] != 0;
  return code;
}

std::vector<std::string> qrLines(const qrCode& code) {
  constexpr std::string_view kColours = "\x1b[0;1;37;40m";  // bright white on black
  constexpr std::string_view kReset = "\x1b[0m";
  constexpr std::string_view kFull = "\u2588", kUpper = "\u2580", kLower = "\u2584";
  const int q = kQrQuietZone;
  const int side = code.Size + 2 * q;
  // Light outside the symbol: the quiet zone and the extra bottom row.
  auto light = [&](int x, int y) {
    x -= q;
    y -= q;
    const bool inside = x >= 0 && y >= 0 && x < code.Size && y < code.Size;
    return !inside || !code.at(x, y);
  };
  std::vector<std::string> lines;
  for (int y = 0; y < side; y += 2) {
    std::string line(kColours);
    for (int x = 0; x < side; ++x) {
      const bool top = light(x, y), bottom = light(x, y + 1);
      if (top && bottom) {
        line += kFull;
      } else if (top) {
        line += kUpper;
      } else if (bottom) {
        line += kLower;
      } else {
        line += ' ';
      }
    }
    line += kReset;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace drovlin
