/*
 * After the base set-up, creates www and node, a sample file, and DSZ.CTL holding that file's
 * native path.
 */
#include "node_run.h"

#include <filesystem>

namespace e2e {

void nodeRunTest::SetUp() {
  TempDirTest::SetUp();
  std::filesystem::create_directories(dir_ / "www");
  std::filesystem::create_directories(dir_ / "node");
  writeFile("files/readme.txt", "hello\r\n");
  writeFile("node/DSZ.CTL", "PORT 1\r\n" + d_.nativePath(path("files/readme.txt")) + "\r\n");
}

}  // namespace e2e
