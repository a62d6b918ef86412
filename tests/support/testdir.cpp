/*
 * Gives each test a directory of its own under the system's temporary one, with helpers to fill
 * it, read files back and compare modification times. SetUp creates the directory and stores its
 * path in dir_, which writeFile and TearDown rely on, so a fixture that overrides SetUp has to
 * call this one first. Deletion and expectModTime go through the program's own file layer, while
 * the other helpers use the standard library.
 */
#include "testdir.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>

#include "fs.h"

namespace drovlin::testing {

void TempDirTest::SetUp() {
  std::random_device rd;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("drovlin-") + info->test_suite_name() + "-" + info->name() + "-" +
                     std::to_string(rd());
  // A parameterized test has slashes in its name, as in Suite/0; left in, they would make nested
  // directories, of which TearDown would remove only the innermost.
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  dir_ = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(dir_);
}

void TempDirTest::TearDown() {
  if (HasFailure()) {
    std::cerr << "scratch directory kept: " << dir_.string() << "\n";
    return;
  }
  removeTree(dir_.string());
}

void TempDirTest::removeTree(const std::string& path) {
  fileSystem& fs = systemFileSystem();
  auto entries = fs.listDir(path);
  if (entries) {
    for (const dirEntry& e : *entries) {
      const std::string child = path + "/" + e.Name;
      if (e.Kind == fileKind::directory) {
        removeTree(child);
      } else {
        (void)fs.removeEntry(child);  // what cannot go stays; the test is over
      }
    }
  }
  (void)fs.removeEmptyDir(path);
}

std::string TempDirTest::writeFile(const std::string& rel, const std::string& content) const {
  std::filesystem::path p = dir_ / rel;
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the content is written before the
  // caller gets the path.
  std::ofstream(p, std::ios::binary) << content;
  return p.string();
}

std::string readAll(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void expectModTime(const std::string& dir, const std::string& name,
                   std::chrono::system_clock::time_point want) {
  const std::string path = dir + "/" + name;
  fileSystem& fs = systemFileSystem();
  auto listed = fs.listDir(dir);
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_TRUE(listed) << listed.error().text();
  const auto entry = std::find_if(listed->begin(), listed->end(),
                                  [&](const dirEntry& e) { return e.Name == name; });
  ASSERT_NE(entry, listed->end());
  EXPECT_EQ(entry->ModTime, want) << "listing";
  auto stat = fs.statEntry(path);
  ASSERT_TRUE(stat) << stat.error().text();
  EXPECT_EQ(stat->ModTime, want) << "look-up";
  auto opened = fs.openSource(path);
  ASSERT_TRUE(opened) << opened.error().text();
  auto modTime = (*opened)->modTime();
  ASSERT_TRUE(modTime) << modTime.error().text();
  EXPECT_EQ(*modTime, want) << "open";
}

workingDirScope::workingDirScope(const std::filesystem::path& dir)
    : saved_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

workingDirScope::~workingDirScope() {
  // With an error code the call does not throw, which in a destructor would end the program.
  std::error_code ec;
  std::filesystem::current_path(saved_, ec);
}

}  // namespace drovlin::testing
