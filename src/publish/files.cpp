/*
 * Publishes files below a web root: it makes a randomly named directory for each download, checks
 * sizes and free space, copies the sources in and can pack the copies into one zip. totalCTLSize
 * opens and measures the sources and keeps some open; publishEach then takes them in order, and
 * readySource reopens those that were not kept. A nameMap keyed by lower-case name goes through
 * the whole pass, so that names differing only in case do not collide. A source that fails is
 * recorded and the others go on.
 */
#include "files.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "fs.h"
#include "fstime.h"
#include "process.h"
#include "random.h"
#include "stop.h"
#include "text.h"
#include "unicode.h"
#include "zip.h"

namespace drovlin {

namespace {

constexpr std::array<std::string_view, 11> kReservedNames = {
    "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};

// Compares exactly, so the caller must pass the name in upper case.
bool isReserved(std::string_view upper) {
  for (std::string_view r : kReservedNames) {
    if (upper == r) return true;
  }
  return false;
}

// The longest prefix of name, in whole characters, of at most kMaxNameBytes.
std::string_view fitName(std::string_view name) {
  std::size_t end = 0;
  for (const unicode::character c : unicode::characters(name)) {
    if (end + c.Bytes.size() > kMaxNameBytes) break;
    end += c.Bytes.size();
  }
  return name.substr(0, end);
}

}  // namespace

// ---- User names and download directories ----

std::string sanitizeUser(std::string_view name) {
  const std::string trimmed = unicode::trimWhiteSpace(name);
  std::string out;
  out.reserve(trimmed.size());
  for (const unicode::character c : unicode::characters(trimmed)) {
    // Whatever is not a letter, a digit or one of these marks becomes "_", path separators
    // included: "a/b" gives "a_b", which stays a single path element.
    if (unicode::isLetter(c.Value) || unicode::isDigit(c.Value) || c.Value == U'-' ||
        c.Value == U'_' || c.Value == U'.') {
      out.append(c.Bytes);
    } else {
      out.push_back('_');
    }
  }
  // Outer dots go, so the result can never be "." or "..": "..bob." has first 2 and last 4, which
  // leaves the 3 characters "bob". An empty name or one of dots alone becomes "user".
  const std::size_t first = out.find_first_not_of('.');
  if (first == std::string::npos) return "user";
  out = out.substr(first, out.find_last_not_of('.') - first + 1);
  // Upper-cased for the comparison only: "con" is returned as "_con". Such names are short, so the
  // length limit need not be applied.
  if (isReserved(unicode::toUpper(out))) return "_" + out;
  // Cutting to the limit can leave a dot at the end again, so dots are trimmed once more.
  std::string_view fits = fitName(out);
  while (fits.ends_with('.')) fits.remove_suffix(1);
  // fits is a prefix of out, so shortening out in place gives the same text.
  out.resize(fits.size());
  return out;
}

std::expected<std::string, Error> randomHexDir() {
  // 8 random bytes make a name of 16 hex digits.
  auto bytes = secureRandomBytes(8);
  if (!bytes) return std::unexpected(bytes.error());
  return hexDigits(*bytes);
}

std::string userWebfilesDir(paths::Rules rules, std::string_view webRoot, std::string_view user) {
  return paths::join(rules, {paths::clean(rules, webRoot), "webfiles", user});
}

Error errUserDirLink(std::string_view userDir) {
  return Error::msg("user directory " + std::string(userDir) +
                    " is a link or not a plain directory; nothing is published through it");
}

std::expected<DownloadDir, Error> makeDownloadDir(std::string_view webRoot, std::string_view user,
                                                  fileSystem& fs, const hexNameSource& draw) {
  const std::string userDir = userWebfilesDir(paths::nativeRules(), webRoot, user);
  if (Error err = fs.makeDirAll(userDir)) return std::unexpected(err.wrap("create " + userDir));
  // The user directory and all below it belong to the door: a link there
  // would publish the files wherever it points.
  if (fs.pathKind(userDir, followLinks::no) != fileKind::directory)
    return std::unexpected(errUserDirLink(userDir));
  // Creating the directory is itself the test for a free name, so two publishers cannot both get
  // the same one. Only a name that exists already is worth another draw; other errors end the
  // search at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto hex = draw();
    if (!hex) return std::unexpected(hex.error());
    std::string path = paths::join({userDir, *hex});
    Error err = fs.makeDir(path);
    if (!err) return DownloadDir{std::move(*hex), std::move(path)};
    if (!isExist(err)) return std::unexpected(err.wrap("create " + path));
  }
  return std::unexpected(Error::msg("could not allocate a unique download directory"));
}

// ---- Size and free-space limits ----

namespace {

// Why an opened source cannot be published: only plain files are copied, so
// that a device or a FIFO never streams into the download directory.
Error notCopyable(const FileInfo& info) {
  if (info.IsDir) return Error::msg("is a directory");
  if (!info.IsRegular) return Error::msg("not a regular file");
  return {};
}

}  // namespace

std::expected<sourceFile, Error> timedSize(std::string_view path, fileSystem& fs) {
  auto file = timedOpen(path, fs);
  if (!file) return std::unexpected(file.error());
  // The kind and size are taken from the open file, not from the path, so they belong to the file
  // that is copied even if the path is replaced meanwhile.
  auto info = (*file)->stat();
  if (!info) return std::unexpected(info.error());
  if (Error err = notCopyable(*info)) return std::unexpected(err);
  return sourceFile{std::string(path), std::move(*file), info->Size};
}

std::size_t keptSourcesLimit() {
  constexpr std::int64_t kMostKept = 4096;
  // Half the limit on open files stays free for other uses: a limit of 1024 keeps 512 sources
  // open, and a very high one no more than 4096.
  return static_cast<std::size_t>(std::clamp<std::int64_t>(openFilesLimit() / 2, 0, kMostKept));
}

sizeTotal totalCTLSize(std::span<const std::string> paths, fileSystem& fs, std::size_t keepOpen) {
  sizeTotal t;
  t.Sources.reserve(paths.size());
  for (const std::string& path : paths) {
    // The entry is added before the file is tried, so Sources follows the order of paths. A source
    // that cannot be opened stays listed without a File; readySource tries it again and its error
    // is reported then.
    sourceFile& source = t.Sources.emplace_back();
    source.Path = path;
    auto n = timedSize(path, fs);
    if (!n) continue;
    source.Size = n->Size;
    // The size already counts this entry: with keepOpen 2, the first two sources keep their files
    // and the third is only measured.
    if (t.Sources.size() <= keepOpen) source.File = std::move(n->File);
    if (n->Size <= 0) continue;
    // Compares by subtracting, because adding first could overflow; the total stops at the largest
    // value instead.
    t.Total = n->Size > std::numeric_limits<std::int64_t>::max() - t.Total
                  ? std::numeric_limits<std::int64_t>::max()
                  : t.Total + n->Size;
    // Sizing ends here, so Sources lacks the paths after this one and must not be taken as
    // complete when Err is set.
    if (t.Total > kMaxDownloadBytes) {
      t.Err = errDownloadTooLarge(t.Total);
      return t;
    }
  }
  return t;
}

Error errDownloadTooLarge(std::int64_t total) {
  return Error::msg("total file size " + formatSize(total) + " is more than 5 GB");
}

Error errDestLowSpace(std::int64_t freeBytes) {
  return Error::msg("destination drive has " + formatSize(freeBytes) + " free; 20 GB is required");
}

Error checkDestFree(std::string_view path, fileSystem& fs) {
  auto n = fs.diskFree(path);
  if (!n) return n.error().wrap("check free space");
  // Exactly kMinFreeBytes free is still enough.
  if (*n < kMinFreeBytes) return errDestLowSpace(*n);
  return {};
}

// ---- Copying ----

std::string publishedName(paths::Rules rules, std::string_view source) {
  std::string name(paths::lastElement(rules, paths::clean(rules, source)));
  if (rules == paths::Rules::windows) {
    // On Windows a colon in a file name selects an alternate data stream, so "a:b" is published as
    // "a_b".
    for (char& c : name) {
      if (c == ':') c = '_';
    }
  }
  return name;
}

std::string uniqueName(std::string_view base, nameMap& taken) {
  const std::string key = unicode::toLower(base);
  // Looking the name up adds it with count 0, which means free. The first user takes the name as
  // it is and sets the count to 1; later ones are numbered from 2, so "A.txt" followed by "a.txt"
  // gives "A.txt" and "a_2.txt".
  std::int64_t& count = taken[key];
  if (count == 0) {
    count = 1;
    return std::string(base);
  }
  const std::size_t dot = base.rfind('.');
  // Without a dot, dot is npos and the stem is the whole name: "README" becomes "README_2".
  const std::string_view stem = base.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : base.substr(dot);
  std::string candidate;
  std::string candidateKey;
  do {
    // The count stays in the map, so the next duplicate goes on from here instead of trying the
    // used numbers again.
    ++count;
    candidate.assign(stem).push_back('_');
    appendDecimal(candidate, static_cast<std::uint64_t>(count));
    candidate.append(ext);
    candidateKey = unicode::toLower(candidate);
  } while (taken.contains(candidateKey) && taken.at(candidateKey) != 0);
  // The made-up name is claimed too: a later source really called "a_2.txt" becomes "a_2_2.txt".
  taken[candidateKey] = 1;
  return candidate;
}

namespace {

// Removes the copy that `failed` stopped, so that no partly written file
// stays reachable on the web; `failed`, and when the copy stays, why.
Error discardCopy(const std::string& target, const Error& failed, fileSystem& fs) {
  if (Error e = fs.removeEntry(target)) return failed.note("the partial copy stays: " + e.text());
  return failed;
}

}  // namespace

std::expected<std::string, Error> readySource(sourceFile& source, nameMap& taken, fileSystem& fs,
                                              nameBytes bytes) {
  // The source was not kept open, or could not be opened before. It is checked again in full and
  // its size refreshed, since it may have changed.
  if (!source.File) {
    auto again = timedSize(source.Path, fs);
    if (!again) return std::unexpected(again.error());
    source.File = std::move(again->File);
    source.Size = again->Size;
  }
  std::string base = publishedName(paths::nativeRules(), source.Path);
  // Done before uniqueName, so that names which become equal through the replacement are still
  // told apart.
  if (bytes == nameBytes::utf8) base = unicode::replaceInvalidBytes(base, '_');
  // Joined to the download directory, these would name that directory or its parent instead of a
  // file in it.
  if (base.empty() || base == "." || base == "..") {
    return std::unexpected(Error::msg("no file name in " + source.Path));
  }
  return uniqueName(base, taken);
}

std::expected<CopiedFile, Error> copyOne(sourceFile& source, std::string_view dir, nameMap& taken,
                                         fileSystem& fs, std::int64_t copiedBefore) {
  // The name is claimed before the copy starts and is not given back if the copy fails.
  auto ready = readySource(source, taken, fs);
  if (!ready) return std::unexpected(ready.error());
  std::string name = std::move(*ready);
  const std::string target = paths::join({dir, name});
  auto dst = fs.createExclusive(target);
  if (!dst) return std::unexpected(dst.error());

  // Past this, the file grew after the size check: the download would pass 5 GB.
  const std::int64_t room = std::max<std::int64_t>(kMaxDownloadBytes - copiedBefore, 0);
  auto copied = source.File->copyTo(**dst, room, source.Size);
  // Closed before the result is judged, so that discardCopy does not have to remove a file that is
  // still open, which Windows may refuse.
  Error closeErr = (*dst)->close();
  Error failed;
  if (copied && *copied > room) {
    failed = errDownloadTooLarge(copiedBefore + *copied);
  } else if (!copied) {
    failed = copied.error();
  } else {
    // An error of close alone fails the copy as well, because the last data may not have reached
    // the disk.
    failed = closeErr;
  }
  if (failed) return std::unexpected(discardCopy(target, failed, fs));
  return CopiedFile{source.Path, std::move(name), *copied};
}

copyResult publishEach(std::span<sourceFile> sources, const publishOne& publish) {
  copyResult result;
  // The index page's name counts as taken from the start, so a source of that name is numbered and
  // cannot take the page's place.
  nameMap taken{{std::string(indexPageName), 1}};
  std::int64_t total = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    sourceFile& source = sources[i];
    // Asked to end: the files not begun are not published.
    if (stopRequested()) {
      // The loop goes on instead of ending, so that each remaining source gets its own error and
      // its file is released.
      result.Errors.push_back(stoppedError().wrap(source.Path));
      source.File.reset();
      continue;
    }
    auto one = publish(source, i, taken, total);
    // Released whether publishing worked or not, so that open files do not pile up during a long
    // pass.
    source.File.reset();
    if (!one) {
      result.Errors.push_back(one.error().wrap(source.Path));
      continue;
    }
    // Only published files count towards the limit, so a failed one leaves its room to the next.
    // The size is read before one is moved from.
    total += one->Size;
    result.Copied.push_back(std::move(*one));
  }
  return result;
}

copyResult copyCTLFiles(std::span<sourceFile> sources, std::string_view dir, fileSystem& fs) {
  return publishEach(sources,
                     [&](sourceFile& source, std::size_t, nameMap& taken, std::int64_t before) {
                       return copyOne(source, dir, taken, fs, before);
                     });
}

std::vector<std::string> archiveEntryNames(std::span<const CopiedFile> copied) {
  std::vector<std::string> names;
  names.reserve(copied.size());
  nameMap taken;
  for (const CopiedFile& f : copied) {
    names.push_back(archiveEntryName(f.Name));
    // Names that need no change are claimed first. If the first file's name is changed to "x.txt"
    // and the second is "x.txt" already, the second keeps it and the first becomes "x_2.txt".
    if (names.back() == f.Name) taken[unicode::toLower(f.Name)] = 1;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] != copied[i].Name) names[i] = uniqueName(names[i], taken);
  }
  return names;
}

std::string archiveName(std::string_view hexName, std::span<const CopiedFile> copied) {
  nameMap taken{{std::string(indexPageName), 1}};
  for (const CopiedFile& f : copied) taken[unicode::toLower(f.Name)] = 1;
  // The first 8 hex digits are used: "0123456789abcdef" gives "download-01234567.zip".
  const std::string base = "download-" + std::string(hexName.substr(0, 8)) + ".zip";
  // Neither the archive nor its name while it is written may be a published file's.
  std::string name;
  // Each turn asks for the same base and so gets the next number: if "download-01234567.zip.part"
  // is a published file, the archive becomes "download-01234567_2.zip".
  do {
    name = uniqueName(base, taken);
  } while (taken.contains(unicode::toLower(name + ".part")));
  return name;
}

std::expected<publishedArchive, Error> archiveDownload(std::string_view dir,
                                                       std::string_view hexName,
                                                       std::span<const CopiedFile> copied,
                                                       fileSystem& fs, digestSink* digest) {
  std::string name = archiveName(hexName, copied);
  // Entry names match copied by index; the loop below relies on that when it moves them out.
  std::vector<std::string> entryNames = archiveEntryNames(copied);
  std::vector<archiveEntry> entries;
  entries.reserve(copied.size());
  for (std::size_t i = 0; i < copied.size(); ++i) {
    const CopiedFile& f = copied[i];
    // The content comes from the published copy, but the time from the original source, as the
    // copy's own time would be that of publishing. If the source has gone or is no longer a plain
    // file, the time stays unset and the entry is still archived.
    archiveEntry e{paths::join({dir, f.Name}), std::move(entryNames[i]), std::nullopt};
    if (auto source = fs.statEntry(f.Source); source && source->Kind == fileKind::file)
      e.ModTime = source->ModTime;
    entries.push_back(std::move(e));
  }
  auto written = writeArchive(dir, name, entries, fs, digest);
  // A failed archive is reported to the caller, and the published copies are left in place here.
  if (!written) return std::unexpected(written.error());
  return publishedArchive{std::move(name), written->Size};
}

}  // namespace drovlin
