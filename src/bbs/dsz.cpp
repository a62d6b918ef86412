/*
 * Turns command-line text into the files it names: a single path, or a control file that lists one
 * path per line. ctlArgFromArgs and parseCtlArg decide which it is, and loadTaggedFiles acts on
 * it, through findDSZ and parseDSZ for a list. In both cases wholeLinePath first asks whether the
 * text as a whole names an existing entry, and only then does resolveCTLLine read quotes and
 * blanks as syntax. The rules argument selects the path syntax, and the file system is reached
 * only through the fileSystem passed in.
 */
#include "dsz.h"

#include <algorithm>
#include <array>

#include "fs.h"
#include "fstime.h"
#include "text.h"
#include "unicode.h"

namespace drovlin {

namespace {

// Lower case, because isCTLDirective lowers the word before it compares.
constexpr std::array<std::string_view, 8> kDirectives = {"address", "baud",  "com",  "est",
                                                         "log",     "modem", "port", "time"};

constexpr std::array<std::string_view, 3> kControlNames = {"DSZ.CTL", "dsz.ctl", "Dsz.ctl"};

std::string backslashed(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// The byte length of a leading "X:\" (X any one character) in t, or 0.
std::size_t driveRootLen(std::string_view t) {
  if (t.empty()) return 0;
  // Measured as a whole character, so a drive character of several bytes works too. "C:\x" gives
  // 3; "C:/x" gives 0, which is why callers turn slashes into backslashes first.
  const auto first = static_cast<std::size_t>(unicode::decodeCodePoint(t).Len);
  if (t.size() < first + 2 || t[first] != ':' || t[first + 1] != '\\') return 0;
  return first + 2;
}

// Blanks trimmed from the ends of a line or a path: ASCII blank, tab and CR.
// A Unicode blank (a no-break space, an ideographic space) is part of a name.
constexpr std::string_view kBlanks = " \t\r";

// The entry a path names, looked up within the time limit of a source open.
// Only a look-up that comes back in time and finds nothing counts as missing.
bool namesEntry(const std::string& path, fileSystem& fs) {
  // The lambda holds its own copy of path but only a reference to fs, so fs must stay alive for as
  // long as the call can run.
  auto kind = timedCall<fileKind>([&fs, path] { return fs.pathKind(path, followLinks::no); },
                                  kOpenTimeLimit);
  // A look-up that fails or runs out of time counts as an entry, so a path on a slow drive is kept
  // whole and not split at its blanks.
  return !kind || *kind != fileKind::missing;
}

// The control file's bytes: a plain file of at most kMaxControlFileBytes,
// opened within the time limit of a source open, so that a FIFO or a device
// never holds the door up or fills its memory.
std::expected<std::string, Error> readControlFile(std::string_view path, fileSystem& fs) {
  return readSmallFile(path, kMaxControlFileBytes, "larger than 16 MB", fs);
}

}  // namespace

std::string trimBlanks(std::string_view s) {
  const std::size_t start = s.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  return std::string(s.substr(start, s.find_last_not_of(kBlanks) + 1 - start));
}

std::optional<CTLFile> wholeLinePath(paths::Rules rules, std::string_view line, fileSystem& fs) {
  // The untrimmed line goes first, so an existing name that begins or ends with a blank wins over
  // its trimmed form. The second look-up is skipped when trimming changed nothing.
  if (CTLFile f = ctlFromPath(rules, line); !line.empty() && namesEntry(f.Path, fs)) return f;
  const std::string trimmed = trimBlanks(line);
  if (CTLFile f = ctlFromPath(rules, trimmed);
      !trimmed.empty() && trimmed != line && namesEntry(f.Path, fs))
    return f;
  return std::nullopt;
}

// fs may be null; lines are then resolved by syntax alone, with no look-up. The first line that
// fails ends the whole parse.
std::expected<std::vector<CTLFile>, Error> parseDSZData(paths::Rules rules,
                                                        std::string_view ctlPath,
                                                        std::string_view text, fileSystem* fs) {
  std::vector<CTLFile> files;
  int number = 0;
  for (std::string_view raw : splitLines(skipByteOrderMark(text))) {
    // Counts skipped lines too, so Line and the number in an error match the file, starting at 1.
    ++number;
    const std::string line = trimBlanks(raw);
    // Decided before any look-up. Only a whole first word makes a directive: "Port 1" is skipped,
    // "port.zip" is a file.
    if (line.empty() || line[0] == ';' || line[0] == '#' || isCTLDirective(line)) continue;
    std::optional<CTLFile> whole;
    // Takes raw, not the trimmed line, because blanks at the ends may belong to the name.
    if (fs != nullptr) whole = wholeLinePath(rules, raw, *fs);
    auto file =
        whole ? std::expected<CTLFile, Error>(std::move(*whole)) : resolveCTLLine(rules, line);
    if (!file) {
      return std::unexpected(
          file.error().wrap(std::string(ctlPath) + ":" + std::to_string(number)));
    }
    file->Line = number;
    files.push_back(std::move(*file));
  }
  // A control file with nothing but comments, directives and blank lines is an error, so a
  // successful result holds at least one file.
  if (files.empty()) return std::unexpected(Error::msg(std::string(ctlPath) + ": no files listed"));
  return files;
}

bool isCTLDirective(std::string_view line) {
  const std::vector<std::string> words = unicode::splitAtWhiteSpace(line);
  if (words.empty()) return false;
  const std::string first = unicode::toLower(words[0]);
  return std::find(kDirectives.begin(), kDirectives.end(), first) != kDirectives.end();
}

std::expected<CTLFile, Error> resolveCTLLine(paths::Rules rules, std::string_view text) {
  const std::string line = trimBlanks(text);
  if (line.empty()) return std::unexpected(Error::msg("empty path"));
  // Has to come before unquotePath, which would take the outermost quotes of "C:\in" "a.zip" for
  // one pair and leave the inner two in the path.
  if (auto two = twoQuotedPaths(line)) {
    CTLFile f;
    // Joined before the two parts are moved out on the next lines.
    f.Path = paths::join(rules, {two->first, two->second});
    f.Dir = std::move(two->first);
    f.Name = std::move(two->second);
    return f;
  }
  const std::string s = unquotePath(line);
  // A full path is not split, so the blanks in "C:\My Files\a.zip" stay part of it.
  if (!isFullFilePath(rules, s)) {
    if (auto split = splitDriveDirAndName(rules, s)) return *split;
    if (s.empty()) return std::unexpected(Error::msg("empty path"));
  }
  return ctlFromPath(rules, s);
}

bool isFullFilePath(paths::Rules rules, std::string_view s) {
  if (rules == paths::Rules::posix) return s.starts_with('/');
  if (s.starts_with('\\') || s.starts_with('/')) return true;
  const std::string t = backslashed(s);
  const std::size_t root = driveRootLen(t);
  // Needs a backslash beyond the root: "C:\in\a.zip" is full, "C:\in a.zip" is not and may be a
  // directory and a name.
  return root != 0 && t.find('\\', root) != std::string::npos;
}

std::optional<CTLFile> splitDriveDirAndName(paths::Rules rules, std::string_view s) {
  if (rules == paths::Rules::posix) return std::nullopt;
  const std::string t = backslashed(unquotePath(s));
  const std::size_t root = driveRootLen(t);
  // Refuses text without a drive root, a bare root, and paths with a further backslash, where a
  // blank cannot be told from part of a name.
  if (root == 0 || root == t.size() || t.find('\\', root) != std::string::npos) {
    return std::nullopt;
  }
  const std::vector<std::string> words =
      unicode::splitAtWhiteSpace(std::string_view(t).substr(root));
  if (words.size() < 2) return std::nullopt;
  CTLFile f;
  f.Dir = t.substr(0, root) + words[0];
  // The first word is the directory and the rest are the name: "C:\IN my file.zip" gives "C:\IN"
  // and "my file.zip". A run of white space inside the name comes out as one blank.
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (i > 1) f.Name += ' ';
    f.Name += words[i];
  }
  f.Path = paths::join(rules, {f.Dir, f.Name});
  return f;
}

std::optional<std::pair<std::string, std::string>> twoQuotedPaths(std::string_view line) {
  // At least one quote must be present, so a plain "a b" is not taken for a pair; one quoted part
  // is enough, though, as in "C:\My Dir" a.zip.
  if (line.find_first_of("\"'") == std::string_view::npos) return std::nullopt;
  const std::vector<std::string> fields = splitPathFields(line);
  if (fields.size() != 2) return std::nullopt;
  std::string first = unquotePath(fields[0]);
  std::string second = unquotePath(fields[1]);
  if (first.empty() || second.empty()) return std::nullopt;
  return std::pair{std::move(first), std::move(second)};
}

std::vector<std::string> splitPathFields(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  // 0 outside quotes, else the quote character that will close them. The other kind is plain text
  // inside, so "it's" yields it's.
  char32_t quote = 0;
  for (const unicode::character c : unicode::characters(line)) {
    if (quote != 0) {
      // Closing a quote does not end the field; only white space outside quotes does, so "a b"c is
      // the one field a bc.
      if (c.Value == quote) {
        quote = 0;
        continue;
      }
    } else if (c.Value == U'"' || c.Value == U'\'') {
      quote = c.Value;
      continue;
    } else if (unicode::isSpace(c.Value)) {
      if (!field.empty()) fields.push_back(std::move(field));
      // A moved-from string has no specified content, so it is emptied before the next field.
      field.clear();
      continue;
    }
    if (c.invalid()) {
      unicode::appendUTF8(field, unicode::kReplacementChar);
    } else {
      field += c.Bytes;
    }
  }
  // Also keeps the text after a quote that was never closed, which runs to the end of the line.
  if (!field.empty()) fields.push_back(std::move(field));
  return fields;
}

CTLFile ctlFromPath(paths::Rules rules, std::string_view s) {
  CTLFile f;
  // Dir and Name are taken from the cleaned path, so the three fields agree with each other.
  f.Path = paths::clean(rules, s);
  f.Dir = paths::dir(rules, f.Path);
  f.Name = paths::base(rules, f.Path);
  return f;
}

std::vector<std::string> ctlPaths(std::span<const CTLFile> files) {
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const CTLFile& f : files) out.push_back(f.Path);
  return out;
}

// The flag tells whether a matching pair was removed, which an empty result alone would not show.
std::pair<std::string, bool> unquote(std::string_view s) {
  std::string t = trimBlanks(s);
  // The length check keeps a lone quote from matching itself as both ends.
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) {
    return {t.substr(1, t.size() - 2), true};
  }
  return {std::move(t), false};
}

std::string unquotePath(std::string_view s) {
  auto [t, removed] = unquote(s);
  // Inside a matching pair, blanks at the ends are dropped as well. Without a pair, stray double
  // quotes are stripped from both ends, so "C:\a.zip with no closing quote still works; single
  // quotes stay, as they can be part of a name.
  if (removed) return trimBlanks(t);
  const std::size_t start = t.find_first_not_of('"');
  if (start == std::string::npos) return {};
  const std::size_t end = t.find_last_not_of('"');
  return t.substr(start, end + 1 - start);
}

std::string quotedJoin(paths::Rules rules, std::string_view dir, std::string_view name) {
  std::string d = unquotePath(dir);
  std::string n = unquotePath(name);
  if (d.empty()) return n;
  if (n.empty()) return d;
  return paths::join(rules, {d, n});
}

CtlArg ctlArgFromArgs(std::span<const std::string> args) {
  if (args.size() < 4) return CtlArg{true, {}};
  // Arguments from index 3 on are joined with one blank each, which restores a path that was split
  // at its blanks: "@my" and "list.ctl" become "@my list.ctl". With no such argument the result is
  // a list with an empty path, and loadTaggedFiles then searches for the control file.
  std::string joined = args[3];
  for (std::size_t i = 4; i < args.size(); ++i) {
    joined += ' ';
    joined += args[i];
  }
  return parseCtlArg(joined);
}

CtlArg parseCtlArg(std::string_view text) {
  std::string t = trimBlanks(text);
  if (t.empty()) return CtlArg{true, {}};
  // Outer quotes go before the '@' test, so the '@' may stand inside them or in front of them.
  if (auto [inner, removed] = unquote(t); removed) t = trimBlanks(inner);
  if (t.starts_with('@')) return CtlArg{true, unquotePath(std::string_view(t).substr(1))};
  return CtlArg{false, unquotePath(t)};
}

std::expected<TaggedFiles, Error> loadTaggedFiles(const CtlArg& arg, std::string_view dropFilePath,
                                                  fileSystem& fs) {
  if (arg.List) {
    std::string ctlPath = arg.Path;
    if (ctlPath.empty()) {
      auto found = findDSZ(dropFilePath, fs);
      if (!found) return std::unexpected(found.error());
      ctlPath = std::move(*found);
    }
    auto files = parseDSZ(ctlPath, fs);
    if (!files) return std::unexpected(files.error());
    return TaggedFiles{std::move(*files), std::move(ctlPath)};
  }
  if (arg.Path.empty()) return std::unexpected(Error::msg("no file specified"));
  // arg.Path was already unquoted by parseCtlArg, so an existing file with blanks in its name is
  // found here before resolveCTLLine could split it.
  std::optional<CTLFile> whole = wholeLinePath(paths::nativeRules(), arg.Path, fs);
  auto file = whole ? std::expected<CTLFile, Error>(std::move(*whole))
                    : resolveCTLLine(paths::nativeRules(), arg.Path);
  if (!file) return std::unexpected(file.error());
  file->Line = 1;
  return TaggedFiles{{std::move(*file)}, {}};
}

std::expected<std::string, Error> findDSZ(std::string_view dropFilePath, fileSystem& fs) {
  const std::string dir = dropFilePath.empty() ? "." : paths::dir(dropFilePath);
  for (std::string_view name : kControlNames) {
    std::string candidate = paths::join({dir, name});
    // Accepts anything that exists and is no directory; whether it can be read as a control file
    // is left to readControlFile.
    if (fileKind k = fs.pathKind(candidate, followLinks::yes);
        k != fileKind::missing && k != fileKind::directory)
      return candidate;
  }
  if (dropFilePath.empty()) {
    return std::unexpected(
        Error::msg("control file not found in the current directory (looked for DSZ.CTL)"));
  }
  return std::unexpected(Error::msg("control file not found in " + dir +
                                    " (looked for DSZ.CTL beside the drop file)"));
}

std::expected<std::vector<CTLFile>, Error> parseDSZ(std::string_view ctlPath, fileSystem& fs) {
  auto text = readControlFile(ctlPath, fs);
  if (!text) {
    return std::unexpected(text.error().wrap("read control file " + std::string(ctlPath)));
  }
  // Passing fs turns on the whole-line look-up for each listed path.
  return parseDSZData(paths::nativeRules(), ctlPath, *text, &fs);
}

}  // namespace drovlin
