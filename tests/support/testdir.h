// A fresh scratch directory per test, removed afterwards unless the test
// failed, in which case its path is printed and it is kept for a look.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace drovlin::testing {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Removes what a test left, through the program's own file layer, which
  /// never follows a link and takes names such as CON or NUL as plain names.
  static void removeTree(const std::string& path);

  /// The scratch directory's path in the platform's own form.
  std::string dir() const { return dir_.string(); }

  /// `rel` inside the scratch directory.
  std::string path(const std::string& rel) const { return (dir_ / rel).string(); }

  /// Writes `content` to `rel` (creating parent directories) and returns its path.
  std::string writeFile(const std::string& rel, const std::string& content) const;

  std::filesystem::path dir_;
};

/// The whole file, or "" when it cannot be read.
std::string readAll(const std::string& path);

/// Expects every way the file system reads the modification time of `path`
/// (an entry of the directory `dir`, named `name`) to give `want`: its
/// listing, its look-up and its open.
void expectModTime(const std::string& dir, const std::string& name,
                   std::chrono::system_clock::time_point want);

/// Makes `dir` the working directory until the scope ends.
class workingDirScope {
 public:
  explicit workingDirScope(const std::filesystem::path& dir);
  ~workingDirScope();
  workingDirScope(const workingDirScope&) = delete;
  workingDirScope& operator=(const workingDirScope&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace drovlin::testing
