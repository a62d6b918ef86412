// Writes a picture of what a caller's terminal shows after the bytes of a
// file, for tests that drive the door through another program (a BBS) and
// read a QR code off the caller's screen with zbarimg.
//
//   screen_picture BYTES PNG [COLS ROWS]     (80 x 25 by default)
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "../e2e/terminal_picture.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::cerr << "usage: screen_picture BYTES PNG [COLS ROWS]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "screen_picture: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const int cols = argc == 5 ? std::stoi(argv[3]) : 80;
  const int rows = argc == 5 ? std::stoi(argv[4]) : 25;
  const e2e::terminalScreen screen =
      e2e::playTerminal(bytes.str(), e2e::terminalCharset::utf8, cols, rows);
  if (!e2e::writeScreenPng(argv[2], screen)) {
    std::cerr << "screen_picture: cannot write " << argv[2] << "\n";
    return 1;
  }
  for (const std::string& row : screen.Text) std::cout << row << "\n";
  return 0;
}
