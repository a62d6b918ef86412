// The archive on Linux: the kernel's copy and the kernel's limits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fs.h"
#include "testdir.h"
#include "zip.h"
#include "zipcheck.h"

namespace drovlin {
namespace {

// The bytes a file takes on its disk.
std::int64_t diskUse(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_blocks) * 512;
}

class ZipKernelCopy : public testing::TempDirTest {};

// The kernel copies a sparse file of 4.5 GiB into the archive without
// writing its holes out, where the file system shares extents (XFS, Btrfs):
// the archive takes little more disk than its headers. Elsewhere (ext4,
// tmpfs) the kernel would write 4.5 GiB of zeros, and the test says so and
// skips; ZipArchive.Zip64SizesAndOffsetsPastFourGiB checks the same layout
// on every file system.
TEST_F(ZipKernelCopy, SparseFileStaysSparse) {
  constexpr std::int64_t kProbe = std::int64_t{64} << 20;
  const std::string probe = writeFile("probe/hole", "");
  std::filesystem::resize_file(probe, kProbe);
  auto tried = writeArchive(path("probe"), "probe.zip",
                            std::vector<archiveEntry>{{probe, "hole", {}}}, systemFileSystem());
  ASSERT_TRUE(tried) << tried.error().text();
  if (diskUse(tried->Path) > kProbe / 2) {
    struct statfs fsInfo {};
    ::statfs(dir().c_str(), &fsInfo);
    char type[32];
    std::snprintf(type, sizeof type, "0x%lx", static_cast<unsigned long>(fsInfo.f_type));
    GTEST_SKIP() << "the kernel's copy writes a hole out on this file system (type " << type << ", "
                 << diskUse(tried->Path) << " bytes on disk for a 64 MiB hole): a sparse "
                 << "4.5 GiB copy would write 4.5 GiB here";
  }

  constexpr std::int64_t kBig = std::int64_t{9} << 29;
  const std::string big = writeFile("big/big.bin", "");
  std::filesystem::resize_file(big, static_cast<std::uintmax_t>(kBig));
  const std::string after = writeFile("big/after.txt", "after");
  const std::vector<archiveEntry> entries = {{big, "big.bin", {}}, {after, "after.txt", {}}};
  auto info = writeArchive(path("big"), "all.zip", entries, systemFileSystem());
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_TRUE(info->Zip64);
  EXPECT_EQ(info->Size, static_cast<std::int64_t>(std::filesystem::file_size(info->Path)));
  EXPECT_LT(diskUse(info->Path), std::int64_t{64} << 20);
  const std::string scratch = path("readers");
  std::filesystem::create_directories(scratch);
  testing::checkWithOutsideReaders(info->Path, {{"big.bin", big}, {"after.txt", after}}, scratch,
                                   {true, false, true, true, "after.txt"});
}

// A file-size limit stops the kernel's copy part-way (EFBIG): the error says
// so and neither the archive nor its temporary file is left.
TEST_F(ZipKernelCopy, FileSizeLimitLeavesNothing) {
  const std::string source = writeFile("pub/three", std::string(std::size_t{3} << 20, 'x'));
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = rlim_t{1} << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto info = writeArchive(path("pub"), "all.zip", std::vector<archiveEntry>{{source, "three", {}}},
                           systemFileSystem());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().sysCode(), EFBIG) << info.error().text();
  EXPECT_NE(info.error().text().find("write " + path("pub/all.zip.part")), std::string::npos)
      << info.error().text();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path("pub")))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"three"});
}

}  // namespace
}  // namespace drovlin
