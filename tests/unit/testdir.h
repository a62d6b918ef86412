// A fresh scratch directory per test, removed afterwards unless the test
// failed, in which case its path is printed and it is kept for a look.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "fs.h"

namespace drovlin::testing {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("drovlin-") + info->test_suite_name() + "-" + info->name() +
                       "-" + std::to_string(rd());
    for (char& c : name)
      if (c == '/' || c == '\\') c = '_';
    dir_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(dir_);
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "scratch directory kept: " << dir_.string() << "\n";
      return;
    }
    removeTree(dir_.string());
  }

  // Removes what a test left, through the program's own file layer, which
  // never follows a link and takes names such as CON or NUL as plain names.
  static void removeTree(const std::string& path) {
    auto entries = listDir(path);
    if (entries) {
      for (const dirEntry& e : *entries) {
        const std::string child = path + "/" + e.Name;
        if (e.Kind == fileKind::directory) {
          removeTree(child);
        } else {
          (void)removeEntry(child);  // what cannot go stays; the test is over
        }
      }
    }
    (void)removeEmptyDir(path);
  }

  /// The scratch directory's path in the platform's own form.
  std::string dir() const { return dir_.string(); }

  /// `rel` inside the scratch directory.
  std::string path(const std::string& rel) const { return (dir_ / rel).string(); }

  /// Writes `content` to `rel` (creating parent directories) and returns its path.
  std::string writeFile(const std::string& rel, const std::string& content) const {
    std::filesystem::path p = dir_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  std::filesystem::path dir_;
};

/// The whole file, or "" when it cannot be read.
inline std::string readAll(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Expects every way the file system reads the modification time of `path`
/// (an entry of the directory `dir`, named `name`) to give `want`: its
/// listing, its look-up and its open.
inline void expectModTime(const std::string& dir, const std::string& name,
                          std::chrono::system_clock::time_point want) {
  const std::string path = dir + "/" + name;
  auto listed = listDir(dir);
  ASSERT_TRUE(listed) << listed.error().text();
  const auto entry = std::find_if(listed->begin(), listed->end(),
                                  [&](const dirEntry& e) { return e.Name == name; });
  ASSERT_NE(entry, listed->end());
  EXPECT_EQ(entry->ModTime, want) << "listing";
  auto stat = statEntry(path);
  ASSERT_TRUE(stat) << stat.error().text();
  EXPECT_EQ(stat->ModTime, want) << "look-up";
  auto opened = openSource(path);
  ASSERT_TRUE(opened) << opened.error().text();
  auto modTime = opened->modTime();
  ASSERT_TRUE(modTime) << modTime.error().text();
  EXPECT_EQ(*modTime, want) << "open";
}

/// Makes `dir` the working directory until the scope ends.
class workingDirScope {
 public:
  explicit workingDirScope(const std::filesystem::path& dir)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~workingDirScope() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }
  workingDirScope(const workingDirScope&) = delete;
  workingDirScope& operator=(const workingDirScope&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace drovlin::testing
