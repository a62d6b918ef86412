/*
 * Tells what kind of thing a path names and reads a whole file into memory through the Win32
 * wide-character calls. Both functions refuse an embedded NUL first, since c_str() would end the
 * name there and reach a different file.
 */
#include "fsys.h"
#include "win32.h"

namespace drovlin {

fileKind statKind(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return fileKind::missing;
  WIN32_FILE_ATTRIBUTE_DATA data;
  // Each failure of this query counts as missing, a refused access too.
  if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data))
    return fileKind::missing;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fileKind::directory;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return fileKind::other;
  return fileKind::file;
}

std::expected<std::string, Error> readFile(std::string_view path) {
  const std::string p(path);
  if (p.find('\0') != std::string::npos)
    return std::unexpected(sysError(ERROR_INVALID_NAME).wrap("open " + p));
  HANDLE h = CreateFileW(toWide(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return std::unexpected(sysError(static_cast<int>(GetLastError())).wrap("open " + p));
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      // Taken before CloseHandle, which may overwrite the last error.
      Error err = sysError(static_cast<int>(GetLastError())).wrap("read " + p);
      CloseHandle(h);
      return std::unexpected(err);
    }
    // A successful read of zero bytes is the end of the file.
    if (n == 0) break;
    data.append(buf, n);
  }
  CloseHandle(h);
  return data;
}

}  // namespace drovlin
