#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "fs.h"
#include "stop.h"

namespace drovlin {

namespace {

int fdOf(osHandle h) { return static_cast<int>(h); }

bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::expected<std::unique_ptr<File>, Error> openWith(std::string_view path, int flags) {
  const std::string p(path);
  if (hasNul(path)) return std::unexpected(sysError(EINVAL).wrap("open " + p));
  int fd;
  do {
    fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(sysError(errno).wrap("open " + p));
  return std::make_unique<File>(fd, p);
}

fileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return fileKind::file;
  if (S_ISDIR(mode)) return fileKind::directory;
  if (S_ISLNK(mode)) return fileKind::link;
  return fileKind::other;
}

std::chrono::system_clock::time_point wallTime(const struct timespec& ts) {
  return wallTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}

struct dirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// A descriptor with one owner, closed when the owner is destroyed; moving
// hands it on. Empty (-1) when the open failed, after release and reset.
class ownedFd {
 public:
  ownedFd() = default;
  explicit ownedFd(int fd) : fd_(fd) {}
  ownedFd(ownedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ownedFd& operator=(ownedFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ownedFd(const ownedFd&) = delete;
  ownedFd& operator=(const ownedFd&) = delete;
  ~ownedFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// The descriptor, no longer owned here.
  int release() { return std::exchange(fd_, -1); }
  /// Closes the descriptor (Linux releases it even when close fails).
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

}  // namespace

ioResult writeAll(osHandle h, std::span<const char> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t chunk = std::min<std::size_t>(data.size() - done, SSIZE_MAX);
    const ssize_t n = ::write(fdOf(h), data.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, sysError(errno)};
    }
    done += static_cast<std::size_t>(n);
  }
  return {done, Error()};
}

std::expected<FileInfo, Error> File::stat() const {
  struct stat st {};
  if (::fstat(fdOf(h_), &st) != 0) return std::unexpected(sysError(errno).wrap("stat " + name_));
  return FileInfo{static_cast<std::int64_t>(st.st_size), S_ISDIR(st.st_mode), S_ISREG(st.st_mode)};
}

std::expected<std::size_t, Error> File::read(std::span<char> buf) {
  const std::size_t want = std::min<std::size_t>(buf.size(), SSIZE_MAX);
  for (;;) {
    const ssize_t n = ::read(fdOf(h_), buf.data(), want);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(sysError(errno).wrap("read " + name_));
  }
}

Error File::close() {
  if (h_ == invalidOSHandle) return {};
  const int fd = fdOf(std::exchange(h_, invalidOSHandle));
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR) return sysError(errno).wrap("close " + name_);
  return {};
}

std::expected<std::int64_t, Error> File::copyTo(outputFile& dst, std::int64_t limit,
                                                std::int64_t size) {
  // One kernel copy moves at most this much, so that a file growing past the
  // limit is noticed; the kernel caps a call near 2 GiB anyway.
  constexpr std::int64_t kKernelChunk = std::int64_t{1} << 30;
  constexpr std::size_t kBufferSize = std::size_t{1} << 20;
  const std::int64_t want = limit < std::numeric_limits<std::int64_t>::max()
                                ? std::max<std::int64_t>(limit, 0) + 1
                                : limit;
  if (size < 0) {
    struct stat st {};
    size = ::fstat(fdOf(h_), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  }
  std::int64_t copied = 0;
  // A file that is not the system's takes the bytes through the buffer.
  while (dst.handle() != invalidOSHandle && copied < want) {
    if (stopRequested()) return std::unexpected(stoppedError());
    const auto chunk = static_cast<std::size_t>(std::min(want - copied, kKernelChunk));
    const ssize_t n = ::copy_file_range(fdOf(h_), nullptr, fdOf(dst.handle()), nullptr, chunk, 0);
    if (n > 0) {
      copied += n;
      continue;
    }
    if (n == 0) {
      if (copied > 0 && copied >= size) return copied;
      // Nothing at all, or less than the size says (a special file that
      // shows its bytes only to a read): read on.
      break;
    }
    if (errno == EINTR) continue;
    // The kernel cannot copy between these two files (other file systems on
    // an old kernel, a file system or a file without the call): read them.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    const int code = errno;
    if (code == ENOSPC || code == EDQUOT || code == EFBIG) {
      return std::unexpected(sysError(code).wrap("write " + dst.name()));
    }
    return std::unexpected(sysError(code).wrap("read " + name_));
  }
  if (copied >= want) return copied;
  ::posix_fadvise(fdOf(h_), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto rest = copyThroughBuffer(dst, want - copied, kBufferSize, size - copied);
  if (!rest) return std::unexpected(rest.error());
  return copied + *rest;
}

Error File::writeAt(std::int64_t offset, std::span<const char> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t chunk = std::min<std::size_t>(data.size() - done, SSIZE_MAX);
    const ssize_t n = ::pwrite(fdOf(h_), data.data() + done, chunk,
                               static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError(errno).wrap("write " + name_);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::size_t, Error> File::readAt(std::int64_t offset, std::span<char> buf) {
  const std::size_t want = std::min<std::size_t>(buf.size(), SSIZE_MAX);
  for (;;) {
    const ssize_t n = ::pread(fdOf(h_), buf.data(), want, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(sysError(errno).wrap("read " + name_));
  }
}

std::expected<std::int64_t, Error> File::copyRangeTo(outputFile& dst, std::int64_t dstOffset,
                                                     std::int64_t count) {
  constexpr std::int64_t kKernelChunk = std::int64_t{1} << 30;
  std::int64_t copied = 0;
  // A file that is not the system's takes the bytes through the buffer.
  while (dst.handle() != invalidOSHandle && copied < count) {
    off_t in = static_cast<off_t>(copied);
    off_t out = static_cast<off_t>(dstOffset + copied);
    const auto chunk = static_cast<std::size_t>(std::min(count - copied, kKernelChunk));
    const ssize_t n = ::copy_file_range(fdOf(h_), &in, fdOf(dst.handle()), &out, chunk, 0);
    if (n > 0) {
      copied += n;
      continue;
    }
    if (n == 0) break;  // the end of the file, or a file that shows its bytes only to a read
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    const int code = errno;
    if (code == ENOSPC || code == EDQUOT || code == EFBIG)
      return std::unexpected(sysError(code).wrap("write " + dst.name()));
    return std::unexpected(sysError(code).wrap("read " + name_));
  }
  if (copied >= count) return copied;
  // The rest through the buffer, from where the kernel stopped.
  auto more = copyRangeThroughBuffer(*this, copied, dst, dstOffset + copied, count - copied);
  if (!more) return std::unexpected(more.error());
  return copied + *more;
}

std::expected<std::chrono::system_clock::time_point, Error> File::modTime() const {
  struct stat st {};
  if (::fstat(fdOf(h_), &st) != 0) return std::unexpected(sysError(errno).wrap("stat " + name_));
  return wallTime(st.st_mtim);
}

namespace {

// The names in the open directory fd other than "." and "..", read through a
// descriptor of their own so that fd's position stays untouched.
std::expected<std::vector<std::string>, Error> namesIn(int fd) {
  ownedFd listFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!listFd) return std::unexpected(sysError(errno));
  std::unique_ptr<DIR, dirCloser> dir(::fdopendir(listFd.get()));
  if (!dir) return std::unexpected(sysError(errno));
  listFd.release();  // closed with the listing
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const struct dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return std::unexpected(sysError(errno));
      return names;
    }
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// One directory on the way down the tree being removed.
struct treeLevel {
  ownedFd fd;  // empty while let go, to bound the descriptors held
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // the element below the level above
  std::vector<std::string> names;
  std::size_t next = 0;
  bool failed = false;  // something inside could not be removed
};

// At most this many directories of the walk are held open; the others are
// opened again through ".." of the level below, checked to be the same
// directory, on the way back up.
constexpr std::size_t kHeldLevels = 16;

// The level's directory opened again through the ".." of the directory below
// it, open as `below`, if it is still the directory the level was.
Error holdAgain(treeLevel& level, int below) {
  ownedFd fd(::openat(below, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return sysError(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_dev != level.dev || st.st_ino != level.ino)
    return Error::msg("moved during the removal");
  level.fd = std::move(fd);
  return {};
}

// The removal of everything inside a directory, each entry relative to its
// directory's descriptor and never through a link, so that a directory
// swapped for a link during the walk cannot redirect it. Holds at most
// kHeldLevels descriptors at any depth. Goes on past failures and keeps the
// first; a directory with something left inside stays.
class treeRemoval {
 public:
  explicit treeRemoval(std::string root) : root_(std::move(root)) {}

  // Empties the root, open as rootFd; the first failure.
  Error run(ownedFd rootFd) {
    struct stat st {};
    if (::fstat(rootFd.get(), &st) != 0) return sysError(errno).wrap("remove " + root_);
    auto names = namesIn(rootFd.get());
    if (!names) return names.error().wrap("remove " + root_);
    levels_.push_back({std::move(rootFd), st.st_dev, st.st_ino, "", std::move(*names), 0, false});
    for (;;) {
      treeLevel& top = levels_.back();
      if (top.next < top.names.size()) {
        const std::string name = top.names[top.next++];
        removeOrEnter(name);
      } else if (levels_.size() == 1 || !backUp()) {
        return first_;
      }
    }
  }

 private:
  // Removes the entry `name` of the top level; a directory is entered
  // instead, and removed on the way back up.
  void removeOrEnter(const std::string& name) {
    const int dirFd = levels_.back().fd.get();
    // unlinkat removes anything but a directory, a link as itself; only a
    // directory (EISDIR, or EPERM where the system says so) is walked.
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) return;
    if (errno != EISDIR && errno != EPERM) {
      if (errno != ENOENT) note(sysError(errno).wrap("remove " + pathTo(name)));
      return;
    }
    ownedFd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) {
      const int code = errno;
      if (code == ELOOP || code == ENOTDIR) {
        // Not a directory after all: a file the system would not unlink
        // (that error stands), or one put in a directory's place since.
        if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT)
          note(sysError(errno).wrap("remove " + pathTo(name)));
      } else if (code != ENOENT) {
        note(sysError(code).wrap("remove " + pathTo(name)));
      }
      return;
    }
    enter(std::move(sub), name);
  }

  // The directory sub, the entry `name` of the top level, as the new top.
  void enter(ownedFd sub, const std::string& name) {
    struct stat st {};
    auto names =
        ::fstat(sub.get(), &st) == 0 ? namesIn(sub.get()) : std::unexpected(sysError(errno));
    if (!names) {
      note(names.error().wrap("remove " + pathTo(name)));
      return;
    }
    // The root's level is never let go.
    if (levels_.size() > kHeldLevels) levels_[levels_.size() - kHeldLevels].fd.reset();
    levels_.push_back({std::move(sub), st.st_dev, st.st_ino, name, std::move(*names), 0, false});
  }

  // Leaves the finished top level for the one above (held again if it was
  // let go) and removes the finished directory unless something inside it
  // stayed. False when the level above is not there any more.
  bool backUp() {
    treeLevel done = std::move(levels_.back());
    levels_.pop_back();
    treeLevel& up = levels_.back();
    if (!up.fd) {
      if (Error err = holdAgain(up, done.fd.get())) {
        note(err.wrap("remove " + pathTo()));
        return false;
      }
    }
    done.fd.reset();
    if (!done.failed && ::unlinkat(up.fd.get(), done.name.c_str(), AT_REMOVEDIR) != 0 &&
        errno != ENOENT)
      note(sysError(errno).wrap("remove " + pathTo(done.name)));
    return true;
  }

  // Keeps the first failure; no level that holds the failed entry is removed.
  void note(Error err) {
    for (treeLevel& l : levels_) l.failed = true;
    if (!first_) first_ = std::move(err);
  }

  // The path of the top level (its entry `child` when not empty), for
  // messages.
  std::string pathTo(std::string_view child = {}) const {
    std::string p = root_;
    for (std::size_t i = 1; i < levels_.size(); ++i) p += "/" + levels_[i].name;
    if (!child.empty()) p += "/" + std::string(child);
    return p;
  }

  const std::string root_;
  std::vector<treeLevel> levels_;
  Error first_;
};

}  // namespace

bool isExist(const Error& err) { return err.sysCode() == EEXIST; }

bool isNotExist(const Error& err) { return err.sysCode() == ENOENT; }

namespace {

// The system's file system on POSIX.
class posixFileSystem final : public fileSystem {
 public:
  std::expected<std::unique_ptr<inputFile>, Error> openSource(std::string_view path) override {
    if (hasNul(path)) return std::unexpected(sysError(EINVAL).wrap("open " + std::string(path)));
    const std::string native = nativePath(path);
    int fd;
    do {
      fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(sysError(errno).wrap("open " + native));
    return std::make_unique<File>(fd, std::string(path));
  }

  std::expected<std::unique_ptr<outputFile>, Error> createExclusive(
      std::string_view path) override {
    return openWith(path, O_WRONLY | O_CREAT | O_EXCL);
  }

  std::expected<std::unique_ptr<outputFile>, Error> createTruncate(std::string_view path) override {
    const std::string p(path);
    const std::string context = "open " + p;
    // Opened without blocking, since a FIFO with no reader would hold the open
    // for ever (without a reader the open fails with ENXIO at once), and
    // without truncating, so that nothing but a regular file is changed.
    auto file = openWith(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK);
    if (!file) {
      if (file.error().sysCode() == ENXIO)
        return std::unexpected(Error::msg("not a regular file").wrap(context));
      return file;
    }
    const int fd = fdOf((*file)->handle());
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(sysError(errno).wrap(context));
    if (!S_ISREG(st.st_mode))
      return std::unexpected(Error::msg("not a regular file").wrap(context));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0)
      return std::unexpected(sysError(errno).wrap(context));
    return file;
  }

  std::expected<std::unique_ptr<inputFile>, Error> openRead(std::string_view path) override {
    return openWith(path, O_RDONLY);
  }

  fileKind pathKind(std::string_view path, followLinks follow) override {
    if (hasNul(path)) return fileKind::missing;
    struct stat st {};
    const std::string p(path);
    const int rc = follow == followLinks::yes ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
    if (rc != 0) return fileKind::missing;
    return kindOf(st.st_mode);
  }

  std::string resolvedPath(std::string_view path) override {
    auto abs = paths::makeAbs(path);
    if (!abs || hasNul(*abs)) return paths::clean(path);
    // The longest leading part that resolves, then the rest as written.
    std::string existing = *abs;
    std::string rest;
    for (;;) {
      std::unique_ptr<char, decltype(&std::free)> real(::realpath(existing.c_str(), nullptr),
                                                       &std::free);
      if (real) return rest.empty() ? std::string(real.get()) : paths::join({real.get(), rest});
      const std::string parent = paths::dir(existing);
      if (parent == existing) return *abs;
      rest = rest.empty() ? paths::base(existing) : paths::join({paths::base(existing), rest});
      existing = parent;
    }
  }

  std::int64_t regularFileSize(std::string_view path) override {
    if (hasNul(path)) return -1;
    struct stat st {};
    if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
  }

  std::expected<std::vector<dirEntry>, Error> listDir(std::string_view path) override {
    const std::string p(path);
    if (hasNul(path)) return std::unexpected(sysError(EINVAL).wrap("open " + p));
    ownedFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(sysError(errno).wrap("open " + p));
    std::unique_ptr<DIR, dirCloser> dir(::fdopendir(fd.get()));
    if (!dir) return std::unexpected(sysError(errno).wrap("open " + p));
    fd.release();  // closed with the listing
    std::vector<dirEntry> entries;
    for (;;) {
      errno = 0;
      const struct dirent* e = ::readdir(dir.get());
      if (!e) {
        if (errno != 0) return std::unexpected(sysError(errno).wrap("read " + p));
        break;
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      dirEntry entry{std::string(name), fileKind::missing, {}};
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.Kind = kindOf(st.st_mode);
        entry.ModTime = wallTime(st.st_mtim);
      }
      entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const dirEntry& a, const dirEntry& b) { return a.Name < b.Name; });
    return entries;
  }

  Error makeDir(std::string_view path) override {
    if (hasNul(path)) return sysError(EINVAL);
    if (::mkdir(std::string(path).c_str(), 0755) != 0) return sysError(errno);
    return {};
  }

  Error removeEmptyDir(std::string_view path) override {
    const std::string p(path);
    if (hasNul(path)) return sysError(EINVAL).wrap("remove " + p);
    if (::rmdir(p.c_str()) != 0) return sysError(errno).wrap("remove " + p);
    return {};
  }

  Error removeEntry(std::string_view path) override {
    const std::string p(path);
    if (hasNul(path)) return sysError(EINVAL).wrap("remove " + p);
    // unlink never follows a link; a directory is removed by rmdir.
    if (::unlink(p.c_str()) == 0) return {};
    const int code = errno;
    if (code != EISDIR && code != EPERM) return sysError(code).wrap("remove " + p);
    if (pathKind(p, followLinks::no) != fileKind::directory)
      return sysError(code).wrap("remove " + p);
    return removeEmptyDir(p);
  }

  Error renameEntry(std::string_view from, std::string_view to) override {
    const std::string f(from);
    const std::string t(to);
    if (hasNul(from) || hasNul(to)) return sysError(EINVAL).wrap("rename " + f);
    if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return sysError(errno).wrap("rename " + f);
    // A file system without the no-replace rename: a new link, which fails
    // on an existing name, then the old one removed.
    if (::link(f.c_str(), t.c_str()) != 0) return sysError(errno).wrap("rename " + f);
    if (::unlink(f.c_str()) != 0) return sysError(errno).wrap("rename " + f);
    return {};
  }

  std::expected<dirEntry, Error> statEntry(std::string_view path) override {
    if (hasNul(path)) return std::unexpected(sysError(EINVAL));
    struct stat st {};
    if (::lstat(std::string(path).c_str(), &st) != 0) return std::unexpected(sysError(errno));
    return dirEntry{paths::base(path), kindOf(st.st_mode), wallTime(st.st_mtim)};
  }

  Error removeDirTree(std::string_view path) override {
    const std::string p(path);
    if (hasNul(path)) return sysError(EINVAL).wrap("remove " + p);
    ownedFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return sysError(errno).wrap("remove " + p);
    if (Error err = treeRemoval(p).run(std::move(fd))) return err;
    return removeEmptyDir(p);
  }

  std::expected<std::int64_t, Error> diskFree(std::string_view path) override {
    if (hasNul(path)) return std::unexpected(sysError(EINVAL));
    struct statvfs st {};
    if (::statvfs(std::string(path).c_str(), &st) != 0) return std::unexpected(sysError(errno));
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t blocks = st.f_bavail;
    const std::uint64_t size = st.f_frsize;
    if (size != 0 && blocks > kMax / size) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(blocks * size);
  }

  std::string shortBaseName(std::string_view) override { return ""; }
};

}  // namespace

fileSystem& systemFileSystem() {
  static posixFileSystem fs;
  return fs;
}

}  // namespace drovlin
