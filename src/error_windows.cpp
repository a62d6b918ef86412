/*
 * Converts text between UTF-8 and the UTF-16 of the Windows API, and turns a Windows error code
 * into an Error with readable text.
 */
#include "error.h"
#include "win32.h"

namespace drovlin {

// The first call only measures and the second fills the buffer. The explicit length means no
// terminator is counted: the two bytes of "é" give one unit. Empty input returns early because the
// API rejects a length of 0.
std::wstring toWide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string fromWide(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// Tries US English, then the system's default language choice, then falls back to the bare number.
// Inserts are ignored because no arguments are passed for them.
Error sysError(int code) {
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t buf[512];
  DWORD n = FormatMessageW(flags, nullptr, static_cast<DWORD>(code),
                           MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, 512, nullptr);
  if (n == 0) n = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0, buf, 512, nullptr);
  if (n == 0) return Error::sys(code, "winapi error #" + std::to_string(code));
  while (n > 0 && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r')) --n;
  return Error::sys(code, fromWide(std::wstring_view(buf, n)));
}

}  // namespace drovlin
