// A file system for tests: a tree of files, directories and links in memory,
// or the calls handed on to another file system (the disk), in either case
// with every call written down and a fault injected at any call, by
// operation and path or by the call's number.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs.h"

namespace drovlin::testing {

class memoryFS : public fileSystem {
 public:
  /// An empty tree; a path without a parent directory ("a", "/") has its
  /// parent already.
  memoryFS();
  /// Every call handed on to `under` after it is written down and checked
  /// against the faults; files written through it are checked too.
  explicit memoryFS(fileSystem& under);

  // ---- The tree ----

  using timePoint = std::chrono::system_clock::time_point;
  /// A file with these bytes, and its missing parent directories.
  void addFile(std::string_view path, std::string_view bytes, timePoint modTime = {});
  /// A file of `size` bytes that are never stored (they read as zeros).
  void addSizedFile(std::string_view path, std::int64_t size, timePoint modTime = {});
  /// A directory and its missing parents.
  void addDir(std::string_view path, timePoint modTime = {});
  /// An entry of another kind (a link, a device) with this time; followed,
  /// a link reaches `target`.
  void addEntry(std::string_view path, fileKind kind, timePoint modTime = {},
                std::string_view target = {});
  /// Sets the size of an existing file (one that grew or shrank since it was
  /// opened; open files see it).
  void resize(std::string_view path, std::int64_t size);
  /// The bytes of the file at path, none for anything else.
  std::optional<std::string> contents(std::string_view path) const;
  /// What path names, links not followed, without writing a call down.
  fileKind kindOf(std::string_view path) const;

  /// The bytes free on every drive, in both forms (diskFree is never handed on).
  std::int64_t FreeBytes = std::int64_t{1} << 40;
  /// The bytes a file (by path, or "*<end>" for the paths that end so) takes before its disk is
  /// full: a write past them keeps what fits and fails with errno 28, "write
  /// <name>: no space left on device".
  std::map<std::string, std::int64_t, std::less<>> Room;
  /// What a write of `size` bytes at `offset` to the file `name` may keep,
  /// and the error when that is not all of it.
  std::pair<std::size_t, Error> fits(std::string_view name, std::int64_t offset,
                                     std::size_t size) const;
  /// Short base names by path; "" for the rest.
  std::map<std::string, std::string, std::less<>> ShortNames;
  /// What resolvedPath gives; unset, a path comes back cleaned.
  std::function<std::string(std::string_view path)> Resolve;
  /// Runs of zeros written at an offset leave a hole, as a sparse file
  /// keeps them, in the tree and on the disk below.
  bool ZerosAsHoles = false;
  /// The bytes of every write to a file of the tree, in order.
  std::vector<std::string> Writes;
  /// The paths of the files in the tree, sorted.
  std::vector<std::string> files() const;

  // ---- Calls and faults ----

  /// Every call, "<operation> <path>" in order: the operations of
  /// fileSystem by their names, and on files "read", "write", "close" with
  /// the file's name (renameEntry gives "renameEntry <from> <to>").
  std::vector<std::string> Calls;
  /// The calls of these operations only.
  std::vector<std::string> callsOf(std::initializer_list<std::string_view> ops) const;

  /// Fails the calls of `op` (any with "") on `path` (as the call gives it;
  /// "*<end>" for the paths that end so; any with ""): every one, or the nth
  /// of them (from 1). An
  /// operation without an error answers as for a missing entry.
  void fail(std::string op, std::string path, Error err, int nth = 0);
  /// The same with the error made from the call's path.
  void fail(std::string op, std::string path, std::function<Error(std::string_view path)> err,
            int nth = 0);
  /// Fails the call numbered `number` (from 1, as `Calls` counts).
  void failCall(int number, Error err);
  /// Runs before each call is answered, after it is written down (a gate a
  /// test opens, a change to the tree).
  std::function<void(std::string_view op, std::string_view path)> BeforeCall;

  /// The errors a system gives for an existing name and a missing one.
  static Error existError(std::string_view context);
  static Error missingError(std::string_view context);

  // ---- fileSystem ----

  std::expected<std::unique_ptr<inputFile>, Error> openSource(std::string_view p) override;
  std::expected<std::unique_ptr<inputFile>, Error> openRead(std::string_view p) override;
  std::expected<std::string, Error> readFile(std::string_view p) override;
  std::expected<std::vector<dirEntry>, Error> listDir(std::string_view p) override;
  std::expected<dirEntry, Error> statEntry(std::string_view p) override;
  fileKind pathKind(std::string_view p, followLinks f) override;
  Error makeDir(std::string_view p) override;
  Error makeDirAll(std::string_view p) override;
  Error removeEmptyDir(std::string_view p) override;
  Error removeEntry(std::string_view p) override;
  Error removeDirTree(std::string_view p) override;
  Error renameEntry(std::string_view from, std::string_view to) override;
  std::expected<std::unique_ptr<outputFile>, Error> createExclusive(std::string_view p) override;
  std::expected<std::unique_ptr<outputFile>, Error> createTruncate(std::string_view p) override;
  std::expected<std::int64_t, Error> diskFree(std::string_view p) override;
  std::string shortBaseName(std::string_view p) override;
  std::string resolvedPath(std::string_view p) override;
  std::int64_t regularFileSize(std::string_view p) override;

  /// Writes the call down and gives the fault it meets, if any; files call
  /// it for their own operations.
  Error enter(std::string_view op, std::string_view path);

  struct node;

 private:
  struct fault {
    std::string op, path;
    int nth = 0, seen = 0, call = 0;
    std::function<Error(std::string_view)> err;
  };
  node* find(std::string_view path);
  const node* find(std::string_view path) const;
  std::shared_ptr<node> follow(std::string_view path);
  Error removeNode(std::string_view path);
  bool parentIsDir(std::string_view path) const;
  std::expected<std::unique_ptr<inputFile>, Error> open(std::string_view path);
  std::expected<std::unique_ptr<outputFile>, Error> create(std::string_view path, bool truncate);
  std::unique_ptr<outputFile> checked(std::unique_ptr<outputFile> f);
  bool faultsOnFiles() const;

  fileSystem* under_ = nullptr;
  std::map<std::string, std::shared_ptr<node>, std::less<>> tree_;  // by cleaned path
  std::vector<fault> faults_;
};

}  // namespace drovlin::testing
