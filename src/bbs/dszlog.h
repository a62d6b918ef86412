// The DSZ-style transfer log: the set of log files a pass writes (the file
// DSZLOG names, a control file's "Log" line, "dszlog" and "DSZ.LOG" in the
// working directory and beside the control and drop files) and the records
// that credit the caller with every published file.
//
// Text-only operations take the path rules to apply; target keys fold letter
// case only under the Windows rules. What touches the process or the disk
// goes through the environment and the file system they are given.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "fs.h"
#include "paths.h"
#include "process.h"
#include "records.h"

namespace drovlin {

/// The line speed written when none is known: 38400.
inline constexpr std::int64_t kDefaultBaud = 38400;

// ---- Targets ----

/// DSZLOG, else dszlog, trimmed; "dszlog" when both are unset or blank.
/// Never empty.
std::string dszLogName(const environment& env);

/// The path after the first blank or tab of the control file's first line
/// whose first word is "Log" in any case and that has a second word, trimmed;
/// "" for an empty path, an unreadable file or no such line.
std::string opusLogPath(std::string_view ctlPath, fileSystem& fs);

/// The log targets, in order and without two of the same key (the path made
/// absolute against the working directory and cleaned, lower-cased under the
/// Windows rules), each in the spelling it was first added in: the log name,
/// its last element, "dszlog", "DSZ.LOG", the "Log" line's path and its last
/// element, then in the control file's and the drop file's directories the log
/// name's last element, "dszlog" and "DSZ.LOG". From 2 to 12 targets.
std::vector<std::string> dszLogTargets(paths::Rules rules, std::string_view ctlPath,
                                       std::string_view dropPath, const environment& env,
                                       fileSystem& fs);

// ---- Records ----

/// The name as a record carries it: the last element, upper-cased, without
/// double quotes, each control character (below 0x20, and 0x7F) as '?', so
/// that a name never breaks a record apart; blanks and everything else stay.
std::string dszFileName(paths::Rules rules, std::string_view name);

/// The names a copied file is logged under: its trimmed name (the source's
/// last element when that is blank), then the source's short name when it
/// differs from it in more than letter case. None when both are blank.
std::vector<std::string> dszLogFileNames(paths::Rules rules, std::string_view source,
                                         std::string_view name, fileSystem& fs);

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
                      std::span<const CopiedFile> files, std::int64_t speed, fileSystem& fs);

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
                   std::ostream& err, const environment& env, fileSystem& fs);

}  // namespace drovlin
