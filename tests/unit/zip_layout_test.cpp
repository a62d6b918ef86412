/*
 * Checks that archiveLayout, which plans an archive from names, sizes and times alone, agrees with
 * what writeArchive puts on disk. The first test joins headers, contents and tail from the layout
 * and compares them with the written file; the second lays out sizes too large to write in a test,
 * and the last checks the limits on names.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fs.h"
#include "testdir.h"
#include "zip.h"
#include "zipcheck.h"

namespace drovlin {
namespace {

class ArchiveLayout : public testing::TempDirTest {};

// The layout's headers, the files' bytes and its tail, put together, are the
// archive writeArchive writes: empty, small and larger entries, times before
// 1980 and after 2038, a name of the longest length.
TEST_F(ArchiveLayout, PutTogetherIsTheArchiveWritten) {
  using sysClock = std::chrono::system_clock;
  const sysClock::time_point when = sysClock::from_time_t(1'700'000'000);
  // The times 100 and 3,000,000,000 seconds fall in 1970 and 2065, on either side of the years
  // named above. The name of 65,535 bytes is the longest that is accepted.
  const struct {
    std::string name;
    std::size_t size;
    sysClock::time_point time;
  } files[] = {
      {"empty.txt", 0, when},
      {"small.txt", 100, when},
      {"Gr\xc3\xbc\xc3\x9f"
       "e.bin",
       200'000, sysClock::from_time_t(100)},
      {std::string(65'535, 'n'), 4097, sysClock::from_time_t(3'000'000'000)},
  };
  // These three run in parallel: `entries` points the writer at real files, `planned` carries just
  // the sizes, and `contents` keeps the bytes for joining.
  std::vector<archiveEntry> entries;
  std::vector<plannedEntry> planned;
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < std::size(files); ++i) {
    std::string bytes(files[i].size, '\0');
    // The pattern depends on the file's index, so swapped contents would show: file 1 starts with
    // 1, 8, 15.
    for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>(j * 7 + i);
    const std::string path = writeFile("src/" + std::to_string(i), bytes);
    entries.push_back({path, files[i].name, files[i].time});
    planned.push_back({files[i].name, static_cast<std::int64_t>(bytes.size()), files[i].time});
    contents.push_back(std::move(bytes));
  }
  std::filesystem::create_directories(path("out"));
  // Starts at no entries, where the archive is the tail alone.
  for (std::size_t n = 0; n <= std::size(files); ++n) {
    SCOPED_TRACE(std::to_string(n) + " entries");
    const std::string name = "all" + std::to_string(n) + ".zip";
    auto written = writeArchive(path("out"), name, std::span(entries).first(n), systemFileSystem());
    ASSERT_TRUE(written) << written.error().text();
    auto layout = archiveLayout::of(std::span(planned).first(n));
    ASSERT_TRUE(layout) << layout.error().text();
    std::string together;
    std::vector<std::uint32_t> crcs;
    for (std::size_t i = 0; i < n; ++i) {
      // Offsets are compared with the length joined so far, before the piece is appended. They
      // come from the plan alone; only header and tail need the CRCs.
      EXPECT_EQ(layout->headerOffset(i), static_cast<std::int64_t>(together.size()));
      const std::uint32_t crc = testing::plainCRC32(contents[i]);
      together += layout->header(i, crc);
      EXPECT_EQ(layout->dataOffset(i), static_cast<std::int64_t>(together.size()));
      together += contents[i];
      crcs.push_back(crc);
    }
    EXPECT_EQ(layout->tailOffset(), static_cast<std::int64_t>(together.size()));
    together += layout->tail(crcs);
    EXPECT_EQ(layout->size(), written->Size);
    EXPECT_EQ(layout->zip64(), written->Zip64);
    EXPECT_TRUE(together == testing::readAll(written->Path)) << "the bytes differ";
  }
}

// Sizes past 4 GiB, laid out without a byte of them: the data of each entry
// on the alignment, ZIP64 needed, the size counted exactly.
TEST_F(ArchiveLayout, SizesPastFourGiB) {
  // 9 times 2^29 is 4,831,838,208 bytes, 4.5 GiB, and so more than 32 bits can hold.
  constexpr std::int64_t kBig = std::int64_t{9} << 29;
  const std::vector<plannedEntry> planned = {
      {"big.bin", kBig, {}}, {"after.txt", 5000, {}}, {"empty", 0, {}}};
  auto layout = archiveLayout::of(planned);
  ASSERT_TRUE(layout) << layout.error().text();
  EXPECT_TRUE(layout->zip64());
  EXPECT_EQ(layout->dataOffset(0) % archiveAlignment, 0);
  EXPECT_EQ(layout->dataOffset(1) % archiveAlignment, 0);
  EXPECT_GT(layout->headerOffset(1), 0xFFFFFFFF);
  // The last entry has no data, so the tail starts where its data would.
  EXPECT_EQ(layout->dataOffset(2), layout->tailOffset());
  // Zeros will do as checksums here, since only the tail's length is used.
  const std::vector<std::uint32_t> crcs(3);
  EXPECT_EQ(layout->size(),
            layout->tailOffset() + static_cast<std::int64_t>(layout->tail(crcs).size()));
}

TEST(ArchiveLayoutNames, OfOneTo65535Bytes) {
  // One length below the range and one above it; the longest valid name is covered by the first
  // test.
  for (const std::size_t length : {std::size_t{0}, std::size_t{65'536}}) {
    const std::vector<plannedEntry> planned = {{std::string(length, 'n'), 1, {}}};
    auto layout = archiveLayout::of(planned);
    ASSERT_FALSE(layout);
    EXPECT_NE(layout.error().text().find("a name of 1 to 65,535 bytes is needed"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace drovlin
