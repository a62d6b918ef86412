#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include "fs.h"
#include "win32.h"

namespace drovlin {

namespace {

HANDLE handleOf(osHandle h) { return reinterpret_cast<HANDLE>(h); }
osHandle osHandleOf(HANDLE h) { return reinterpret_cast<osHandle>(h); }

Error lastError() { return sysError(static_cast<int>(GetLastError())); }

constexpr DWORD kMaxChunk = 1u << 30;

DWORD chunkOf(std::size_t n) { return n > kMaxChunk ? kMaxChunk : static_cast<DWORD>(n); }

// The extended-length form of path in UTF-16, the form every call here takes.
std::expected<std::wstring, Error> widePath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    return std::unexpected(sysError(ERROR_INVALID_NAME));
  }
  return toWide(nativePath(path));
}

// Closes a handle when it goes out of scope.
struct handleCloser {
  HANDLE h;
  ~handleCloser() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// The path with trailing dots and blanks dropped from every element: Wine
// reports the final path of "\\?\C:\web." as "\\?\C:\web".
std::wstring withoutTrailingDots(std::wstring_view path) {
  std::wstring out;
  out.reserve(path.size());
  auto trim = [&out] {
    while (!out.empty() && (out.back() == L'.' || out.back() == L' ')) out.pop_back();
  };
  for (wchar_t c : path) {
    if (c == L'\\') trim();
    out.push_back(c);
  }
  trim();
  return out;
}

// Whether a and b are the same text but for letter case, as the file system
// compares names.
bool equalIgnoringCase(std::wstring_view a, std::wstring_view b) {
  constexpr std::size_t kMaxInt = static_cast<std::size_t>(std::numeric_limits<int>::max());
  if (a.size() > kMaxInt || b.size() > kMaxInt) return false;
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The path the system reached with the open handle h, in the extended form;
// none when it cannot be told.
std::optional<std::wstring> finalPath(HANDLE h) {
  std::wstring buf(512, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(n + 1);
  }
}

// The device form of a drive path ("\\.\C:\x") in the extended form
// ("\\?\C:\x") that a final path comes back in; any other path unchanged.
std::wstring extendedDrivePath(std::wstring path) {
  if (path.size() >= 6 && path.starts_with(L"\\\\.\\") && path[5] == L':' &&
      ((path[4] >= L'A' && path[4] <= L'Z') || (path[4] >= L'a' && path[4] <= L'z')))
    path[2] = L'?';
  return path;
}

// True when the handle's final path is the path it was opened with (letter
// case, trailing dots and blanks of an element, and the device or the
// extended form of a drive path aside): false when the open went through a
// link to somewhere else (Wine resolves links even when asked not to) or the
// final path cannot be told.
bool reachesOwnPath(HANDLE h, const std::wstring& opened) {
  auto final = finalPath(h);
  if (!final) return false;
  return equalIgnoringCase(withoutTrailingDots(*final),
                           withoutTrailingDots(extendedDrivePath(opened)));
}

fileKind kindOfAttributes(DWORD attrs) {
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return fileKind::link;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return fileKind::directory;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return fileKind::other;
  return fileKind::file;
}

std::chrono::system_clock::time_point wallTime(const FILETIME& ft) {
  return wallTimeFromFileTime((std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
}

// Removes the entry through a handle of its own, never through a link.
Error removeByHandle(std::string_view path, bool wantDir) {
  const std::string context = "remove " + std::string(path);
  auto w = widePath(path);
  if (!w) return w.error().wrap(context);
  HANDLE h =
      CreateFileW(w->c_str(), DELETE | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError().wrap(context);
  handleCloser closer{h};
  if (!reachesOwnPath(h, *w))
    return Error::msg("opening it reaches another path (a link?)").wrap(context);
  if (wantDir) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return lastError().wrap(context);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return sysError(ERROR_DIRECTORY).wrap(context);
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition))
    return lastError().wrap(context);
  return {};
}

// Opens path with the access and the disposition given, shared for reading
// and writing; failure is "open <path>: <message>".
std::expected<std::unique_ptr<File>, Error> openWith(std::string_view path, DWORD access,
                                                     DWORD disposition) {
  const std::string p(path);
  auto w = widePath(path);
  if (!w) return std::unexpected(w.error().wrap("open " + p));
  HANDLE h = CreateFileW(w->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastError().wrap("open " + p));
  return std::make_unique<File>(osHandleOf(h), p);
}

}  // namespace

ioResult writeAll(osHandle h, std::span<const char> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    if (!WriteFile(handleOf(h), data.data() + done, chunkOf(data.size() - done), &n, nullptr))
      return {done, lastError()};
    if (n == 0) return {done, Error::msg("short write")};
    done += n;
  }
  return {done, Error()};
}

std::expected<FileInfo, Error> File::stat() const {
  // The standard information alone: GetFileInformationByHandle also asks for
  // the volume's serial number, which costs a millisecond a file under Wine.
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(handleOf(h_), FileStandardInfo, &info, sizeof info)) {
    // Pipes and character devices have no such information.
    if (GetFileType(handleOf(h_)) != FILE_TYPE_DISK) return FileInfo{};
    return std::unexpected(lastError().wrap("stat " + name_));
  }
  const bool dir = info.Directory != FALSE;
  const bool disk = GetFileType(handleOf(h_)) == FILE_TYPE_DISK;
  return FileInfo{static_cast<std::int64_t>(info.EndOfFile.QuadPart), dir, disk && !dir};
}

std::expected<std::size_t, Error> File::read(std::span<char> buf) {
  DWORD n = 0;
  if (!ReadFile(handleOf(h_), buf.data(), chunkOf(buf.size()), &n, nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(sysError(static_cast<int>(code)).wrap("read " + name_));
  }
  return n;
}

Error File::close() {
  if (h_ == invalidOSHandle) return {};
  if (!CloseHandle(handleOf(std::exchange(h_, invalidOSHandle))))
    return lastError().wrap("close " + name_);
  return {};
}

std::expected<std::int64_t, Error> File::copyTo(outputFile& dst, std::int64_t limit,
                                                std::int64_t size) {
  constexpr std::size_t kBufferSize = std::size_t{4} << 20;
  const std::int64_t want = limit < std::numeric_limits<std::int64_t>::max()
                                ? std::max<std::int64_t>(limit, 0) + 1
                                : limit;
  return copyThroughBuffer(dst, want, kBufferSize, size);
}

namespace {

OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return o;
}

}  // namespace

Error File::writeAt(std::int64_t offset, std::span<const char> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    OVERLAPPED o = at(offset + static_cast<std::int64_t>(done));
    DWORD n = 0;
    if (!WriteFile(handleOf(h_), data.data() + done, chunkOf(data.size() - done), &n, &o))
      return lastError().wrap("write " + name_);
    if (n == 0) return Error::msg("short write").wrap("write " + name_);
    done += n;
  }
  return {};
}

std::expected<std::size_t, Error> File::readAt(std::int64_t offset, std::span<char> buf) {
  OVERLAPPED o = at(offset);
  DWORD n = 0;
  if (!ReadFile(handleOf(h_), buf.data(), chunkOf(buf.size()), &n, &o)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(sysError(static_cast<int>(code)).wrap("read " + name_));
  }
  return n;
}

std::expected<std::int64_t, Error> File::copyRangeTo(outputFile& dst, std::int64_t dstOffset,
                                                     std::int64_t count) {
  return copyRangeThroughBuffer(*this, 0, dst, dstOffset, count);
}

std::expected<std::chrono::system_clock::time_point, Error> File::modTime() const {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(handleOf(h_), FileBasicInfo, &info, sizeof info))
    return std::unexpected(lastError().wrap("stat " + name_));
  FILETIME ft{};
  ft.dwLowDateTime = static_cast<DWORD>(info.LastWriteTime.QuadPart & 0xFFFFFFFF);
  ft.dwHighDateTime =
      static_cast<DWORD>(static_cast<std::uint64_t>(info.LastWriteTime.QuadPart) >> 32);
  return wallTime(ft);
}

bool isExist(const Error& err) {
  return err.sysCode() == ERROR_ALREADY_EXISTS || err.sysCode() == ERROR_FILE_EXISTS;
}

bool isNotExist(const Error& err) {
  return err.sysCode() == ERROR_FILE_NOT_FOUND || err.sysCode() == ERROR_PATH_NOT_FOUND;
}

namespace {

// The system's file system on Windows.
class windowsFileSystem final : public fileSystem {
 public:
  std::expected<std::unique_ptr<inputFile>, Error> openSource(std::string_view path) override {
    const std::string native = nativePath(path);
    if (path.find('\0') != std::string_view::npos)
      return std::unexpected(sysError(ERROR_INVALID_NAME).wrap("open " + std::string(path)));
    const std::wstring w = toWide(native);
    HANDLE h = CreateFileW(
        w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h != INVALID_HANDLE_VALUE) return std::make_unique<File>(osHandleOf(h), std::string(path));
    // The plain open also opens a directory, which the callers then refuse.
    h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastError().wrap("open " + native));
    return std::make_unique<File>(osHandleOf(h), native);
  }

  std::expected<std::unique_ptr<outputFile>, Error> createExclusive(
      std::string_view path) override {
    return openWith(path, GENERIC_WRITE, CREATE_NEW);
  }

  std::expected<std::unique_ptr<outputFile>, Error> createTruncate(std::string_view path) override {
    const std::string p(path);
    const std::string context = "open " + p;
    auto w = widePath(path);
    if (!w) return std::unexpected(w.error().wrap(context));
    const DWORD attrs = GetFileAttributesW(w->c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
      return std::unexpected(Error::msg("is a link").wrap(context));
    // An existing file is opened without truncating, so that a handle that
    // reached another path through a link is closed before anything is
    // changed; a new one is created with the right to delete it, so that a
    // refused create leaves nothing behind.
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
    constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = INVALID_HANDLE_VALUE;
    bool created = false;
    for (int attempt = 0; attempt < 2 && h == INVALID_HANDLE_VALUE; ++attempt) {
      h = CreateFileW(w->c_str(), GENERIC_WRITE, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
      if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) break;
      h = CreateFileW(w->c_str(), GENERIC_WRITE | DELETE, kShare, nullptr, CREATE_NEW, kFlags,
                      nullptr);
      created = h != INVALID_HANDLE_VALUE;
      // Another process created it in between: open that one.
      if (!created && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastError().wrap(context));
    auto file = std::make_unique<File>(osHandleOf(h), p);
    auto refuse = [&](Error err) {
      if (created) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
      }
      return std::unexpected(err.wrap(context));
    };
    if (!reachesOwnPath(h, *w)) return refuse(Error::msg("is a link"));
    if (GetFileType(h) != FILE_TYPE_DISK) return refuse(Error::msg("not a regular file"));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return refuse(lastError());
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
      return refuse(sysError(ERROR_ACCESS_DENIED));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
      return refuse(Error::msg("not a regular file"));
    if (!SetEndOfFile(h)) return refuse(lastError());
    return file;
  }

  std::expected<std::unique_ptr<inputFile>, Error> openRead(std::string_view path) override {
    return openWith(path, GENERIC_READ, OPEN_EXISTING);
  }

  fileKind pathKind(std::string_view path, followLinks follow) override {
    auto w = widePath(path);
    if (!w) return fileKind::missing;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(w->c_str(), GetFileExInfoStandard, &data)) return fileKind::missing;
    const fileKind kind = kindOfAttributes(data.dwFileAttributes);
    if (kind != fileKind::link || follow == followLinks::no) return kind;
    HANDLE h = CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fileKind::missing;
    handleCloser closer{h};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return fileKind::missing;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? fileKind::directory
                                                              : fileKind::file;
  }

  std::string resolvedPath(std::string_view path) override {
    if (path.empty() || path.find('\0') != std::string_view::npos) return paths::clean(path);
    const std::wstring full = toWide(nativePath(path));
    // The longest leading part that opens (links followed), then the rest as
    // written; the drive or share root is the last part tried.
    std::size_t end = full.size();
    for (;;) {
      const std::wstring part = full.substr(0, end);
      HANDLE h =
          CreateFileW(part.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        auto final = finalPath(h);
        CloseHandle(h);
        if (final) {
          while (final->ends_with(L'\\')) final->pop_back();
          std::wstring rest = full.substr(end);
          if (!rest.empty() && !rest.starts_with(L'\\')) rest.insert(0, 1, L'\\');
          return fromWide(*final + rest);
        }
      }
      // "\\?\C:\" is the drive's root; "\\?\C:" would be the volume itself.
      const std::size_t sep = part.find_last_of(L'\\', part.size() - 2);
      if (sep == std::wstring::npos || sep < 6 || end <= 7)
        return fromWide(extendedDrivePath(full));
      end = sep == 6 ? 7 : sep;
    }
  }

  std::int64_t regularFileSize(std::string_view path) override {
    auto w = widePath(path);
    if (!w) return -1;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(w->c_str(), GetFileExInfoStandard, &data) ||
        kindOfAttributes(data.dwFileAttributes) != fileKind::file)
      return -1;
    return static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  }

  std::expected<std::vector<dirEntry>, Error> listDir(std::string_view path) override {
    const std::string p(path);
    auto w = widePath(path);
    if (!w) return std::unexpected(w.error().wrap("open " + p));
    std::wstring pattern = *w;
    if (!pattern.ends_with(L'\\')) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                nullptr, 0);
    std::vector<dirEntry> entries;
    if (h == INVALID_HANDLE_VALUE) {
      // An empty root directory has not even "." and "..".
      if (GetLastError() == ERROR_FILE_NOT_FOUND &&
          pathKind(path, followLinks::yes) == fileKind::directory)
        return entries;
      return std::unexpected(lastError().wrap("open " + p));
    }
    for (;;) {
      const std::wstring_view name = data.cFileName;
      if (name != L"." && name != L"..") {
        entries.push_back(dirEntry{fromWide(name), kindOfAttributes(data.dwFileAttributes),
                                   wallTime(data.ftLastWriteTime)});
      }
      if (!FindNextFileW(h, &data)) {
        const DWORD code = GetLastError();
        FindClose(h);
        if (code != ERROR_NO_MORE_FILES)
          return std::unexpected(sysError(static_cast<int>(code)).wrap("read " + p));
        break;
      }
    }
    std::sort(entries.begin(), entries.end(),
              [](const dirEntry& a, const dirEntry& b) { return a.Name < b.Name; });
    return entries;
  }

  Error makeDir(std::string_view path) override {
    auto w = widePath(path);
    if (!w) return w.error();
    if (!CreateDirectoryW(w->c_str(), nullptr)) return lastError();
    return {};
  }

  Error removeEmptyDir(std::string_view path) override { return removeByHandle(path, true); }

  Error removeEntry(std::string_view path) override { return removeByHandle(path, false); }

  Error renameEntry(std::string_view from, std::string_view to) override {
    const std::string context = "rename " + std::string(from);
    auto f = widePath(from);
    if (!f) return f.error().wrap(context);
    auto t = widePath(to);
    if (!t) return t.error().wrap(context);
    // Without MOVEFILE_REPLACE_EXISTING an existing target is an error.
    if (!MoveFileExW(f->c_str(), t->c_str(), 0)) return lastError().wrap(context);
    return {};
  }

  std::expected<dirEntry, Error> statEntry(std::string_view path) override {
    auto w = widePath(path);
    if (!w) return std::unexpected(w.error());
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(w->c_str(), GetFileExInfoStandard, &data))
      return std::unexpected(lastError());
    return dirEntry{paths::base(path), kindOfAttributes(data.dwFileAttributes),
                    wallTime(data.ftLastWriteTime)};
  }

  Error removeDirTree(std::string_view path) override {
    const std::string p(path);
    if (Error err = emptyDirTree(p)) return err;
    return removeEmptyDir(p);
  }

  std::expected<std::int64_t, Error> diskFree(std::string_view path) override {
    auto w = widePath(path);
    if (!w) return std::unexpected(w.error());
    if (!w->ends_with(L'\\')) *w += L'\\';
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(w->c_str(), &available, &total, &free)) {
      return std::unexpected(lastError());
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (available.QuadPart > kMax) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(available.QuadPart);
  }

  std::string shortBaseName(std::string_view path) override {
    if (path.empty() || path.find('\0') != std::string_view::npos) return "";
    const std::string native = nativePath(path);
    // What the system's short path gives: nothing for a path with a wildcard
    // (which Windows names cannot hold, but a Linux file's under Wine can), and
    // no name at the end of a root.
    const std::string plain = stripExtendedPrefix(native);
    if (plain.find_first_of("*?") != std::string::npos) return "";
    const std::string_view name = paths::lastElement(paths::Rules::windows, plain);
    if (name.empty() || name == "." || name == "..") return "";
    // The directory entry of the file itself carries both its names; the short
    // one is empty where the stored name is already short or the volume keeps
    // no short names, and the stored name is then the short name.
    WIN32_FIND_DATAW data;
    const HANDLE h = FindFirstFileExW(toWide(native).c_str(), FindExInfoStandard, &data,
                                      FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return "";
    FindClose(h);
    const std::wstring_view stored = data.cFileName;
    const std::wstring_view alternate = data.cAlternateFileName;
    // Only the entry named, by either of its names: never another one that a
    // pattern character of the search ('<', '>', '"' on Windows) matched.
    const std::wstring wanted = toWide(name);
    if (!equalIgnoringCase(wanted, stored) && !equalIgnoringCase(wanted, alternate)) return "";
    return fromWide(alternate.empty() ? stored : alternate);
  }

 private:
  // Removes everything inside the directory path. The directory is held open
  // (itself, not a link's target, and without FILE_SHARE_DELETE, so it cannot
  // be renamed or replaced) while its entries go; each entry goes through
  // removeEntry, which refuses one whose open reaches another path. Goes on
  // past failures and returns the first.
  Error emptyDirTree(const std::string& path) {
    const std::string context = "remove " + path;
    auto w = widePath(path);
    if (!w) return w.error().wrap(context);
    HANDLE h = CreateFileW(w->c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError().wrap(context);
    handleCloser closer{h};
    if (!reachesOwnPath(h, *w))
      return Error::msg("opening it reaches another path (a link?)").wrap(context);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return lastError().wrap(context);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return sysError(ERROR_DIRECTORY).wrap(context);
    auto entries = listDir(path);
    if (!entries) return entries.error();
    Error first;
    for (const dirEntry& e : *entries) {
      const std::string child = path + "\\" + e.Name;
      Error err;
      if (e.Kind == fileKind::directory) {
        err = emptyDirTree(child);
        if (!err) err = removeEmptyDir(child);
      } else {
        err = removeEntry(child);
      }
      if (err && !first) first = std::move(err);
    }
    return first;
  }
};

}  // namespace

fileSystem& systemFileSystem() {
  static windowsFileSystem fs;
  return fs;
}

}  // namespace drovlin
