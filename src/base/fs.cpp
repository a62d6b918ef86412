/*
 * Holds file-layer logic built on other operations: path prefixes, file times, copy loops and
 * directory creation. The base classes' default methods refuse positioned access, or route a range
 * copy through readAt and writeAt. Copies and whole-file reads repeat their read until it gives 0,
 * and the first error ends them. makeDirAll climbs to the missing parents by recursion. Both time
 * conversions meet in wallTimeFromSteps, which holds the result to the clock's range.
 */
#include "fs.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <ratio>
#include <type_traits>
#include <utility>

#include "stop.h"

namespace drovlin {

namespace {

constexpr std::string_view kExtendedPrefix = R"(\\?\)";
constexpr std::string_view kExtendedUNCPrefix = R"(\\?\UNC\)";
constexpr std::string_view kDevicePrefix = R"(\\.\)";
constexpr std::string_view kUNCPrefix = R"(\\)";

// An absolute Windows path in its extended-length form.
std::string extended(std::string_view abs) {
  // Both prefixes also start with \\, so they must be tested before the UNC case, which would turn
  // \\?\C:\a into \\?\UNC\?\C:\a.
  if (abs.starts_with(kExtendedPrefix) || abs.starts_with(kDevicePrefix)) return std::string(abs);
  // \\srv\share\a loses its two leading backslashes and becomes \\?\UNC\srv\share\a.
  if (abs.starts_with(kUNCPrefix))
    return std::string(kExtendedUNCPrefix) + std::string(abs.substr(2));
  return std::string(kExtendedPrefix) + std::string(abs);
}

using wallClock = std::chrono::system_clock;
static_assert(std::is_same_v<wallClock::duration::period, std::nano>,
              "the wall clock counts nanoseconds");

// count steps of nanosPerStep nanoseconds, plus extraNanos, after 1970 as a
// wall-clock time, held to the clock's range.
wallClock::time_point wallTimeFromSteps(std::int64_t count, std::int64_t nanosPerStep,
                                        std::int64_t extraNanos) {
  std::int64_t nanos = 0;
  // The sign of count picks the end of the range: 10,000,000,000 seconds times 1,000,000,000 is
  // past the signed 64-bit limit of about 9.22e18, so the result is the latest time.
  if (__builtin_mul_overflow(count, nanosPerStep, &nanos) ||
      __builtin_add_overflow(nanos, extraNanos, &nanos))
    return count < 0 ? wallClock::time_point::min() : wallClock::time_point::max();
  return wallClock::time_point(wallClock::duration(nanos));
}

}  // namespace

std::string nativePath(paths::Rules rules, std::string_view path, std::string_view cwd) {
  std::string p = paths::clean(rules, path);
  if (rules == paths::Rules::posix) return p;
  if (p.starts_with(kExtendedPrefix) || p.starts_with(kDevicePrefix) || p.starts_with(kUNCPrefix))
    return extended(p);
  // Only a drive followed by a separator is absolute: "C:x" is relative to
  // drive C's directory, and "\\?\C:x" would name nothing.
  if (p.size() >= 3 && p[0] != '\\' && p[1] == ':' && p[2] == '\\') return extended(p);
  if (cwd.empty()) return p;
  // Made absolute as text: the system's own resolution would apply the old
  // DOS rules (a last element named like a device, trailing dots and blanks).
  return extended(paths::absFrom(rules, p, cwd));
}

std::string nativePath(std::string_view path) {
  const paths::Rules rules = paths::nativeRules();
  if (rules == paths::Rules::posix) return paths::clean(rules, path);
  auto cwd = paths::workingDir();
  return nativePath(rules, path, cwd ? std::string_view(*cwd) : std::string_view());
}

std::string stripExtendedPrefix(std::string_view path) {
  // Tested first because this prefix also starts with \\?\; the shorter cut would turn
  // \\?\UNC\srv\a into UNC\srv\a.
  if (path.starts_with(kExtendedUNCPrefix)) {
    return std::string(kUNCPrefix) + std::string(path.substr(kExtendedUNCPrefix.size()));
  }
  if (path.starts_with(kExtendedPrefix)) return std::string(path.substr(kExtendedPrefix.size()));
  return std::string(path);
}

File::File(File&& other) noexcept
    : h_(std::exchange(other.h_, invalidOSHandle)), name_(std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();  // as in the destructor: no one to report a failure to
    h_ = std::exchange(other.h_, invalidOSHandle);
    name_ = std::move(other.name_);
  }
  return *this;
}

// A caller that cares about the close's failure (a written file) closes first.
File::~File() { (void)close(); }

Error File::writeAll(std::span<const char> data) {
  // The qualifier reaches the free function, which this method's name hides; wrapping no error
  // gives no error, so success needs no branch.
  ioResult r = drovlin::writeAll(h_, data);
  return r.Err.wrap("write " + name_);
}

Error outputFile::writeAt(std::int64_t, std::span<const char>) {
  return Error::msg("positioned writes are not supported").wrap("write " + name());
}

std::expected<std::size_t, Error> inputFile::readAt(std::int64_t, std::span<char>) {
  return std::unexpected(Error::msg("positioned reads are not supported"));
}

std::expected<std::int64_t, Error> inputFile::copyRangeTo(outputFile& dst, std::int64_t dstOffset,
                                                          std::int64_t count) {
  return copyRangeThroughBuffer(*this, 0, dst, dstOffset, count);
}

std::expected<std::chrono::system_clock::time_point, Error> inputFile::modTime() const {
  return std::unexpected(Error::msg("no modification time"));
}

std::expected<std::int64_t, Error> copyRangeThroughBuffer(inputFile& src, std::int64_t srcOffset,
                                                          outputFile& dst, std::int64_t dstOffset,
                                                          std::int64_t count) {
  constexpr std::int64_t kBufferSize = std::int64_t{1} << 20;
  // The clamp keeps the buffer between 1 byte and 1 MiB; a count of 0 or less allocates 1 byte,
  // skips the loop and returns 0.
  const std::unique_ptr<char[]> buf(
      new char[static_cast<std::size_t>(std::clamp<std::int64_t>(count, 1, kBufferSize))]);
  std::int64_t copied = 0;
  while (copied < count) {
    const auto want = static_cast<std::size_t>(std::min(count - copied, kBufferSize));
    auto n = src.readAt(srcOffset + copied, std::span<char>(buf.get(), want));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (Error err = dst.writeAt(dstOffset + copied, std::span<const char>(buf.get(), *n)))
      return std::unexpected(err);
    copied += static_cast<std::int64_t>(*n);
  }
  return copied;
}

std::expected<std::int64_t, Error> File::copyThroughBuffer(outputFile& dst, std::int64_t maxBytes,
                                                           std::size_t bufferSize,
                                                           std::int64_t size) {
  // A failed stat is no error here: size becomes -1 and the buffer keeps its full bufferSize.
  if (size < 0) {
    auto info = stat();
    size = info ? info->Size : -1;
  }
  // A small file needs no large buffer: its size, and a byte to see the end.
  if (size >= 0 && static_cast<std::uint64_t>(size) < bufferSize) {
    // A file of 10,000 bytes gets 10,001 and one of 100 bytes gets the 4,096 minimum; size only
    // shapes the buffer, so a file that grows is still read up to maxBytes.
    bufferSize = std::max<std::size_t>(static_cast<std::size_t>(size) + 1, 4096);
  }
  const std::unique_ptr<char[]> buf(new char[bufferSize]);
  std::int64_t copied = 0;
  while (copied < maxBytes) {
    // Asked once per buffer, so a stop takes effect between chunks; what was written before it
    // stays in dst.
    if (stopRequested()) return std::unexpected(stoppedError());
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(maxBytes - copied, static_cast<std::int64_t>(bufferSize)));
    auto n = read(std::span<char>(buf.get(), want));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (Error err = dst.writeAll(std::span<const char>(buf.get(), *n))) return std::unexpected(err);
    copied += static_cast<std::int64_t>(*n);
  }
  return copied;
}

std::expected<std::string, Error> fileSystem::readFile(std::string_view path) {
  auto f = openRead(path);
  if (!f) return std::unexpected(f.error());
  std::string data;
  const std::unique_ptr<char[]> buf(new char[65536]);
  for (;;) {
    auto n = (*f)->read(std::span<char>(buf.get(), 65536));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    data.append(buf.get(), *n);
  }
  return data;
}

Error fileSystem::makeDirAll(std::string_view path) {
  // Tries the full path first, so parents are visited only when the system says something on the
  // way is missing.
  Error err = makeDir(path);
  if (!err) return {};
  // An existing name is success only when it is a directory or a link to one; a file in its place
  // returns the create's error.
  if (isExist(err)) return pathKind(path, followLinks::yes) == fileKind::directory ? Error() : err;
  if (!isNotExist(err)) return err;
  const std::string parent = paths::dir(path);
  // A path that is its own parent, such as a root, ends the recursion.
  if (parent == path) return err;
  if (Error perr = makeDirAll(parent)) return perr;
  err = makeDir(path);
  // Someone else may create the directory between the two attempts, which counts as success.
  if (err && isExist(err) && pathKind(path, followLinks::yes) == fileKind::directory) return {};
  return err;
}

std::chrono::system_clock::time_point wallTimeFromUnix(std::int64_t seconds,
                                                       std::int64_t nanoseconds) {
  return wallTimeFromSteps(seconds, 1'000'000'000, nanoseconds);
}

std::chrono::system_clock::time_point wallTimeFromFileTime(std::uint64_t ticks) {
  // The Unix epoch is 11,644,473,600 seconds after the file times' own.
  constexpr std::int64_t kEpochDiffTicks = 116444736000000000;
  // Checked before the cast, which would turn such a value negative and give an early time instead
  // of the latest.
  if (ticks > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return wallClock::time_point::max();
  // For example, 116,444,736,010,000,000 ticks leave 10,000,000 after the subtraction, and at 100
  // ns each that is 1 second after 1970.
  return wallTimeFromSteps(static_cast<std::int64_t>(ticks) - kEpochDiffTicks, 100, 0);
}

}  // namespace drovlin
