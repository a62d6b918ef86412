// File systems for tests: one that hands every call on to another (the real
// one unless told otherwise), for a test that changes one answer of a real
// pass, and one that refuses every call, for a fake that answers only what
// its subject may ask.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fs.h"

namespace drovlin::testing {

class forwardingFS : public fileSystem {
 public:
  explicit forwardingFS(fileSystem& to = systemFileSystem()) : to_(to) {}

  std::expected<std::unique_ptr<inputFile>, Error> openSource(std::string_view p) override {
    return to_.openSource(p);
  }
  std::expected<std::unique_ptr<inputFile>, Error> openRead(std::string_view p) override {
    return to_.openRead(p);
  }
  std::expected<std::string, Error> readFile(std::string_view p) override {
    return to_.readFile(p);
  }
  std::expected<std::vector<dirEntry>, Error> listDir(std::string_view p) override {
    return to_.listDir(p);
  }
  std::expected<dirEntry, Error> statEntry(std::string_view p) override { return to_.statEntry(p); }
  fileKind pathKind(std::string_view p, followLinks f) override { return to_.pathKind(p, f); }
  Error makeDir(std::string_view p) override { return to_.makeDir(p); }
  Error makeDirAll(std::string_view p) override { return to_.makeDirAll(p); }
  Error removeEmptyDir(std::string_view p) override { return to_.removeEmptyDir(p); }
  Error removeEntry(std::string_view p) override { return to_.removeEntry(p); }
  Error removeDirTree(std::string_view p) override { return to_.removeDirTree(p); }
  Error renameEntry(std::string_view from, std::string_view to) override {
    return to_.renameEntry(from, to);
  }
  std::expected<std::unique_ptr<outputFile>, Error> createExclusive(std::string_view p) override {
    return to_.createExclusive(p);
  }
  std::expected<std::unique_ptr<outputFile>, Error> createTruncate(std::string_view p) override {
    return to_.createTruncate(p);
  }
  std::expected<std::int64_t, Error> diskFree(std::string_view p) override {
    return to_.diskFree(p);
  }
  std::string shortBaseName(std::string_view p) override { return to_.shortBaseName(p); }
  std::string resolvedPath(std::string_view p) override { return to_.resolvedPath(p); }
  std::int64_t regularFileSize(std::string_view p) override { return to_.regularFileSize(p); }

 private:
  fileSystem& to_;
};

// Every call fails the test and the operation; a fake overrides what its
// subject may call.
class refusingFS : public fileSystem {
 public:
  std::expected<std::unique_ptr<inputFile>, Error> openSource(std::string_view p) override {
    return std::unexpected(refuse("openSource", p));
  }
  std::expected<std::unique_ptr<inputFile>, Error> openRead(std::string_view p) override {
    return std::unexpected(refuse("openRead", p));
  }
  std::expected<std::string, Error> readFile(std::string_view p) override {
    return std::unexpected(refuse("readFile", p));
  }
  std::expected<std::vector<dirEntry>, Error> listDir(std::string_view p) override {
    return std::unexpected(refuse("listDir", p));
  }
  std::expected<dirEntry, Error> statEntry(std::string_view p) override {
    return std::unexpected(refuse("statEntry", p));
  }
  fileKind pathKind(std::string_view p, followLinks) override {
    (void)refuse("pathKind", p);
    return fileKind::missing;
  }
  Error makeDir(std::string_view p) override { return refuse("makeDir", p); }
  Error makeDirAll(std::string_view p) override { return refuse("makeDirAll", p); }
  Error removeEmptyDir(std::string_view p) override { return refuse("removeEmptyDir", p); }
  Error removeEntry(std::string_view p) override { return refuse("removeEntry", p); }
  Error removeDirTree(std::string_view p) override { return refuse("removeDirTree", p); }
  Error renameEntry(std::string_view from, std::string_view) override {
    return refuse("renameEntry", from);
  }
  std::expected<std::unique_ptr<outputFile>, Error> createExclusive(std::string_view p) override {
    return std::unexpected(refuse("createExclusive", p));
  }
  std::expected<std::unique_ptr<outputFile>, Error> createTruncate(std::string_view p) override {
    return std::unexpected(refuse("createTruncate", p));
  }
  std::expected<std::int64_t, Error> diskFree(std::string_view p) override {
    return std::unexpected(refuse("diskFree", p));
  }
  std::string shortBaseName(std::string_view p) override {
    (void)refuse("shortBaseName", p);
    return "";
  }
  std::string resolvedPath(std::string_view p) override {
    (void)refuse("resolvedPath", p);
    return std::string(p);
  }
  std::int64_t regularFileSize(std::string_view p) override {
    (void)refuse("regularFileSize", p);
    return -1;
  }

 private:
  static Error refuse(const char* op, std::string_view p) {
    ADD_FAILURE() << "unexpected file-system call: " << op << " " << p;
    return Error::msg(std::string(op) + " " + std::string(p) + ": not in this fake");
  }
};

}  // namespace drovlin::testing
