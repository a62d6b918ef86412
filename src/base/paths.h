// Lexical path operations under the Windows and the POSIX rules, usable on
// any host, plus the native working directory and absolute paths.
#pragma once

#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "error.h"

namespace drovlin::paths {

enum class Rules { windows, posix };

/// The rules of the platform the program runs on.
Rules nativeRules();

/// The separator the rules write: '\\' for Windows, '/' for POSIX.
char separator(Rules rules);

/// True for a character the rules read as a separator: '\\' and '/' on
/// Windows, '/' on POSIX.
bool isSeparator(Rules rules, char c);

/// The leading volume of path as written: a drive ("C:"), a UNC prefix
/// ("\\server\share") or a device prefix ("\\?\C:", "\\.\UNC\server\share");
/// always empty under the POSIX rules.
std::string_view volumeName(Rules rules, std::string_view path);

/// The shortest equivalent path: separators merged and written in the rules'
/// form, "." elements dropped, ".." resolved where possible, trailing
/// separator dropped, volume kept; "" becomes ".".
std::string clean(Rules rules, std::string_view path);

/// The non-empty parts joined by separators, then cleaned; "" when every part
/// is empty. Separators between parts never turn them into a UNC prefix.
std::string join(Rules rules, std::initializer_list<std::string_view> parts);
std::string join(Rules rules, std::span<const std::string_view> parts);
std::string join(Rules rules, std::span<const std::string> parts);

/// Everything before the last separator, cleaned, volume kept; "." (after any
/// drive) when there is no separator.
std::string dir(Rules rules, std::string_view path);

/// The last element once trailing separators are removed; "." for "", one
/// separator when only separators (and a volume) remain.
std::string base(Rules rules, std::string_view path);

/// What follows the last separator once the volume and trailing separators
/// are left out; "" when nothing does. A view into path.
std::string_view lastElement(Rules rules, std::string_view path);

/// True when path does not depend on a working directory: on Windows a UNC or
/// device path, or a drive followed by a separator; on POSIX a leading '/'.
bool isAbs(Rules rules, std::string_view path);

/// path resolved against cwd as text and cleaned. On Windows "\x" takes cwd's
/// volume and "D:x" is joined to cwd only when cwd is on drive D, else is "D:\x".
std::string absFrom(Rules rules, std::string_view path, std::string_view cwd);

/// The process's working directory.
std::expected<std::string, Error> workingDir();

/// path made absolute against the process's working directory as text (absFrom),
/// never by the system's own resolution; "" gives the working directory.
std::expected<std::string, Error> makeAbs(std::string_view path);

/// The same operations under nativeRules().
std::string clean(std::string_view path);
std::string join(std::initializer_list<std::string_view> parts);
std::string dir(std::string_view path);
std::string base(std::string_view path);
bool isAbs(std::string_view path);

}  // namespace drovlin::paths
