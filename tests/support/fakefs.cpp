/*
 * Gives tests a file system that lives in memory, or that sits in front of another one, and lets
 * them record calls and plan failures. The fileSystem calls first pass through enter, which logs
 * the call, runs the BeforeCall hook and returns a planned fault if one is due. After that most go
 * to under_ when it is set, and otherwise work on tree_, a flat map from cleaned path to node in
 * which a directory's content is found by comparing paths. Open files refer back to the memoryFS
 * for faults and room, so it must outlive them.
 */
#include "fakefs.h"

#include <algorithm>
#include <cstring>

#include "paths.h"

namespace drovlin::testing {

// The stored bytes never outnumber size; put and resize keep it so. A file of 5 GiB with three
// stored bytes costs three bytes of memory.
struct memoryFS::node {
  fileKind kind = fileKind::file;
  std::string bytes;      // the stored bytes; those past them up to size are zeros
  std::int64_t size = 0;  // of a file
  timePoint modTime;
  std::string target;  // of a link
};

namespace {

std::string key(std::string_view path) { return paths::clean(path); }

char sep() { return paths::separator(paths::nativeRules()); }

// Writes data at offset, leaving a hole (zeros never stored) where nothing
// was written before it.
void put(memoryFS::node& n, std::int64_t offset, std::string_view data) {
  // Empty data stores nothing but still raises size to the offset: put at 10 with "" makes an
  // empty file 10 bytes long.
  if (!data.empty()) {
    const auto at = static_cast<std::size_t>(offset);
    // With 2 bytes stored, writing "ab" at offset 5 grows the store to 7 and fills positions 2 to
    // 4 with real zeros, so a far offset costs memory for the whole gap.
    if (n.bytes.size() < at + data.size()) n.bytes.resize(at + data.size());
    std::memcpy(n.bytes.data() + at, data.data(), data.size());
  }
  n.size = std::max(n.size, offset + static_cast<std::int64_t>(data.size()));
}

// Up to count bytes of n from offset: those stored, then zeros.
std::string bytesAt(const memoryFS::node& n, std::int64_t offset, std::int64_t count) {
  // For a size of 10, offset 8 and count 5 give 2 bytes, and offset 12 gives none, which readers
  // see as the end of the file.
  count = std::clamp<std::int64_t>(n.size - offset, 0, count);
  std::string out(static_cast<std::size_t>(count), '\0');
  const auto stored = static_cast<std::int64_t>(n.bytes.size());
  if (offset < stored)
    n.bytes.copy(out.data(), static_cast<std::size_t>(std::min(count, stored - offset)),
                 static_cast<std::size_t>(offset));
  return out;
}

// A path of a fault or a room: "" for every path, "*<end>" for those that
// end so, else the path itself.
bool matches(std::string_view pattern, std::string_view path) {
  if (pattern.starts_with('*')) return path.ends_with(pattern.substr(1));
  return pattern.empty() || pattern == path;
}

// Zeros when the first byte is zero and every byte equals the one after it:
// one memcmp, since test code runs unoptimized over archives of GiB.
bool allZeros(std::span<const char> data) {
  // Comparing the data with itself shifted by one finds the first difference: 0 0 5 compares 0 0
  // with 0 5 and fails. A single byte compares a length of 0, leaving the decision to the first
  // test.
  return data.empty() ||
         (data[0] == 0 && std::memcmp(data.data(), data.data() + 1, data.size() - 1) == 0);
}

// A file of the tree, open; its calls go through the file system's enter.
class memoryFile final : public inputFile, public outputFile {
 public:
  // The handle shares ownership of its node, so it goes on working after the entry is removed or
  // renamed. name_ stays as given at opening, and faults and room are matched against that name.
  memoryFile(memoryFS& fs, std::shared_ptr<memoryFS::node> n, std::string name)
      : fs_(fs), n_(std::move(n)), name_(std::move(name)) {}

  const std::string& name() const override { return name_; }
  std::expected<FileInfo, Error> stat() const override {
    return FileInfo{n_->size, n_->kind == fileKind::directory, n_->kind == fileKind::file};
  }
  std::expected<std::size_t, Error> read(std::span<char> buf) override {
    auto n = readAt(pos_, buf);
    if (n) pos_ += static_cast<std::int64_t>(*n);
    return n;
  }
  std::expected<std::size_t, Error> readAt(std::int64_t offset, std::span<char> buf) override {
    if (Error e = fs_.enter("read", name_)) return std::unexpected(e);
    const std::string got = bytesAt(*n_, offset, static_cast<std::int64_t>(buf.size()));
    got.copy(buf.data(), got.size());
    return got.size();
  }
  Error writeAll(std::span<const char> data) override {
    // When only part of the data fits, writeAt stores that part and returns an error, and pos_
    // stays where it was.
    if (Error e = writeAt(pos_, data)) return e;
    pos_ += static_cast<std::int64_t>(data.size());
    return {};
  }
  Error writeAt(std::int64_t offset, std::span<const char> data) override {
    if (Error e = fs_.enter("write", name_)) return e;
    // As on a disk that fills up, the bytes that still fit are written before the error in full is
    // returned.
    auto [kept, full] = fs_.fits(name_, offset, data.size());
    fs_.Writes.emplace_back(data.data(), kept);
    // With ZerosAsHoles, zeros beyond the stored bytes only raise size. Zeros that start inside
    // them must go through put, or the old data would still be read: with 100 bytes stored, zeros
    // at 50 are written and zeros at 100 are not.
    if (!fs_.ZerosAsHoles || !allZeros(data.first(kept)) ||
        offset < static_cast<std::int64_t>(n_->bytes.size()))
      put(*n_, offset, std::string_view(data.data(), kept));
    else
      n_->size = std::max(n_->size, offset + static_cast<std::int64_t>(kept));
    return full;
  }
  Error close() override { return fs_.enter("close", name_); }
  std::expected<std::chrono::system_clock::time_point, Error> modTime() const override {
    return n_->modTime;
  }

  // To another file of the tree the bytes that were never stored stay a
  // hole, so that a file of gigabytes costs no memory.
  std::expected<std::int64_t, Error> copyTo(outputFile& dst, std::int64_t limit,
                                            std::int64_t) override {
    // One byte more than the limit may be copied, so the caller can tell a source that is too
    // long: limit 10 on a file of 25 bytes returns 11.
    const std::int64_t count = std::clamp<std::int64_t>(n_->size - pos_, 0, limit + 1);
    if (Error e = fs_.enter("read", name_)) return std::unexpected(e);
    // A destination outside the tree gets the bytes in one piece, holes written out as zeros.
    // Between two files of the tree the call logs a read and a write, but neither consults Room
    // nor adds to Writes.
    auto* to = dynamic_cast<memoryFile*>(&dst);
    if (to == nullptr) {
      if (Error e = dst.writeAll(bytesAt(*n_, pos_, count))) return std::unexpected(e);
    } else {
      if (Error e = fs_.enter("write", to->name_)) return std::unexpected(e);
      const auto stored = static_cast<std::int64_t>(n_->bytes.size());
      // Only the stored part is copied and size covers the rest: 3 stored bytes in a file of 1000
      // put 3 bytes in the target and make it at least 1000 long.
      put(*to->n_, to->pos_, bytesAt(*n_, pos_, std::clamp<std::int64_t>(stored - pos_, 0, count)));
      to->n_->size = std::max(to->n_->size, to->pos_ + count);
      to->pos_ += count;
    }
    pos_ += count;
    return count;
  }

 private:
  memoryFS& fs_;
  std::shared_ptr<memoryFS::node> n_;
  std::string name_;
  std::int64_t pos_ = 0;
};

// A file of the file system below, its writes and close checked first.
class checkedOutput final : public outputFile {
 public:
  // writeAll carries no offset, so written_ supplies the one that fits needs to measure against
  // the room.
  checkedOutput(memoryFS& fs, std::unique_ptr<outputFile> real) : fs_(fs), real_(std::move(real)) {}
  const std::string& name() const override { return real_->name(); }
  Error writeAll(std::span<const char> data) override {
    if (Error e = fs_.enter("write", name())) return e;
    auto [kept, full] = fs_.fits(name(), written_, data.size());
    written_ += static_cast<std::int64_t>(kept);
    if (Error e = real_->writeAll(data.first(kept))) return e;
    return full;
  }
  Error writeAt(std::int64_t offset, std::span<const char> data) override {
    if (Error e = fs_.enter("write", name())) return e;
    // Room is checked before zeros are skipped, so a full disk is reported even for data that is
    // not passed on.
    auto [kept, full] = fs_.fits(name(), offset, data.size());
    if (fs_.ZerosAsHoles && allZeros(data.first(kept))) return full;
    if (Error e = real_->writeAt(offset, data.first(kept))) return e;
    return full;
  }
  Error close() override {
    // The real file is closed before the fault is looked up, so a planned close error does not
    // leave it open. The planned error wins over the real one.
    Error err = real_->close();
    if (Error e = fs_.enter("close", name())) return e;
    return err;
  }

 private:
  memoryFS& fs_;
  std::unique_ptr<outputFile> real_;
  std::int64_t written_ = 0;  // by writeAll
};

}  // namespace

memoryFS::memoryFS() = default;
// The file system below is not owned and must outlive this object.
memoryFS::memoryFS(fileSystem& under) : under_(&under) {}

// ---- The tree ----

void memoryFS::addDir(std::string_view path, timePoint modTime) {
  const std::string k = key(path);
  const std::string parent = paths::dir(k);
  // Missing parents are made first, with the same time: "/a/b" in an empty tree also adds "/" and
  // "/a". The recursion stops at a path that is its own parent, or at ".".
  if (parent != k && parent != "." && !find(parent)) addDir(parent, modTime);
  auto n = std::make_shared<node>();
  n->kind = fileKind::directory;
  n->modTime = modTime;
  tree_[k] = std::move(n);
}

void memoryFS::addEntry(std::string_view path, fileKind kind, timePoint modTime,
                        std::string_view target) {
  // Parents made here get addDir's default time, not modTime. An entry already at this path is
  // replaced by a new node, while handles opened earlier keep the old one.
  const std::string k = key(path);
  const std::string parent = paths::dir(k);
  if (parent != k && parent != "." && !find(parent)) addDir(parent);
  auto n = std::make_shared<node>();
  n->kind = kind;
  n->modTime = modTime;
  n->target = target;
  tree_[k] = std::move(n);
}

void memoryFS::addFile(std::string_view path, std::string_view bytes, timePoint modTime) {
  addEntry(path, fileKind::file, modTime);
  put(*find(path), 0, bytes);
}

void memoryFS::addSizedFile(std::string_view path, std::int64_t size, timePoint modTime) {
  addEntry(path, fileKind::file, modTime);
  resize(path, size);
}

// The entry must exist. Growing only moves size, and the new part reads as zeros; shrinking from
// 10 to 4 also drops the stored bytes past 4, which would otherwise reappear when the file grows
// again.
void memoryFS::resize(std::string_view path, std::int64_t size) {
  node* n = find(path);
  n->size = size;
  if (static_cast<std::int64_t>(n->bytes.size()) > size)
    n->bytes.resize(static_cast<std::size_t>(size));
}

// Holes are written out, so asking for a large sized file allocates its full size. A link gives
// nullopt, as it is not followed.
std::optional<std::string> memoryFS::contents(std::string_view path) const {
  const node* n = find(path);
  if (!n || n->kind != fileKind::file) return std::nullopt;
  return bytesAt(*n, 0, n->size);
}

std::vector<std::string> memoryFS::files() const {
  std::vector<std::string> out;
  for (const auto& [path, n] : tree_)
    if (n->kind == fileKind::file) out.push_back(path);
  return out;
}

fileKind memoryFS::kindOf(std::string_view path) const {
  const node* n = find(path);
  return n ? n->kind : fileKind::missing;
}

// Links are not followed: the entry itself is returned. The pointer is good only while the entry
// stays in the tree, unlike the shared one from follow.
memoryFS::node* memoryFS::find(std::string_view path) {
  auto it = tree_.find(key(path));
  return it == tree_.end() ? nullptr : it->second.get();
}

const memoryFS::node* memoryFS::find(std::string_view path) const {
  auto it = tree_.find(key(path));
  return it == tree_.end() ? nullptr : it->second.get();
}

// Only a link at the end of the path is followed, and its target is looked up as written, not
// relative to the link's directory. The 40 hops end a loop such as a to b to a; a loop and a
// dangling link both give null.
std::shared_ptr<memoryFS::node> memoryFS::follow(std::string_view path) {
  auto it = tree_.find(key(path));
  for (int hops = 0; it != tree_.end() && it->second->kind == fileKind::link && hops < 40; ++hops)
    it = tree_.find(key(it->second->target));
  if (it == tree_.end() || it->second->kind == fileKind::link) return nullptr;
  return it->second;
}

// A root or a bare relative name counts as having a parent. A parent that is a link to a directory
// does not count, since find does not follow it.
bool memoryFS::parentIsDir(std::string_view path) const {
  const std::string k = key(path);
  const std::string parent = paths::dir(k);
  if (parent == k || parent == ".") return true;
  const node* n = find(parent);
  return n && n->kind == fileKind::directory;
}

// ---- Calls and faults ----

std::vector<std::string> memoryFS::callsOf(std::initializer_list<std::string_view> ops) const {
  std::vector<std::string> out;
  for (const std::string& c : Calls) {
    // The operation ends at the first space, so spaces in the path do no harm.
    const std::string_view op = std::string_view(c).substr(0, c.find(' '));
    if (std::find(ops.begin(), ops.end(), op) != ops.end()) out.push_back(c);
  }
  return out;
}

// With nth 0 each matching call fails; with nth 2 the first passes, the second fails and later
// ones pass. The path is compared as the caller spelled it, not in cleaned form.
void memoryFS::fail(std::string op, std::string path, Error err, int nth) {
  fail(
      std::move(op), std::move(path), [err](std::string_view) { return err; }, nth);
}

void memoryFS::fail(std::string op, std::string path, std::function<Error(std::string_view)> err,
                    int nth) {
  faults_.push_back({std::move(op), std::move(path), nth, 0, 0, std::move(err)});
}

// The number counts entries of Calls from 1, whatever the operation, so clearing Calls starts the
// count again.
void memoryFS::failCall(int number, Error err) {
  faults_.push_back({{}, {}, 0, 0, number, [err](std::string_view) { return err; }});
}

std::pair<std::size_t, Error> memoryFS::fits(std::string_view name, std::int64_t offset,
                                             std::size_t size) const {
  auto it =
      std::find_if(Room.begin(), Room.end(), [&](const auto& r) { return matches(r.first, name); });
  // Room limits how far a file may reach, not how much is written in total. With room for 100, 30
  // bytes at offset 90 keep 10 and report the error; at offset 120 nothing is kept.
  if (it == Room.end() || offset + static_cast<std::int64_t>(size) <= it->second) return {size, {}};
  const auto kept = static_cast<std::size_t>(std::max<std::int64_t>(it->second - offset, 0));
  return {kept, Error::sys(28, "no space left on device").wrap("write " + std::string(name))};
}

// Read faults do not count, because checkedOutput checks only writes and closes. The answer is
// taken when a file is created below, so faults and room must be set before that; otherwise its
// writes are neither checked nor logged.
bool memoryFS::faultsOnFiles() const {
  return !Room.empty() || ZerosAsHoles ||
         std::any_of(faults_.begin(), faults_.end(), [](const fault& f) {
           return f.call != 0 || f.op.empty() || f.op == "write" || f.op == "close";
         });
}

Error memoryFS::enter(std::string_view op, std::string_view path) {
  Calls.push_back(std::string(op) + " " + std::string(path));
  // The number is taken before the hook runs, so calls that BeforeCall makes itself do not shift
  // it.
  const int number = static_cast<int>(Calls.size());
  if (BeforeCall) BeforeCall(op, path);
  for (fault& f : faults_) {
    if (f.call != 0) {
      if (f.call == number) return f.err(path);
      continue;
    }
    if (!f.op.empty() && f.op != op) continue;
    if (!matches(f.path, path)) continue;
    // The first fault that fires ends the search, so faults later in the list do not count this
    // call as seen.
    if (++f.seen == f.nth || f.nth == 0) return f.err(path);
  }
  return {};
}

Error memoryFS::existError(std::string_view context) {
  // EEXIST on POSIX, ERROR_FILE_EXISTS on Windows.
  const int code = isExist(Error::sys(17, "")) ? 17 : 80;
  return Error::sys(code, "file exists").wrap(context);
}

Error memoryFS::missingError(std::string_view context) {
  return Error::sys(2, "no such file or directory").wrap(context);  // ENOENT, ERROR_FILE_NOT_FOUND
}

// ---- fileSystem ----

std::unique_ptr<outputFile> memoryFS::checked(std::unique_ptr<outputFile> f) {
  if (!faultsOnFiles()) return f;
  return std::make_unique<checkedOutput>(*this, std::move(f));
}

// The kind is not checked, so a directory can be opened too and shows as one in stat. The file is
// named by the path asked for, not by a link's target.
std::expected<std::unique_ptr<inputFile>, Error> memoryFS::open(std::string_view path) {
  std::shared_ptr<node> n = follow(path);
  if (!n) return std::unexpected(missingError("open " + std::string(path)));
  return std::make_unique<memoryFile>(*this, std::move(n), std::string(path));
}

std::expected<std::unique_ptr<inputFile>, Error> memoryFS::openSource(std::string_view p) {
  if (Error e = enter("openSource", p)) return std::unexpected(e);
  return under_ ? under_->openSource(p) : open(p);
}

std::expected<std::unique_ptr<inputFile>, Error> memoryFS::openRead(std::string_view p) {
  if (Error e = enter("openRead", p)) return std::unexpected(e);
  return under_ ? under_->openRead(p) : open(p);
}

std::expected<std::string, Error> memoryFS::readFile(std::string_view p) {
  if (Error e = enter("readFile", p)) return std::unexpected(e);
  if (under_) return under_->readFile(p);
  std::shared_ptr<node> n = follow(p);
  if (!n) return std::unexpected(missingError("open " + std::string(p)));
  if (n->kind != fileKind::file)
    return std::unexpected(Error::sys(21, "read " + std::string(p) + ": is a directory"));
  return bytesAt(*n, 0, n->size);
}

std::expected<std::vector<dirEntry>, Error> memoryFS::listDir(std::string_view p) {
  if (Error e = enter("listDir", p)) return std::unexpected(e);
  if (under_) return under_->listDir(p);
  std::shared_ptr<node> d = follow(p);
  if (!d || d->kind != fileKind::directory)
    return std::unexpected(missingError("open " + std::string(p)));
  const std::string k = key(p);
  std::vector<dirEntry> out;
  // Direct children are those whose parent is k. The test against k itself matters for the root,
  // which is its own parent.
  for (const auto& [path, n] : tree_)
    if (path != k && paths::dir(path) == k) out.push_back({paths::base(path), n->kind, n->modTime});
  std::sort(out.begin(), out.end(),
            [](const dirEntry& a, const dirEntry& b) { return a.Name < b.Name; });
  return out;
}

std::expected<dirEntry, Error> memoryFS::statEntry(std::string_view p) {
  if (Error e = enter("statEntry", p)) return std::unexpected(e);
  if (under_) return under_->statEntry(p);
  // A link is described as a link, since find does not follow it.
  const node* n = find(p);
  if (!n) return std::unexpected(missingError("stat"));
  return dirEntry{paths::base(key(p)), n->kind, n->modTime};
}

fileKind memoryFS::pathKind(std::string_view p, followLinks f) {
  // There is no way to return an error here, so a planned fault looks like a missing path.
  if (enter("pathKind", p)) return fileKind::missing;
  if (under_) return under_->pathKind(p, f);
  // The pointer outlives the temporary from follow because the tree still owns the node.
  const node* n = f == followLinks::yes ? follow(p).get() : find(p);
  return n ? n->kind : fileKind::missing;
}

Error memoryFS::makeDir(std::string_view p) {
  if (Error e = enter("makeDir", p)) return e;
  if (under_) return under_->makeDir(p);
  if (find(p)) return existError("mkdir");
  if (!parentIsDir(p)) return missingError("mkdir");
  addDir(p);
  return {};
}

Error memoryFS::makeDirAll(std::string_view p) {
  if (Error e = enter("makeDirAll", p)) return e;
  if (under_) return under_->makeDirAll(p);
  // The whole chain up to the root is checked before anything is added, so a file in the way
  // leaves the tree unchanged. A link that leads to a directory is accepted.
  for (std::string at = key(p);; at = paths::dir(at)) {
    if (find(at) && (!follow(at) || follow(at)->kind != fileKind::directory))
      return existError("mkdir");
    if (paths::dir(at) == at || paths::dir(at) == ".") break;
  }
  if (!find(p)) addDir(p);
  return {};
}

Error memoryFS::removeEmptyDir(std::string_view p) {
  if (Error e = enter("removeEmptyDir", p)) return e;
  if (under_) return under_->removeEmptyDir(p);
  const node* n = find(p);
  if (!n) return missingError("remove " + std::string(p));
  if (n->kind != fileKind::directory)
    return Error::sys(20, "not a directory").wrap("remove " + std::string(p));
  return removeNode(p);
}

Error memoryFS::removeEntry(std::string_view p) {
  if (Error e = enter("removeEntry", p)) return e;
  if (under_) return under_->removeEntry(p);
  if (!find(p)) return missingError("remove " + std::string(p));
  return removeNode(p);
}

Error memoryFS::removeNode(std::string_view p) {
  // The trailing separator keeps "/ab" from counting as content of "/a".
  const std::string inside = key(p) + sep();
  if (std::any_of(tree_.begin(), tree_.end(),
                  [&](const auto& e) { return e.first.starts_with(inside); }))
    return Error::sys(39, "directory not empty").wrap("remove " + std::string(p));
  tree_.erase(key(p));
  return {};
}

Error memoryFS::removeDirTree(std::string_view p) {
  if (Error e = enter("removeDirTree", p)) return e;
  if (under_) return under_->removeDirTree(p);
  // A link to a directory is refused as missing and not followed, so the tree it points to stays.
  const node* n = find(p);
  if (!n || n->kind != fileKind::directory) return missingError("remove " + std::string(p));
  const std::string k = key(p);
  std::erase_if(tree_,
                [&](const auto& e) { return e.first == k || e.first.starts_with(k + sep()); });
  return {};
}

Error memoryFS::renameEntry(std::string_view from, std::string_view to) {
  if (Error e = enter("renameEntry", std::string(from) + " " + std::string(to))) return e;
  if (under_) return under_->renameEntry(from, to);
  const std::string context = "rename " + std::string(from);
  if (!find(from)) return missingError(context);
  if (find(to)) return existError(context);
  if (!parentIsDir(to)) return missingError(context);
  const std::string f = key(from), t = key(to);
  // Entries are collected first, since inserting while walking tree_ could disturb the walk.
  // Renaming "/a" to "/b" turns "/a/x" into "/b" plus "/x"; nodes are shared, so open handles stay
  // valid.
  std::vector<std::pair<std::string, std::shared_ptr<node>>> moved;
  for (const auto& [path, n] : tree_)
    if (path == f || path.starts_with(f + sep())) moved.emplace_back(t + path.substr(f.size()), n);
  std::erase_if(tree_,
                [&](const auto& e) { return e.first == f || e.first.starts_with(f + sep()); });
  for (auto& [path, n] : moved) tree_[path] = std::move(n);
  return {};
}

std::expected<std::unique_ptr<outputFile>, Error> memoryFS::create(std::string_view p,
                                                                   bool truncate) {
  if (Error e = enter(truncate ? "createTruncate" : "createExclusive", p))
    return std::unexpected(e);
  if (under_) {
    auto f = truncate ? under_->createTruncate(p) : under_->createExclusive(p);
    if (!f) return f;
    return checked(std::move(*f));
  }
  const std::string context = "open " + std::string(p);
  // Links are not followed: one at this path counts as existing for an exclusive create and as not
  // a regular file for a truncating one.
  node* n = find(p);
  if (n && !truncate) return std::unexpected(existError(context));
  if (n && n->kind != fileKind::file)
    return std::unexpected(Error::msg("not a regular file").wrap(context));
  if (!parentIsDir(p)) return std::unexpected(missingError(context));
  if (!n) addFile(p, "");
  // Truncating keeps the node and its time, so handles already open on the file see it become
  // empty.
  find(p)->bytes.clear();
  find(p)->size = 0;
  return std::make_unique<memoryFile>(*this, follow(p), std::string(p));
}

std::expected<std::unique_ptr<outputFile>, Error> memoryFS::createExclusive(std::string_view p) {
  return create(p, false);
}

std::expected<std::unique_ptr<outputFile>, Error> memoryFS::createTruncate(std::string_view p) {
  return create(p, true);
}

std::expected<std::int64_t, Error> memoryFS::diskFree(std::string_view p) {
  if (Error e = enter("diskFree", p)) return std::unexpected(e);
  // The number comes from FreeBytes even when there is a file system below.
  return FreeBytes;
}

std::string memoryFS::shortBaseName(std::string_view p) {
  if (enter("shortBaseName", p)) return "";
  // A name set by the test comes before the file system below and is looked up by the path as
  // given.
  if (auto it = ShortNames.find(p); it != ShortNames.end()) return it->second;
  return under_ ? under_->shortBaseName(p) : "";
}

std::string memoryFS::resolvedPath(std::string_view p) {
  // A planned fault gives the path back unchanged; otherwise the Resolve hook comes first. The
  // tree alone only cleans the path and resolves no links.
  if (enter("resolvedPath", p)) return std::string(p);
  if (Resolve) return Resolve(p);
  return under_ ? under_->resolvedPath(p) : key(p);
}

std::int64_t memoryFS::regularFileSize(std::string_view p) {
  // A fault, a missing path and anything but a regular file all give -1, which keeps them apart
  // from an empty file's 0.
  if (enter("regularFileSize", p)) return -1;
  if (under_) return under_->regularFileSize(p);
  std::shared_ptr<node> n = follow(p);
  return n && n->kind == fileKind::file ? n->size : -1;
}

}  // namespace drovlin::testing
