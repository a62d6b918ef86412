/*
 * Converts between UTF-8 and UTF-16 with two Windows calls each way: the first, given no buffer,
 * returns the length needed, and the second fills a string of that size.
 */
#include "win32.h"

namespace drovlin {

std::wstring toWide(std::string_view s) {
  // The API treats a length of 0 as an error.
  if (s.empty()) return {};
  const int len = static_cast<int>(s.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), len, nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), len, w.data(), n);
  return w;
}

std::string fromWide(std::wstring_view w) {
  if (w.empty()) return {};
  const int len = static_cast<int>(w.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), len, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), len, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace drovlin
