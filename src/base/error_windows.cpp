/*
 * Looks up a Windows code's message, in US English where possible, and returns it without its
 * trailing line break.
 */
#include "error.h"
#include "win32.h"

namespace drovlin {

Error sysError(int code) {
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t buf[512];
  DWORD n = FormatMessageW(flags, nullptr, static_cast<DWORD>(code),
                           MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, 512, nullptr);
  // Language 0 lets the system pick a language when no US English text is found.
  if (n == 0) n = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0, buf, 512, nullptr);
  if (n == 0) return Error::sys(code, "Windows error " + std::to_string(code));
  while (n > 0 && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r')) --n;
  return Error::sys(code, fromWide(std::wstring_view(buf, n)));
}

}  // namespace drovlin
