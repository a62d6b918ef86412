#include "paths.h"
#include "win32.h"

namespace drovlin::paths {

Rules nativeRules() { return Rules::windows; }

std::expected<std::string, Error> workingDir() {
  // Each call returns the size needed, terminator included, while the buffer
  // is too small (the directory may change between calls), else the length.
  std::wstring buf;
  DWORD size = 0;
  for (;;) {
    const DWORD got = GetCurrentDirectoryW(size, size == 0 ? nullptr : buf.data());
    if (got == 0) return std::unexpected(sysError(static_cast<int>(GetLastError())).wrap("getwd"));
    if (got < size) {
      buf.resize(got);
      break;
    }
    size = got;
    buf.resize(size);
  }
  return fromWide(buf);
}

}  // namespace drovlin::paths
