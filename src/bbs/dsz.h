// The transfer list: the control argument and DSZ.CTL-style control files.
//
// Text-only operations take the path rules to apply. Under the Windows rules
// a line may name a file in several forms (a full path, a drive and root with
// a directory word and a name, two quoted fields); under the POSIX rules the
// same line grammar applies, a full file path is one that begins with "/" and
// the drive forms never apply. Lines and paths are trimmed of ASCII blanks,
// tabs and CRs at their ends only: other white space is part of a name.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "fs.h"
#include "paths.h"

namespace drovlin {

/// One file named by the transfer list.
struct CTLFile {
  std::string Dir;   // the directory part of the file's location
  std::string Name;  // the file name part
  std::string Path;  // the full path the file is read from, lexically cleaned
  int Line = 0;      // 1-based control-file line; 1 for a file named directly
};

/// The control argument: a list flag and a path. List with a path names a
/// control file; list without a path means DSZ.CTL beside the drop file; not
/// a list means Path (possibly empty) is the one file to publish.
struct CtlArg {
  bool List = true;
  std::string Path;
};

/// What loadTaggedFiles read: the files, and the control file's path as named
/// or as found (empty when the control argument named a single file).
struct TaggedFiles {
  std::vector<CTLFile> Files;
  std::string ControlFile;
};

// ---- Control file lines and path fields (text only) ----

/// The path lines of a control file's text as records in line order, with
/// Line set. Lines end at CR LF, LF or a lone CR. A bad line gives
/// "<path>:<line>: <cause>"; no path line at all gives "<path>: no files listed".
/// With fs, a path line that names an existing entry as a whole
/// (wholeLinePath) is that one path; the others, and every line without fs,
/// are read by resolveCTLLine.
std::expected<std::vector<CTLFile>, Error> parseDSZData(paths::Rules rules,
                                                        std::string_view ctlPath,
                                                        std::string_view text,
                                                        fileSystem* fs = nullptr);

/// The line as one path (ctlFromPath) when that path names an existing entry
/// (a link, even a broken one, counts): the line as it stands, else trimmed
/// of blanks. Each look-up has the time limit of a source open; a late one
/// counts as found, so that no other reading of the line can name a
/// different file. Empty when neither names anything.
std::optional<CTLFile> wholeLinePath(paths::Rules rules, std::string_view line, fileSystem& fs);

/// s without ASCII blanks, tabs and CRs at either end.
std::string trimBlanks(std::string_view s);

/// True when the first word of the trimmed line, lower-cased, is exactly one
/// of address, baud, com, est, log, modem, port, time.
bool isCTLDirective(std::string_view line);

/// One path line, or the single path of the control argument, read into Dir,
/// Name and Path (Line stays 0). Empty after trimming and unquoting: "empty path".
std::expected<CTLFile, Error> resolveCTLLine(paths::Rules rules, std::string_view text);

/// Windows: s begins with a separator, or is a drive, ":" and "\" followed by
/// at least one more separator ("/" counts as "\"). POSIX: s begins with "/".
bool isFullFilePath(paths::Rules rules, std::string_view s);

/// Windows only: "X:\" followed by no further separator and at least two
/// words reads as Dir "X:\<first word>" and Name "<other words>" joined by
/// single blanks. Empty when the form does not apply (always under POSIX).
std::optional<CTLFile> splitDriveDirAndName(paths::Rules rules, std::string_view s);

/// A line that holds a quote and splits into exactly two fields, both
/// non-empty after unquotePath: the two fields unquoted. Empty otherwise.
std::optional<std::pair<std::string, std::string>> twoQuotedPaths(std::string_view line);

/// The line's fields: white space separates them outside quotes; a double or
/// single quote opens a quote that the same character closes (an unclosed one
/// runs to the end); quotes are dropped; invalid UTF-8 bytes become U+FFFD.
std::vector<std::string> splitPathFields(std::string_view line);

/// Path is s lexically cleaned; Dir is its directory part, Name its last element.
CTLFile ctlFromPath(paths::Rules rules, std::string_view s);

/// The paths the files are read from, in list order.
std::vector<std::string> ctlPaths(std::span<const CTLFile> files);

/// The trimmed text, and without one pair of matching outer quotes (both
/// double or both single) when it has them; the flag says whether a pair went.
std::pair<std::string, bool> unquote(std::string_view s);

/// The text trimmed and unquoted (the inside trimmed again); without a
/// matching pair, runs of double quotes at either end are removed.
std::string unquotePath(std::string_view s);

/// dir and name unquoted, then joined and cleaned; when one of them is empty,
/// the other as it is (not cleaned).
std::string quotedJoin(paths::Rules rules, std::string_view dir, std::string_view name);

// ---- The control argument and the list (native rules, reads files) ----

/// The control argument from the positional arguments (weburl, webdir,
/// username, then any more): the fourth and later ones joined by single
/// blanks; list mode without a path when there are fewer than four.
CtlArg ctlArgFromArgs(std::span<const std::string> args);

/// Reads one control argument: trimmed, one pair of outer quotes removed,
/// then "@" and a path (unquoted) means list mode, anything else one file.
CtlArg parseCtlArg(std::string_view text);

/// The files the control argument names. List mode reads the control file
/// (found beside the drop file when the path is empty); a single file is
/// read as wholeLinePath, else as resolveCTLLine; whether it exists is left
/// to the copy. Any error means no files.
std::expected<TaggedFiles, Error> loadTaggedFiles(const CtlArg& arg, std::string_view dropFilePath,
                                                  fileSystem& fs);

/// The first of DSZ.CTL, dsz.ctl and Dsz.ctl that exists and is not a
/// directory, in the drop file's directory (the working directory when the
/// drop file path is empty), joined to that directory as it stands.
std::expected<std::string, Error> findDSZ(std::string_view dropFilePath, fileSystem& fs);

/// The largest control file the door reads.
inline constexpr std::int64_t kMaxControlFileBytes = std::int64_t{16} << 20;

/// Reads the control file whole, opened within the 2-second limit of a source
/// open, and parses it. Only a plain file of at most 16 MB is read; anything
/// else gives "read control file <path>: <cause>" ("not a regular file",
/// "larger than 16 MB", a time-out or the system's error).
std::expected<std::vector<CTLFile>, Error> parseDSZ(std::string_view ctlPath, fileSystem& fs);

}  // namespace drovlin
