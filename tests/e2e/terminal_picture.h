// What a caller's terminal shows after the door's bytes, as a picture that a
// real QR code reader can be given: a small terminal of fixed size (80x24 by
// default) that wraps and scrolls, understands the colours the door sets
// and draws the half blocks, written out as a PNG.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

/// Whether the upper and the lower half of a character cell are light.
struct cellLight {
  bool Top = false;
  bool Bottom = false;
};

/// The visible screen: each row's characters (ASCII, '?' for any other) and
/// its cells' halves.
struct terminalScreen {
  std::vector<std::string> Text;
  std::vector<std::vector<cellLight>> Light;

  /// Whether a row shows exactly `line` (its trailing blanks aside).
  bool showsLine(const std::string& line) const {
    for (std::string row : Text) {
      while (!row.empty() && row.back() == ' ') row.pop_back();
      if (row == line) return true;
    }
    return false;
  }
};

/// How the bytes reach the terminal: UTF-8 text, or code page 437.
enum class terminalCharset { utf8, cp437 };

/// Plays `bytes` on a terminal of `cols` x `rows` cells with a black
/// background: CR, LF (which also returns the cursor, as capture-pane's
/// lines need), CSI H and 2J, SGR colours 30-37, 40-47, 90-97, 100-107 and
/// bold. White and light grey are light; every other colour is dark. A text
/// character other than the blocks shows as its background.
inline terminalScreen playTerminal(std::string_view bytes, terminalCharset charset, int cols = 80,
                                   int rows = 24) {
  struct cell {
    char Ch = ' ';
    cellLight Light;
  };
  std::vector<std::vector<cell>> grid(static_cast<std::size_t>(rows),
                                      std::vector<cell>(static_cast<std::size_t>(cols)));
  int x = 0, y = 0;
  int fg = 7, bg = 0;
  auto lineFeed = [&] {
    x = 0;
    if (++y == rows) {
      grid.erase(grid.begin());
      grid.emplace_back(static_cast<std::size_t>(cols));
      y = rows - 1;
    }
  };
  auto put = [&](char32_t c) {
    if (x == cols) lineFeed();
    const bool fgLight = fg == 7, bgLight = bg == 7;
    cell& at = grid[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
    at.Ch = c < 0x80 ? static_cast<char>(c) : '?';
    if (c == U'\u2588') {
      at.Light = {fgLight, fgLight};
    } else if (c == U'\u2580') {
      at.Light = {fgLight, bgLight};
    } else if (c == U'\u2584') {
      at.Light = {bgLight, fgLight};
    } else {
      at.Light = {bgLight, bgLight};
    }
    ++x;
  };
  auto sgr = [&](std::string_view params) {
    if (params.empty()) params = "0";
    std::size_t at = 0;
    while (at <= params.size()) {
      std::size_t end = params.find(';', at);
      if (end == std::string_view::npos) end = params.size();
      const int p = std::atoi(std::string(params.substr(at, end - at)).c_str());
      if (p == 0) {
        fg = 7;
        bg = 0;
      } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) {
        fg = p % 10;
      } else if (p == 39) {
        fg = 7;
      } else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107)) {
        bg = p % 10;
      } else if (p == 49) {
        bg = 0;
      }
      at = end + 1;
    }
  };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
      if (end == bytes.size()) break;
      const std::string_view params = bytes.substr(i + 2, end - i - 2);
      if (bytes[end] == 'm') {
        sgr(params);
      } else if (bytes[end] == 'H') {
        x = y = 0;
      } else if (bytes[end] == 'J' && params == "2") {
        for (auto& row : grid) row.assign(static_cast<std::size_t>(cols), cell{});
      }
      i = end + 1;
    } else if (b == '\r') {
      x = 0;
      ++i;
    } else if (b == '\n') {
      lineFeed();
      ++i;
    } else if (b < 0x20) {
      ++i;
    } else if (charset == terminalCharset::cp437 || b < 0x80) {
      char32_t c = b;
      if (charset == terminalCharset::cp437) {
        c = b == 0xdb ? U'\u2588' : b == 0xdf ? U'\u2580' : b == 0xdc ? U'\u2584' : c;
      }
      put(c);
      ++i;
    } else {
      // UTF-8: the length from the lead byte, the value from the rest.
      const int len = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
      char32_t c = b & (0xffu >> (len == 1 ? 0 : len + 1));
      for (int k = 1; k < len && i + static_cast<std::size_t>(k) < bytes.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]) & 0x3fu);
      put(c);
      i += static_cast<std::size_t>(len);
    }
  }
  terminalScreen screen;
  for (const auto& row : grid) {
    std::string text;
    std::vector<cellLight> light;
    for (const cell& c : row) {
      text += c.Ch;
      light.push_back(c.Light);
    }
    screen.Text.push_back(text);
    screen.Light.push_back(light);
  }
  return screen;
}

/// Writes the screen as a greyscale PNG: each cell `scale` pixels wide and
/// twice as high, each half black or white. False when it cannot be written.
inline bool writeScreenPng(const std::string& path, const terminalScreen& screen, int scale = 4) {
  const std::size_t rows = screen.Light.size();
  const std::size_t cols = rows ? screen.Light[0].size() : 0;
  const auto s = static_cast<std::size_t>(scale);
  const std::size_t width = cols * s, height = rows * 2 * s;
  std::string raw;
  for (std::size_t y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    const cellLight* row = screen.Light[y / (2 * s)].data();
    const bool top = (y / s) % 2 == 0;
    for (std::size_t x = 0; x < width; ++x) {
      const cellLight& c = row[x / s];
      raw += (top ? c.Top : c.Bottom) ? '\xff' : '\0';
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
               reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size())) != Z_OK)
    return false;
  packed.resize(packedSize);
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](std::string_view kind, const std::string& data) {
    std::string body = std::string(kind) + data;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
  };
  // 8-bit greyscale, no interlace.
  const std::string header = be32(static_cast<std::uint32_t>(width)) +
                             be32(static_cast<std::uint32_t>(height)) +
                             std::string("\x08\0\0\0\0", 5);
  std::ofstream out(path, std::ios::binary);
  out << "\x89PNG\r\n\x1a\n" << chunk("IHDR", header) << chunk("IDAT", packed) << chunk("IEND", "");
  return static_cast<bool>(out.flush());
}

/// What zbarimg prints for the picture at `path` (--raw: each code's text
/// and a line end), or "" when it finds none or does not run.
inline std::string zbarimg(const std::string& path) {
  const std::string cmd = "zbarimg -q --raw '" + path + "' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

/// Whether zbarimg runs here (Debian package zbar-tools).
inline bool haveZbarimg() { return std::system("zbarimg --version >/dev/null 2>&1") == 0; }

}  // namespace e2e
