/*
 * Implements file, directory, random-byte and free-space operations with POSIX and Linux calls.
 * openSource and createExclusive hand a fresh descriptor to a File, whose stat, read and writeAll
 * use it until close swaps the handle for kInvalid. Failures carry errno inside an Error, which
 * isExist and isNotExist can classify afterwards.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <limits>

#include "files.h"

namespace drovlin {

namespace {

int fdOf(File::native h) { return static_cast<int>(h); }

// A C string ends at its first NUL, so "a\0b" would reach the kernel as "a" and name a different
// file.
bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace

std::expected<FileInfo, Error> File::stat() const {
  struct stat st {};
  if (::fstat(fdOf(h_), &st) != 0) return std::unexpected(sysError(errno).wrap("stat " + name_));
  return FileInfo{static_cast<std::int64_t>(st.st_size), S_ISDIR(st.st_mode)};
}

std::expected<std::size_t, Error> File::read(std::span<char> buf) {
  // The byte count comes back as a signed ssize_t, so a larger request has no portable meaning.
  const std::size_t want = buf.size() > SSIZE_MAX ? SSIZE_MAX : buf.size();
  for (;;) {
    const ssize_t n = ::read(fdOf(h_), buf.data(), want);
    // A count below buf.size() is a normal result; 0 for a non-empty buffer means end of file.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(sysError(errno).wrap("read " + name_));
  }
}

Error File::writeAll(std::span<const char> data) {
  while (!data.empty()) {
    const std::size_t chunk = data.size() > SSIZE_MAX ? SSIZE_MAX : data.size();
    const ssize_t n = ::write(fdOf(h_), data.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError(errno).wrap("write " + name_);
    }
    // The kernel may take fewer bytes than offered: if 4 of 10 are accepted, the next pass sends
    // the other 6.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Error File::close() {
  if (h_ == kInvalid) return {};
  // The handle is given up before the system call, so a second close returns early instead of
  // closing a descriptor number that may have been reused.
  const int fd = fdOf(std::exchange(h_, kInvalid));
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR) return sysError(errno).wrap("close " + name_);
  return {};
}

std::expected<File, Error> openSource(std::string_view path) {
  if (hasNul(path)) return std::unexpected(sysError(EINVAL).wrap("open " + std::string(path)));
  const std::string native = nativePath(path);
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(sysError(errno).wrap("open " + native));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return File(fd, std::string(path));
}

std::expected<File, Error> createExclusive(std::string_view path) {
  const std::string p(path);
  if (hasNul(path)) return std::unexpected(sysError(EINVAL).wrap("open " + p));
  int fd;
  do {
    // O_EXCL joins the existence check and the creation in one atomic step; a taken name fails
    // with EEXIST.
    fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(sysError(errno).wrap("open " + p));
  return File(fd, p);
}

Error makeDir(std::string_view path) {
  if (hasNul(path)) return sysError(EINVAL);
  // The error stays unwrapped. An existing directory gives EEXIST, which makeDirAll then accepts.
  if (::mkdir(std::string(path).c_str(), 0755) != 0) return sysError(errno);
  return {};
}

Error removeEmptyDir(std::string_view path) {
  const std::string p(path);
  if (hasNul(path)) return sysError(EINVAL).wrap("remove " + p);
  if (::rmdir(p.c_str()) != 0) return sysError(errno).wrap("remove " + p);
  return {};
}

bool isExist(const Error& err) { return err.sysCode() == EEXIST; }

bool isNotExist(const Error& err) { return err.sysCode() == ENOENT; }

std::expected<std::vector<std::uint8_t>, Error> secureRandomBytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  std::size_t got = 0;
  while (got < count) {
    // getrandom may return fewer bytes than asked, so got marks where the next call continues.
    const ssize_t n = ::getrandom(out.data() + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sysError(errno).wrap("getrandom"));
    }
    got += static_cast<std::size_t>(n);
  }
  return out;
}

std::string shortPathName(std::string_view) { return ""; }

std::expected<std::int64_t, Error> diskFree(std::string_view path) {
  auto abs = paths::makeAbs(path);
  const std::string p = abs ? *abs : std::string(path);
  if (hasNul(p)) return std::unexpected(sysError(EINVAL));
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return std::unexpected(sysError(errno));
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
  const std::uint64_t blocks = st.f_bavail;
  const std::uint64_t size = st.f_frsize;
  // Dividing first avoids an overflowing product: with 4096-byte units, more than 2251799813685247
  // blocks are reported as the int64 maximum.
  if (size != 0 && blocks > kMax / size) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(blocks * size);
}

}  // namespace drovlin
