// The caller's screens, built in the test from the screen rules (not taken
// from the program), for byte-for-byte comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// One row of the file list. Size is printed as given, so a test passes the finished text, such as
// "7 bytes".
struct shownFile {
  std::string Name;
  std::string Size;  // as the screen prints it, e.g. "5 B" or "1.2 KB"
};

inline const std::string kPrologue =
    "\x1b[0m\x1b[2J\x1b[H\x1b[1;36m  MVX BBS Web Download\r\n\r\n\x1b[1;37m  Copying files...\r\n"
    "\x1b[0m";

inline std::string errorScreen(const std::string& message) {
  return "\x1b[0m\x1b[2J\x1b[H\x1b[1;31m  " + message + "\r\n\r\n\x1b[1;36m" +
         "  Press ESCAPE or Ctrl-X to return to the BBS.\r\n\x1b[0m";
}

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), so "é", stored as C3 A9, counts as
// 1. The input is not validated.
inline size_t codePoints(const std::string& s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// An empty `files` keeps its heading and prints "(none copied)", while an empty `problems` drops
// its whole section.
inline std::string resultScreen(const std::string& user, const std::string& url,
                                const std::vector<shownFile>& files,
                                const std::vector<std::string>& problems) {
  // The title row must match these 62 dashes: 2 spaces, 21 characters of title and 39 spaces.
  const std::string border = "  +" + std::string(62, '-') + "+\r\n";
  std::string s = "\x1b[0m\x1b[2J\x1b[H\x1b[1;36m" + border +
                  "  |  \x1b[1;33mMVX BBS  Web Download" + "\x1b[1;36m" + std::string(39, ' ') +
                  "|\r\n" + border + "\x1b[0m";
  s += "  \x1b[0;36mUser:\x1b[0m  \x1b[1;37m" + user + "\r\n\r\n";
  s += "\x1b[1;32m  Your files are ready on the web. Open this URL:\r\n\r\n";
  s += "\x1b[1;33m  " + url + "\r\n\r\n";
  s += "\x1b[1;37m  Files:\r\n";
  if (files.empty()) {
    s += "\x1b[1;31m    (none copied)\r\n";
  } else {
    s += "\x1b[1;32m";
    for (const shownFile& f : files) {
      // Pads by characters, not bytes: "readme.txt" gets 22 spaces. The check for 32 keeps the
      // unsigned subtraction from wrapping on longer names, which push the size to the right.
      size_t width = codePoints(f.Name);
      s += "    " + f.Name + std::string(width < 32 ? 32 - width : 0, ' ') + "  " + f.Size + "\r\n";
    }
  }
  if (!problems.empty()) {
    s += "\r\n\x1b[1;31m  Problems:\r\n";
    for (const std::string& p : problems) s += "    " + p + "\r\n";
  }
  // The socket tests read until this exact ending, so a change here needs the same change in their
  // kTail.
  s += "\r\n\x1b[1;36m  Download from the URL above.\r\n"
       "  Press ESCAPE or Ctrl-X when you are finished downloading.\r\n\x1b[0m\r\n";
  return s;
}

}  // namespace e2e
