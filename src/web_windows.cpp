/*
 * Creates a file or empties an existing one, writes the given bytes through the Win32 API and
 * returns the first failure with its step and path.
 */
#include <string>

#include "files.h"
#include "web.h"
#include "win32.h"

namespace drovlin {

Error writeNewFile(std::string_view path, std::string_view data) {
  const std::string p(path);
  if (p.find('\0') != std::string::npos) return sysError(ERROR_INVALID_NAME).wrap("open " + p);
  HANDLE h =
      CreateFileW(toWide(nativePath(p)).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return sysError(static_cast<int>(GetLastError())).wrap("open " + p);
  Error err;
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t left = data.size() - done;
    // WriteFile counts in a DWORD, so each call gets at most 1 GiB: 2.5 GiB goes as 1, 1 and 0.5.
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!WriteFile(h, data.data() + done, chunk, &n, nullptr)) {
      err = sysError(static_cast<int>(GetLastError())).wrap("write " + p);
      break;
    }
    // A success that wrote nothing would leave done unchanged and repeat the loop forever.
    if (n == 0) {
      err = Error::msg("short write").wrap("write " + p);
      break;
    }
    done += n;
  }
  if (!CloseHandle(h) && !err) err = sysError(static_cast<int>(GetLastError())).wrap("close " + p);
  return err;
}

}  // namespace drovlin
