#include "dszlog.h"

#include <map>
#include <memory>
#include <utility>

#include "fs.h"
#include "process.h"
#include "text.h"
#include "unicode.h"

namespace drovlin {

namespace {

// The "Log" path of a control file's text; "" when no line gives one.
std::string opusLogPathOf(std::string_view text) {
  for (std::string_view raw : splitLines(text)) {
    const std::string line = unicode::trimWhiteSpace(raw);
    if (line.empty()) continue;
    const std::vector<std::string> words = unicode::splitAtWhiteSpace(line);
    if (words.size() < 2 || unicode::toLower(words[0]) != "log") continue;
    const std::size_t gap = line.find_first_of(" \t");
    if (gap == std::string::npos) continue;
    return unicode::trimWhiteSpace(std::string_view(line).substr(gap + 1));
  }
  return "";
}

// The targets added so far and their keys.
class targetList {
 public:
  targetList(paths::Rules rules, std::optional<std::string> cwd)
      : rules_(rules), cwd_(std::move(cwd)) {}

  void add(std::string_view text) {
    std::string target = unicode::trimWhiteSpace(text);
    if (target.empty()) return;
    std::string key = cwd_ ? paths::absFrom(rules_, target, *cwd_) : paths::clean(rules_, target);
    if (rules_ == paths::Rules::windows) key = unicode::toLower(key);
    for (const std::string& k : keys_)
      if (k == key) return;
    keys_.push_back(std::move(key));
    targets_.push_back(std::move(target));
  }

  std::vector<std::string> take() { return std::move(targets_); }

 private:
  paths::Rules rules_;
  std::optional<std::string> cwd_;
  std::vector<std::string> keys_;
  std::vector<std::string> targets_;
};

}  // namespace

// ---- Targets ----

std::string dszLogName(const environment& env) {
  for (std::string_view name : {"DSZLOG", "dszlog"}) {
    if (auto value = env.getEnv(name)) {
      std::string trimmed = unicode::trimWhiteSpace(*value);
      if (!trimmed.empty()) return trimmed;
    }
  }
  return "dszlog";
}

std::string opusLogPath(std::string_view ctlPath, fileSystem& fs) {
  if (ctlPath.empty()) return "";
  auto text = fs.readFile(ctlPath);
  if (!text) return "";
  return opusLogPathOf(*text);
}

std::vector<std::string> dszLogTargets(paths::Rules rules, std::string_view ctlPath,
                                       std::string_view dropPath, const environment& env,
                                       fileSystem& fs) {
  std::optional<std::string> cwd;
  if (auto wd = env.workingDir()) cwd = std::move(*wd);
  targetList list(rules, std::move(cwd));

  const std::string logName = dszLogName(env);
  const std::string logBase = paths::base(rules, logName);
  list.add(logName);
  list.add(paths::join(rules, {".", logBase}));
  list.add("dszlog");
  list.add("DSZ.LOG");
  if (const std::string opus = opusLogPath(ctlPath, fs); !opus.empty()) {
    list.add(opus);
    list.add(paths::join(rules, {".", paths::base(rules, opus)}));
  }
  for (std::string_view path : {ctlPath, dropPath}) {
    if (path.empty()) continue;
    const std::string d = paths::dir(rules, path);
    if (d.empty() || d == ".") continue;
    for (std::string_view name :
         {std::string_view(logBase), std::string_view("dszlog"), std::string_view("DSZ.LOG")}) {
      list.add(paths::join(rules, {d, name}));
    }
  }
  return list.take();
}

// ---- Records ----

std::string dszFileName(paths::Rules rules, std::string_view name) {
  std::string upper = unicode::toUpper(paths::base(rules, name));
  std::erase(upper, '"');
  return controlsAsQuestionMarks(upper);
}

std::vector<std::string> dszLogFileNames(paths::Rules rules, std::string_view source,
                                         std::string_view name, fileSystem& fs) {
  std::string n = unicode::trimWhiteSpace(name);
  if (n.empty() && !source.empty()) n = unicode::trimWhiteSpace(paths::base(rules, source));
  if (n.empty()) return {};
  std::vector<std::string> names{n};
  if (!source.empty()) {
    std::string s = unicode::trimWhiteSpace(fs.shortBaseName(source));
    if (!s.empty() && unicode::toLower(s) != unicode::toLower(n)) names.push_back(std::move(s));
  }
  return names;
}

std::array<std::string, 3> formatDSZLogLines(paths::Rules rules, std::string_view name,
                                             std::int64_t size, std::int64_t speed) {
  const std::string fileName = dszFileName(rules, name);
  if (speed <= 0) speed = kDefaultBaud;
  const std::string rest = " " + std::to_string(size) + " " + std::to_string(speed) +
                           " bps 9999 cps 0 errors 0 1024 " + fileName + "\r\n";
  return {"W" + rest, "Z" + rest, "z" + rest};
}

namespace {

// The records of the pass in the order they are written: for each copied
// file, for each of its log names, "W", "Z" and "z". The names are looked up
// once (a short name asks the file system), not once per target.
std::vector<std::string> dszLogRecords(paths::Rules rules, std::span<const CopiedFile> files,
                                       std::int64_t speed, fileSystem& fs) {
  std::vector<std::string> records;
  for (const CopiedFile& f : files) {
    for (const std::string& name : dszLogFileNames(rules, f.Source, f.Name, fs)) {
      for (std::string& record : formatDSZLogLines(rules, name, f.Size, speed))
        records.push_back(std::move(record));
    }
  }
  return records;
}

Error writeDSZLogRecords(paths::Rules rules, std::string_view target,
                         std::span<const std::string> records, fileSystem& fs) {
  const std::string d = paths::dir(rules, target);
  if (!d.empty() && d != ".") {
    if (Error e = fs.makeDirAll(d)) return e;
  }
  auto out = fs.createTruncate(target);
  if (!out) return out.error();
  // Whole records go out together, up to kBatch bytes a write: one system
  // call for a pass's log instead of one per record. A write that fails
  // part-way leaves what reached the file before it, as a disk that fills up
  // leaves the bytes that fit.
  constexpr std::size_t kBatch = 64 * 1024;
  std::string batch;
  auto flush = [&] {
    Error e = batch.empty() ? Error() : (*out)->writeAll(batch);
    batch.clear();
    return e;
  };
  for (const std::string& record : records) {
    Error e;
    if (!batch.empty() && batch.size() + record.size() > kBatch) e = flush();
    if (!e) {
      batch += record;
      if (batch.size() >= kBatch) e = flush();
    }
    if (e) {
      (void)(*out)->close();  // the failed write is the error to report
      return e;
    }
  }
  if (Error e = flush()) {
    (void)(*out)->close();  // the failed write is the error to report
    return e;
  }
  // A close that fails may have lost what was written, so it counts.
  return (*out)->close();
}

}  // namespace

Error writeDSZLogFile(paths::Rules rules, std::string_view target,
                      std::span<const CopiedFile> files, std::int64_t speed, fileSystem& fs) {
  return writeDSZLogRecords(rules, target, dszLogRecords(rules, files, speed, fs), fs);
}

namespace {

// What no log target of a pass may be: the files the pass read and the tree
// it publishes. Paths are compared once their links are resolved, with
// letter case folded under the Windows rules; each is resolved once.
class targetGuard {
 public:
  targetGuard(paths::Rules rules, std::span<const CopiedFile> files, std::string_view ctlPath,
              std::string_view dropPath, std::string_view webFiles, fileSystem& fs)
      : rules_(rules), files_(files), fs_(fs), webFiles_(webFiles) {
    ctl_ = key(ctlPath);
    drop_ = key(dropPath);
    tree_ = key(webFiles);
  }

  // Why target must not be written, or "" when it may.
  std::string refusal(std::string_view target) {
    const std::string t = key(target);
    if (!ctl_.empty() && t == ctl_) return "it is the control file of this pass";
    if (!drop_.empty() && t == drop_) return "it is the drop file of this pass";
    if (inside(t, tree_)) return "it lies in the published directory " + webFiles_;
    // Only a source of the target's size can be the same file, so the other
    // sources need no look-up.
    const std::int64_t size = fs_.regularFileSize(target);
    if (size < 0) return "";
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].Size != size || files_[i].Source.empty()) continue;
      auto [it, fresh] = sources_.try_emplace(i);
      if (fresh) it->second = key(files_[i].Source);
      if (t == it->second) return "it is the source of a file this pass published";
    }
    return "";
  }

 private:
  // The resolved, comparable form of path; "" for "".
  std::string key(std::string_view path) const {
    if (path.empty()) return "";
    std::string r = fs_.resolvedPath(path);
    return rules_ == paths::Rules::windows ? unicode::toLower(r) : r;
  }

  // True when the key k is the key tree or lies below it.
  bool inside(std::string_view k, std::string_view tree) const {
    if (tree.empty() || !k.starts_with(tree)) return false;
    return k.size() == tree.size() || paths::isSeparator(rules_, k[tree.size()]) ||
           paths::isSeparator(rules_, tree.back());
  }

  paths::Rules rules_;
  std::span<const CopiedFile> files_;
  fileSystem& fs_;
  std::string webFiles_;
  std::string ctl_, drop_, tree_;
  std::map<std::size_t, std::string> sources_;  // file index -> key
};

}  // namespace

Error appendDSZLog(paths::Rules rules, std::span<const CopiedFile> files, std::int64_t speed,
                   std::string_view ctlPath, std::string_view dropPath, std::string_view webFiles,
                   std::ostream& err, const environment& env, fileSystem& fs) {
  if (files.empty()) return {};
  const std::vector<std::string> records = dszLogRecords(rules, files, speed, fs);

  Error last;
  targetGuard guard(rules, files, ctlPath, dropPath, webFiles, fs);
  for (const std::string& target : dszLogTargets(rules, ctlPath, dropPath, env, fs)) {
    if (std::string why = guard.refusal(target); !why.empty()) {
      err << "drovlin: dszlog " + target + ": skipped, " + why + "\n";
      continue;
    }
    if (Error e = writeDSZLogRecords(rules, target, records, fs)) {
      err << "drovlin: dszlog " + target + ": " + e.text() + "\n";
      last = e;
    } else {
      err << "drovlin: wrote " + std::to_string(records.size()) + " DSZ log line(s) to " + target +
                 "\n";
    }
  }
  return last;
}

}  // namespace drovlin
