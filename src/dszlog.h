// The DSZ-style transfer log: the set of log files a pass writes (the file
// DSZLOG names, a control file's "Log" line, "dszlog" and "DSZ.LOG" in the
// working directory and beside the control and drop files) and the records
// that credit the caller with every published file.
//
// Text-only operations take the path rules to apply; target keys fold letter
// case only under the Windows rules. What touches the process or the disk
// goes through a dszLogSystem, so tests can stand in for it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "paths.h"
#include "records.h"

namespace drovlin {

/// An open log file: writes all of the given bytes, or says why not; close
/// releases the file and reports a failure to do so.
struct dszLogWriter {
  std::function<Error(std::string_view data)> write;
  std::function<Error()> close;
};

/// What the transfer log needs from the process and the file system.
struct dszLogSystem {
  /// An environment variable as UTF-8; empty when it is not set.
  std::function<std::optional<std::string>(std::string_view name)> getEnv;
  /// The working directory, for target keys.
  std::function<std::expected<std::string, Error>()> workingDir;
  /// A whole file, for the control file's "Log" line.
  std::function<std::expected<std::string, Error>(std::string_view path)> readFile;
  /// The last element of a file's 8.3 short path, or "".
  std::function<std::string(std::string_view path)> shortBaseName;
  /// Creates a directory and its missing parents; an existing one is no error.
  std::function<Error(std::string_view dir)> makeDirAll;
  /// Opens a file for writing, created (0644) when missing, truncated when not.
  std::function<std::expected<dszLogWriter, Error>(std::string_view path)> createTruncate;
  /// The path with the links in it resolved, as resolvedPath of the file layer.
  std::function<std::string(std::string_view path)> resolvedPath;
  /// The size of the regular file at path, or -1.
  std::function<std::int64_t(std::string_view path)> regularFileSize;
};

/// The real process and file system.
const dszLogSystem& nativeDSZLogSystem();

/// The line speed written when none is known: 38400.
inline constexpr std::int64_t kDefaultBaud = 38400;

// ---- Targets ----

/// DSZLOG, else dszlog, trimmed; "dszlog" when both are unset or blank.
/// Never empty.
std::string dszLogName(const dszLogSystem& sys);
std::string dszLogName();

/// The path after the first blank or tab of the control file's first line
/// whose first word is "Log" in any case and that has a second word, trimmed;
/// "" for an empty path, an unreadable file or no such line.
std::string opusLogPath(std::string_view ctlPath, const dszLogSystem& sys);
std::string opusLogPath(std::string_view ctlPath);

/// The log targets, in order and without two of the same key (the path made
/// absolute against the working directory and cleaned, lower-cased under the
/// Windows rules), each in the spelling it was first added in: the log name,
/// its last element, "dszlog", "DSZ.LOG", the "Log" line's path and its last
/// element, then in the control file's and the drop file's directories the log
/// name's last element, "dszlog" and "DSZ.LOG". From 2 to 12 targets.
std::vector<std::string> dszLogTargets(paths::Rules rules, std::string_view ctlPath,
                                       std::string_view dropPath, const dszLogSystem& sys);
std::vector<std::string> dszLogTargets(std::string_view ctlPath, std::string_view dropPath);

// ---- Records ----

/// The name as a record carries it: the last element, upper-cased, without
/// double quotes, each control character (below 0x20, and 0x7F) as '?', so
/// that a name never breaks a record apart; blanks and everything else stay.
std::string dszFileName(paths::Rules rules, std::string_view name);

/// The names a copied file is logged under: its trimmed name (the source's
/// last element when that is blank), then the source's short name when it
/// differs from it in more than letter case. None when both are blank.
std::vector<std::string> dszLogFileNames(paths::Rules rules, std::string_view source,
                                         std::string_view name, const dszLogSystem& sys);

/// The three records of one name, "W", "Z" and "z", each
/// "<letter> <size> <speed> bps 9999 cps 0 errors 0 1024 <dszFileName>\r\n";
/// a speed of 0 or below is written as 38400.
std::array<std::string, 3> formatDSZLogLines(paths::Rules rules, std::string_view name,
                                             std::int64_t size, std::int64_t speed);

/// Writes this pass's records into one target, replacing what it held, after
/// creating its directory with the parents. Whole records go out in writes of
/// up to 64 KiB; a failed write leaves what reached the file before it; a
/// failed create, open, write or close is returned.
Error writeDSZLogFile(paths::Rules rules, std::string_view target,
                      std::span<const CopiedFile> files, std::int64_t speed,
                      const dszLogSystem& sys);

/// Writes the records of the copied files into every target, reporting each
/// on `err` ("drovlin: wrote <n> DSZ log line(s) to <target>" or "drovlin:
/// dszlog <target>: <error>"); a failed target does not stop the others. A
/// target that is a file the pass read (the control file, the drop file, the
/// source of a published file) or that lies inside webFiles (the published
/// tree) is passed over with "drovlin: dszlog <target>: skipped, <reason>",
/// which is no failure; paths are compared once the links in them are
/// resolved, and an empty path guards nothing. With
/// no copied files nothing is computed, written or reported. Returns the last
/// target's failure, or no error.
Error appendDSZLog(paths::Rules rules, std::span<const CopiedFile> files, std::int64_t speed,
                   std::string_view ctlPath, std::string_view dropPath, std::string_view webFiles,
                   std::ostream& err, const dszLogSystem& sys);

}  // namespace drovlin
