/*
 * Supplies the Windows side of path handling by asking the system in UTF-16 and giving the answer
 * back in UTF-8. makeAbs converts the path, lets the system resolve it against the current
 * directory, converts it back and cleans it. Text that cannot be converted exactly is an error,
 * never a changed path.
 */
#include <climits>

#include "paths.h"
#include "win32.h"

namespace drovlin::paths {

namespace {

std::expected<std::wstring, Error> toUtf16(std::string_view s) {
  // The conversion call fails on a length of zero, so empty text is answered here.
  if (s.empty()) return std::wstring();
  // The API takes its length as an int; a longer text would not survive the cast below.
  if (s.size() > INT_MAX) return std::unexpected(sysError(ERROR_FILENAME_EXCED_RANGE));
  const int len = static_cast<int>(s.size());
  // The first call only counts the units needed, the second fills a buffer of just that size.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), len, nullptr, 0);
  if (n == 0) return std::unexpected(sysError(static_cast<int>(GetLastError())));
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), len, out.data(), n) == 0) {
    return std::unexpected(sysError(static_cast<int>(GetLastError())));
  }
  return out;
}

std::expected<std::string, Error> toUtf8(std::wstring_view s) {
  if (s.empty()) return std::string();
  if (s.size() > INT_MAX) return std::unexpected(sysError(ERROR_FILENAME_EXCED_RANGE));
  const int len = static_cast<int>(s.size());
  // WC_ERR_INVALID_CHARS makes an unpaired surrogate fail instead of turning into a replacement
  // character.
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s.data(), len, nullptr, 0,
                                    nullptr, nullptr);
  if (n == 0) return std::unexpected(sysError(static_cast<int>(GetLastError())));
  std::string out(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s.data(), len, out.data(), n, nullptr,
                          nullptr) == 0) {
    return std::unexpected(sysError(static_cast<int>(GetLastError())));
  }
  return out;
}

}  // namespace

Rules nativeRules() { return Rules::windows; }

std::expected<std::string, Error> workingDir() {
  // Each call returns the size needed, terminator included, while the buffer
  // is too small (the directory may change between calls), else the length.
  std::wstring buf;
  DWORD size = 0;
  for (;;) {
    const DWORD got = GetCurrentDirectoryW(size, size == 0 ? nullptr : buf.data());
    if (got == 0) return std::unexpected(sysError(static_cast<int>(GetLastError())).wrap("getwd"));
    // For C:\tmp the first call returns 7 with the terminator; the second, with size 7, returns 6,
    // and the resize drops the terminator.
    if (got < size) {
      buf.resize(got);
      break;
    }
    size = got;
    buf.resize(size);
  }
  auto utf8 = toUtf8(buf);
  if (!utf8) return std::unexpected(utf8.error().wrap("getwd"));
  return utf8;
}

std::expected<std::string, Error> makeAbs(std::string_view path) {
  // Built before an empty path becomes ".", so that errors show the path as it was given.
  const std::string context = "abs " + std::string(path);
  if (path.empty()) path = ".";
  // The system reads the path up to its first NUL, so one inside would silently cut it short.
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(sysError(ERROR_INVALID_NAME).wrap(context));
  }
  auto wide = toUtf16(path);
  if (!wide) return std::unexpected(wide.error().wrap(context));
  std::wstring buf;
  DWORD size = 0;
  for (;;) {
    const DWORD got =
        GetFullPathNameW(wide->c_str(), size, size == 0 ? nullptr : buf.data(), nullptr);
    if (got == 0) return std::unexpected(sysError(static_cast<int>(GetLastError())).wrap(context));
    if (got < size) {
      buf.resize(got);
      break;
    }
    size = got;
    buf.resize(size);
  }
  auto utf8 = toUtf8(buf);
  if (!utf8) return std::unexpected(utf8.error().wrap(context));
  return clean(Rules::windows, *utf8);
}

}  // namespace drovlin::paths
