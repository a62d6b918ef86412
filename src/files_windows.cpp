/*
 * Implements file, directory, random-byte and free-space operations with Win32 calls. UTF-8 paths
 * go through wide or widePath, which refuse a NUL and convert to UTF-16; the handle from
 * CreateFileW then moves into a File, which reads, writes and closes through it. Failures mostly
 * carry the GetLastError code, which has to be fetched before another call replaces it, and
 * isExist and isNotExist sort those codes.
 */
#include "win32.h"
// clang-format off
#include <bcrypt.h>
// clang-format on

#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>

#include "files.h"

namespace drovlin {

namespace {

HANDLE handleOf(File::native h) { return reinterpret_cast<HANDLE>(h); }
File::native nativeOf(HANDLE h) { return reinterpret_cast<File::native>(h); }

Error lastError() { return sysError(static_cast<int>(GetLastError())); }

// UTF-16 for a Windows call; invalid UTF-8 becomes U+FFFD, a NUL cannot be passed.
std::expected<std::wstring, Error> wide(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(sysError(ERROR_INVALID_NAME));
  }
  return toWide(path);
}

// The extended-length form of path in UTF-16, for the calls that create and inspect.
std::expected<std::wstring, Error> widePath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(sysError(ERROR_INVALID_NAME));
  }
  return toWide(nativePath(path));
}

constexpr DWORD kMaxChunk = 1u << 30;

// ReadFile and WriteFile take 32-bit counts. Capping at 1 GiB keeps a large size from being
// truncated: 4 GiB + 1 cast directly would become 1.
DWORD chunkOf(std::size_t n) { return n > kMaxChunk ? kMaxChunk : static_cast<DWORD>(n); }

}  // namespace

std::expected<FileInfo, Error> File::stat() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handleOf(h_), &info)) {
    return std::unexpected(lastError().wrap("stat " + name_));
  }
  // The size arrives as two 32-bit halves: high 1 and low 5 make 4294967301.
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return FileInfo{static_cast<std::int64_t>(size),
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

std::expected<std::size_t, Error> File::read(std::span<char> buf) {
  DWORD n = 0;
  if (!ReadFile(handleOf(h_), buf.data(), chunkOf(buf.size()), &n, nullptr)) {
    const DWORD code = GetLastError();
    // A broken pipe means the writing end was closed, so it is reported as end of file, with 0
    // bytes.
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(sysError(static_cast<int>(code)).wrap("read " + name_));
  }
  return n;
}

Error File::writeAll(std::span<const char> data) {
  while (!data.empty()) {
    DWORD n = 0;
    if (!WriteFile(handleOf(h_), data.data(), chunkOf(data.size()), &n, nullptr)) {
      return lastError().wrap("write " + name_);
    }
    data = data.subspan(n);
  }
  return {};
}

Error File::close() {
  if (h_ == kInvalid) return {};
  // The handle is exchanged before the result is known, so a failed close is not tried again by
  // the destructor.
  if (!CloseHandle(handleOf(std::exchange(h_, kInvalid))))
    return lastError().wrap("close " + name_);
  return {};
}

std::expected<File, Error> openSource(std::string_view path) {
  const std::string native = nativePath(path);
  // native has already been through nativePath, so wide converts it as it stands; widePath would
  // apply nativePath a second time.
  auto w = wide(native);
  if (!w) return std::unexpected(w.error().wrap("open " + std::string(path)));
  // Sharing deletion lets other processes rename or delete the file while it is being read.
  HANDLE h = CreateFileW(w->c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h != INVALID_HANDLE_VALUE) return File(nativeOf(h), std::string(path));
  // The plain open also opens a directory, which the callers then refuse.
  h = CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // The code reported belongs to the second CreateFileW; that of the first attempt is dropped.
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastError().wrap("open " + native));
  return File(nativeOf(h), native);
}

std::expected<File, Error> createExclusive(std::string_view path) {
  const std::string p(path);
  auto w = widePath(path);
  if (!w) return std::unexpected(w.error().wrap("open " + p));
  // CREATE_NEW fails if the name is taken, with no gap between check and creation. Without
  // FILE_SHARE_DELETE, others cannot open the file for deletion while this handle is open.
  HANDLE h = CreateFileW(w->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastError().wrap("open " + p));
  return File(nativeOf(h), p);
}

Error makeDir(std::string_view path) {
  auto w = widePath(path);
  if (!w) return w.error();
  if (!CreateDirectoryW(w->c_str(), nullptr)) return lastError();
  return {};
}

Error removeEmptyDir(std::string_view path) {
  const std::string p(path);
  auto w = widePath(path);
  if (!w) return w.error().wrap("remove " + p);
  if (!RemoveDirectoryW(w->c_str())) return lastError().wrap("remove " + p);
  return {};
}

bool isExist(const Error& err) {
  // Two codes are needed: CreateDirectoryW reports ERROR_ALREADY_EXISTS, while CreateFileW with
  // CREATE_NEW reports ERROR_FILE_EXISTS.
  return err.sysCode() == ERROR_ALREADY_EXISTS || err.sysCode() == ERROR_FILE_EXISTS;
}

bool isNotExist(const Error& err) {
  // ERROR_PATH_NOT_FOUND means that a parent directory is missing; makeDirAll relies on it to
  // create the parents first.
  return err.sysCode() == ERROR_FILE_NOT_FOUND || err.sysCode() == ERROR_PATH_NOT_FOUND;
}

std::expected<std::vector<std::uint8_t>, Error> secureRandomBytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  std::size_t got = 0;
  while (got < count) {
    const ULONG chunk = chunkOf(count - got);
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + got, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Failing NTSTATUS values are negative. The unsigned cast below gives the usual hex form, so
    // -1073741811 prints as c000000d.
    if (status < 0) {
      char hex[16];
      auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(status), 16);
      return std::unexpected(Error::msg("BCryptGenRandom: status 0x" + std::string(hex, r.ptr)));
    }
    // On success the whole chunk has been filled, so got advances by the size requested.
    got += chunk;
  }
  return out;
}

std::string shortPathName(std::string_view path) {
  if (path.empty()) return "";
  auto w = wide(path);
  if (!w) return "";
  constexpr DWORD kUnits = 32768;
  const auto buf = std::make_unique<wchar_t[]>(kUnits);
  const DWORD n = GetShortPathNameW(w->c_str(), buf.get(), kUnits);
  // GetShortPathNameW returns 0 on failure and the needed size when the buffer is too small. Both
  // end as an empty string, so callers see no error code.
  if (n == 0 || n > kUnits) return "";
  return fromWide(std::wstring_view(buf.get()));
}

std::expected<std::int64_t, Error> diskFree(std::string_view path) {
  auto abs = paths::makeAbs(path);
  // If no absolute form can be made, the path is queried as given.
  auto w = wide(abs ? std::string_view(*abs) : path);
  if (!w) return std::unexpected(w.error());
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  ULARGE_INTEGER free{};
  if (!GetDiskFreeSpaceExW(w->c_str(), &available, &total, &free)) {
    return std::unexpected(lastError());
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // available is what the calling user may use, quotas included; a value beyond int64 is reported
  // as the maximum.
  if (available.QuadPart > kMax) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(available.QuadPart);
}

}  // namespace drovlin
