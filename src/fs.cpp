#include "fs.h"

#include <utility>

namespace drovlin {

namespace {

constexpr std::string_view kExtendedPrefix = R"(\\?\)";
constexpr std::string_view kExtendedUNCPrefix = R"(\\?\UNC\)";
constexpr std::string_view kDevicePrefix = R"(\\.\)";
constexpr std::string_view kUNCPrefix = R"(\\)";

// An absolute Windows path in its extended-length form.
std::string extended(std::string_view abs) {
  if (abs.starts_with(kExtendedPrefix) || abs.starts_with(kDevicePrefix)) return std::string(abs);
  if (abs.starts_with(kUNCPrefix))
    return std::string(kExtendedUNCPrefix) + std::string(abs.substr(2));
  return std::string(kExtendedPrefix) + std::string(abs);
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
    close();
    h_ = std::exchange(other.h_, invalidOSHandle);
    name_ = std::move(other.name_);
  }
  return *this;
}

File::~File() { close(); }

Error File::writeAll(std::span<const char> data) {
  ioResult r = drovlin::writeAll(h_, data);
  return r.err.wrap("write " + name_);
}

Error makeDirAll(std::string_view path) {
  Error err = makeDir(path);
  if (!err) return {};
  if (isExist(err)) return pathKind(path, followLinks::yes) == fileKind::directory ? Error() : err;
  if (!isNotExist(err)) return err;
  const std::string parent = paths::dir(path);
  if (parent == path) return err;
  if (Error perr = makeDirAll(parent)) return perr;
  err = makeDir(path);
  if (err && isExist(err) && pathKind(path, followLinks::yes) == fileKind::directory) return {};
  return err;
}

}  // namespace drovlin
