#include "zip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fakefs.h"
#include "fs.h"
#include "paths.h"
#include "testdir.h"
#include "zipcheck.h"

namespace drovlin {
namespace {

using namespace std::chrono_literals;
using testing::readAll;

struct sourceFile {
  std::string name;
  std::string content;
};

// The bytes each entry's digest was handed, and which entries finished.
struct recordingSink final : digestSink {
  std::map<std::size_t, std::string> bytes;
  std::vector<std::size_t> finished;
  void update(std::size_t index, std::span<const char> data) override {
    bytes[index].append(data.data(), data.size());
  }
  void finish(std::size_t index) override { finished.push_back(index); }
};

// Bytes that differ from block to block, so that a shifted copy shows.
std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class ZipArchive : public testing::TempDirTest {
 protected:
  // Publishes files into dir/name and gives their entries.
  std::vector<archiveEntry> publish(const std::string& name, const std::vector<sourceFile>& files) {
    std::vector<archiveEntry> entries;
    for (const sourceFile& f : files)
      entries.push_back({writeFile(name + "/" + f.name, f.content), f.name, std::nullopt});
    return entries;
  }

  // The names in the folder.
  std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(folder)))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

struct batchCase {
  const char* name;
  std::vector<sourceFile> files;
};

std::vector<sourceFile> thousandSmallFiles() {
  std::vector<sourceFile> files;
  for (unsigned i = 0; i < 1000; ++i)
    files.push_back({"file " + std::to_string(i) + ".dat", pattern((i * 37) % 9000, i)});
  return files;
}

// Entry names every reader unpacks as one file beside the others: valid
// UTF-8 without '/', '\\' or ':'; each byte that breaks this becomes '_'.
TEST(ArchiveEntryName, ReplacesWhatReadersTakeForFoldersOrCannotDecode) {
  const struct {
    const char* name;
    std::string published, entry;
  } rows[] = {
      {"plain", "report.txt", "report.txt"},
      {"letters outside ASCII",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xf0\x9f\x8e\x89.txt",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xf0\x9f\x8e\x89.txt"},
      {"a real U+FFFD stays", "\xef\xbf\xbd.txt", "\xef\xbf\xbd.txt"},
      {"bytes that are not UTF-8", "bad\xff\xfename.bin", "bad__name.bin"},
      {"a lead byte alone", "\xc3", "_"},
      {"a cut sequence before ASCII", "\xe6\x97.txt", "__.txt"},
      {"an overlong '/'", "\xc0\xaf", "__"},
      {"a surrogate", "\xed\xa0\x80x", "___x"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "____"},
      {"backslash inside", "a\\b.txt", "a_b.txt"},
      {"backslash in front", "\\abs.txt", "_abs.txt"},
      {"backslash at the end", "trail\\", "trail_"},
      {"drive letter", "c:drive.txt", "c_drive.txt"},
      {"slash", "x/y", "x_y"},
      {"blanks and dots stay", " .hidden. ", " .hidden. "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(archiveEntryName(r.published), r.entry);
    EXPECT_EQ(archiveEntryName(r.entry), r.entry) << "not a fixed point";
  }
}

// Every entry whole, in order, stored, with a UTF-8 name, its timestamp, its
// data on a 4 KiB boundary and no ZIP64 record; then the readers of other
// projects agree.
TEST_F(ZipArchive, BatchesReadBackWhole) {
  const std::vector<batchCase> cases = {
      {"empty", {{"empty.txt", ""}}},
      {"names",
       {{"a b  c.txt", "blanks"},
        {"R&D & sons.txt", "ampersands"},
        {"Grüße, été.txt", "Latin letters"},
        {"日本語 ファイル.txt", "CJK"},
        {"Привет 🎉.bin", pattern(5000, 1)}}},
      {"sizes",
       {{"one", "x"},
        {"4095", pattern(4095, 2)},
        {"4096", pattern(4096, 3)},
        {"nothing", ""},
        {"4097", pattern(4097, 4)},
        {"large", pattern((1 << 20) * 3 + 3, 5)}}},
      {"thousand", thousandSmallFiles()},
  };
  for (const batchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<archiveEntry> entries = publish(c.name, c.files);
    recordingSink sink;
    auto info = writeArchive(path(c.name), "all.zip", entries, systemFileSystem(), &sink);
    ASSERT_TRUE(info) << info.error().text();
    const std::string archive = info->Path;
    EXPECT_TRUE(std::filesystem::equivalent(archive, path(std::string(c.name) + "/all.zip")));
    EXPECT_EQ(info->Size, static_cast<std::int64_t>(std::filesystem::file_size(archive)));
    EXPECT_FALSE(info->Zip64);
    EXPECT_FALSE(std::filesystem::exists(archive + ".part"));

    const testing::readArchive read = testing::readBack(archive);
    EXPECT_FALSE(read.Zip64End);
    ASSERT_EQ(read.Entries.size(), c.files.size());
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const testing::readEntry& e = read.Entries[i];
      const sourceFile& f = c.files[i];
      SCOPED_TRACE(f.name);
      EXPECT_EQ(e.Name, f.name);
      EXPECT_EQ(e.LocalName, f.name);
      EXPECT_EQ(e.Flags, 0x800);
      EXPECT_EQ(e.LocalFlags, 0x800);
      EXPECT_EQ(e.Method, 0);
      EXPECT_EQ(e.Size, f.content.size());
      EXPECT_EQ(e.CompressedSize, f.content.size());
      EXPECT_EQ(e.CRC, testing::plainCRC32(f.content));
      EXPECT_FALSE(e.LocalZip64 || e.CentralZip64);
      if (!f.content.empty()) {
        EXPECT_EQ(e.DataOffset % 4096, 0u) << "data at " << e.DataOffset;
      }
      EXPECT_TRUE(testing::entryData(archive, e) == f.content);
      // The timestamp first; the alignment's own field where padding was needed.
      ASSERT_FALSE(e.LocalExtras.empty());
      EXPECT_EQ(e.LocalExtras[0], 0x5455);
      EXPECT_EQ(e.CentralExtras, std::vector<std::uint16_t>{0x5455});
      EXPECT_EQ(e.LocalUnixTime, e.CentralUnixTime);
      EXPECT_TRUE(sink.bytes[i] == f.content);
    }
    EXPECT_EQ(sink.finished.size(), c.files.size());

    if (!testing::outsideReadersRun()) continue;
    std::vector<std::pair<std::string, std::string>> manifest;
    for (const archiveEntry& e : entries) manifest.emplace_back(e.Name, e.Path);
    const std::string scratch = path(std::string(c.name) + "-readers");
    std::filesystem::create_directories(scratch);
    testing::checkWithOutsideReaders(archive, manifest, scratch);
  }
  if (!testing::outsideReadersRun())
    std::cout << "[ note ] readers of other projects run in the Linux suite: Linux programs are "
                 "not started from a Windows build\n";
}

// 65,534 entries fit the end record; one more needs the ZIP64 end record and
// its locator. Every entry is the same empty file under its own name.
TEST_F(ZipArchive, EntryCountAtTheZip64Boundary) {
  const std::string empty = writeFile("count/empty", "");
  for (const auto& [count, zip64] :
       std::vector<std::pair<std::size_t, bool>>{{65534, false}, {65535, true}}) {
    SCOPED_TRACE(count);
    // The count is the same code on both platforms; under Wine, where an
    // open costs far more, one archive shows the Windows file layer.
    if (!zip64 && paths::nativeRules() == paths::Rules::windows) continue;
    std::vector<archiveEntry> entries;
    for (std::size_t i = 0; i < count; ++i)
      entries.push_back({empty, "e" + std::to_string(100000 + i), std::nullopt});
    const std::string name = "n" + std::to_string(count) + ".zip";
    auto info = writeArchive(path("count"), name, entries, systemFileSystem());
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->Zip64, zip64);
    const testing::readArchive read = testing::readBack(info->Path);
    EXPECT_EQ(read.Zip64End, zip64);
    EXPECT_EQ(read.Count, count);
    ASSERT_EQ(read.Entries.size(), count);
    EXPECT_EQ(read.Entries.back().Name, entries.back().Name);
    if (zip64 && testing::outsideReadersRun()) {
      std::vector<std::pair<std::string, std::string>> manifest;
      for (const archiveEntry& e : entries) manifest.emplace_back(e.Name, e.Path);
      const std::string scratch = path("readers");
      std::filesystem::create_directories(scratch);
      testing::checkWithOutsideReaders(info->Path, manifest, scratch,
                                       {true, true, true, true, entries.back().Name});
    }
  }
}

// A file of 4.5 GiB: ZIP64 sizes in its local and central headers, and the
// entry after it at an offset past 4 GiB, so the central header's ZIP64 field
// holds the offset and the end records need ZIP64 too.
TEST_F(ZipArchive, Zip64SizesAndOffsetsPastFourGiB) {
  constexpr std::int64_t kBig = (std::int64_t{9} << 29);  // 4.5 GiB
  const std::string before = writeFile("big/before.txt", "before");
  const std::string big = writeFile("big/big.bin", "");
  std::filesystem::resize_file(big, static_cast<std::uintmax_t>(kBig));  // a hole
  const std::string after = writeFile("big/after.txt", pattern(5000, 9));
  const std::vector<archiveEntry> entries = {
      {before, "before.txt", std::nullopt},
      {big, "big.bin", std::nullopt},
      {after, "after.txt", std::nullopt},
  };
  // The archive keeps its runs of zeros as holes, so that an archive of
  // several GiB from a sparse source stays small on any file system.
  testing::memoryFS fs(systemFileSystem());
  fs.ZerosAsHoles = true;
  auto info = writeArchive(path("big"), "all.zip", entries, fs);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_TRUE(info->Zip64);
  const testing::readArchive read = testing::readBack(info->Path);
  EXPECT_TRUE(read.Zip64End);
  ASSERT_EQ(read.Entries.size(), 3u);
  const auto& [b, z, a] = std::tie(read.Entries[0], read.Entries[1], read.Entries[2]);
  EXPECT_FALSE(b.LocalZip64 || b.CentralZip64);
  EXPECT_TRUE(z.LocalZip64 && z.CentralZip64);
  EXPECT_EQ(z.Size, static_cast<std::uint64_t>(kBig));
  EXPECT_EQ(z.DataOffset % 4096, 0u);
  // after.txt: a small entry, ZIP64 only for its offset in the central header.
  EXPECT_FALSE(a.LocalZip64);
  EXPECT_TRUE(a.CentralZip64);
  EXPECT_GT(a.HeaderOffset, 0xFFFFFFFFu);
  EXPECT_EQ(a.DataOffset % 4096, 0u);
  EXPECT_TRUE(testing::entryData(info->Path, a) == readAll(after));
  EXPECT_EQ(a.CRC, testing::plainCRC32(readAll(after)));

  if (!testing::bigArchiveReadersRun()) return;
  const std::string scratch = path("readers");
  std::filesystem::create_directories(scratch);
  // Every reader checks the CRC of all 4.5 GiB; bsdtar extracts the entry
  // behind the big one only, not 4.5 GiB onto the disk.
  testing::checkWithOutsideReaders(info->Path,
                                   {{"before.txt", before}, {"big.bin", big}, {"after.txt", after}},
                                   scratch, {true, true, true, true, "after.txt"});
}

// Sizes at the edge of 32 bits: 0xFFFFFFFE bytes fit the headers' own
// fields, while 0xFFFFFFFF is the mark that sends a reader to the ZIP64
// field, so that entry carries one in its local header as well as in its
// central one. Readers that stream through the local headers (libarchive's,
// Java's) see only the local one.
TEST_F(ZipArchive, Zip64FromASizeOfExactly0xFFFFFFFF) {
  // The same code as natively; Zip64SizesAndOffsetsPastFourGiB shows the
  // Windows file layer with 4.5 GiB.
  if (!testing::outsideReadersRun()) GTEST_SKIP() << "8 GiB of reads take minutes under Wine";
  const bool readers = testing::bigArchiveReadersRun();
  constexpr std::uint64_t kMark = 0xFFFFFFFF;
  std::vector<archiveEntry> entries;
  for (const std::uint64_t size : {kMark - 1, kMark}) {
    const std::string name = size == kMark ? "ffffffff.bin" : "fffffffe.bin";
    const std::string source = writeFile("edge/" + name, "");
    std::filesystem::resize_file(source, size);  // a hole
    entries.push_back({source, name, std::nullopt});
  }
  // The archive keeps its runs of zeros as holes, so that an archive of
  // several GiB from a sparse source stays small on any file system.
  testing::memoryFS fs(systemFileSystem());
  fs.ZerosAsHoles = true;
  auto info = writeArchive(path("edge"), "edge.zip", entries, fs);
  ASSERT_TRUE(info) << info.error().text();
  const testing::readArchive read = testing::readBack(info->Path);
  ASSERT_EQ(read.Entries.size(), 2u);
  const testing::readEntry& below = read.Entries[0];
  const testing::readEntry& mark = read.Entries[1];
  EXPECT_EQ(below.Size, kMark - 1);
  EXPECT_FALSE(below.LocalZip64 || below.CentralZip64);
  EXPECT_EQ(below.LocalVersion, 10);
  EXPECT_EQ(below.CentralVersion, 10);
  EXPECT_EQ(mark.Size, kMark);
  EXPECT_TRUE(mark.LocalZip64);
  EXPECT_TRUE(mark.CentralZip64);
  EXPECT_EQ(mark.LocalVersion, 45);
  EXPECT_EQ(mark.CentralVersion, 45);
  if (!readers) return;

  // A listing from the central directory (zipinfo), one from the local
  // headers of a stream that cannot seek (bsdtar), and one check of every
  // byte against its CRC (7-Zip); each source is a hole, so all the data is
  // zeros and one full read is enough.
  const std::string log = path("reader.log");
  const std::string quoted = "'" + info->Path + "'";
  for (const std::string& cmd :
       {"zipinfo " + quoted, "cat " + quoted + " | bsdtar -tvf -", "7zz t " + quoted}) {
    SCOPED_TRACE(cmd);
    ASSERT_TRUE(testing::runs(cmd, log));
    const std::string out = readAll(log);
    if (cmd.starts_with("7zz")) {
      EXPECT_NE(out.find("Everything is Ok"), std::string::npos) << out;
      continue;
    }
    for (const char* line : {" 4294967294 .*fffffffe.bin", " 4294967295 .*ffffffff.bin"})
      EXPECT_TRUE(std::regex_search(out, std::regex(line))) << line << " in:\n" << out;
  }
}

// The time given, else the published file's own: the extended timestamp in
// both headers in Unix seconds where it fits 31 bits, the DOS date from 1980
// to its latest, 2107-12-31 23:59:58.
TEST_F(ZipArchive, ModificationTimes) {
  using sysClock = std::chrono::system_clock;
  const std::string file = writeFile("times/f", "x");
  auto own = systemFileSystem().statEntry(file);
  ASSERT_TRUE(own);
  const auto seconds = [](sysClock::time_point t) {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  };
  struct row {
    const char* name;
    std::optional<sysClock::time_point> given;
    std::optional<std::int64_t> unixTime;
    int dosYear;  // 0: the year of the file's own time
  };
  const sysClock::time_point y2001 = sysClock::from_time_t(981173106);  // 2001-02-03 04:05:06
  const std::vector<row> rows = {
      {"given", y2001, 981173106, 2001},
      {"the file's own", std::nullopt, seconds(own->ModTime), 0},
      {"before 1980", sysClock::from_time_t(157766400), 157766400, 1980},  // 1975
      {"past 2038", sysClock::from_time_t(2208988800), std::nullopt, 2040},
      // A file time past the clock's range reads as the clock's latest time
      // (2262), and a time past 2107 as the latest DOS date.
      {"past 2107", sysClock::from_time_t(4370544000), std::nullopt, 2107},  // 2108-07-01
      {"the clock's latest", sysClock::time_point::max(), std::nullopt, 2107},
      {"the latest time of ext4", wallTimeFromUnix(15032385535, 999999999), std::nullopt, 2107},
      {"the clock's earliest", sysClock::time_point::min(), std::nullopt, 1980},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<archiveEntry> entries = {{file, "f", r.given}};
    const std::string name = std::string(r.name) + ".zip";
    auto info = writeArchive(path("times"), name, entries, systemFileSystem());
    ASSERT_TRUE(info) << info.error().text();
    const testing::readArchive read = testing::readBack(info->Path);
    ASSERT_EQ(read.Entries.size(), 1u);
    const testing::readEntry& e = read.Entries[0];
    EXPECT_EQ(e.LocalUnixTime, r.unixTime);
    EXPECT_EQ(e.CentralUnixTime, r.unixTime);
    const int year = 1980 + (e.DosDate >> 9);
    if (r.dosYear != 0) {
      EXPECT_EQ(year, r.dosYear);
    }
    if (r.dosYear == 1980) {
      EXPECT_EQ(e.DosDate, (1 << 5) | 1);
      EXPECT_EQ(e.DosTime, 0);
    }
    if (r.dosYear == 2107) {
      EXPECT_EQ(e.DosDate, (127 << 9) | (12 << 5) | 31);  // 2107-12-31
      EXPECT_EQ(e.DosTime, (23 << 11) | (59 << 5) | 29);  // 23:59:58
    }
    if (r.dosYear == 2001) {
      EXPECT_EQ((e.DosDate >> 5) & 0xF, 2);
    }
  }
}

// A failure anywhere leaves neither the archive nor its temporary file, and
// says what failed; a name already taken stays as it was.
TEST_F(ZipArchive, FailureLeavesNothing) {
  struct row {
    const char* name;
    // Writes in order: a's data, a's header, b (small: its header and data in
    // one), the directory.
    int failWrite;
    bool failClose;
    bool finalTaken;
    bool missingSource;
    const char* says;
  };
  const std::vector<row> rows = {
      {"disk full in the first data", 1, false, false, false, "No space left on device"},
      {"disk full at a header", 2, false, false, false, "No space left on device"},
      {"disk full at the small entry", 3, false, false, false, "No space left on device"},
      {"disk full at the directory", 4, false, false, false, "No space left on device"},
      {"close fails", 0, true, false, false, "Input/output error"},
      {"final name taken", 0, false, true, false, "rename "},
      {"published file gone", 0, false, false, true, "open "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = path(r.name);
    std::vector<archiveEntry> entries = publish(r.name, {{"a", pattern(70000, 1)}, {"b", "bb"}});
    if (r.missingSource) entries.push_back({dir + "/gone", "gone", std::nullopt});
    if (r.finalTaken) writeFile(std::string(r.name) + "/all.zip", "mine");
    const std::vector<std::string> before = namesIn(dir);
    // The archive's file fails its nth write or its close.
    testing::memoryFS fs(systemFileSystem());
    if (r.failWrite) fs.fail("write", "", Error::msg("No space left on device"), r.failWrite);
    if (r.failClose) fs.fail("close", "", Error::msg("Input/output error"));
    auto info = writeArchive(dir, "all.zip", entries, fs);
    ASSERT_FALSE(info);
    EXPECT_NE(info.error().text().find(r.says), std::string::npos) << info.error().text();
    EXPECT_EQ(namesIn(dir), before);
    if (r.finalTaken) {
      EXPECT_TRUE(isExist(info.error())) << info.error().text();
      EXPECT_EQ(readAll(dir + "/all.zip"), "mine");
    }
  }
}

}  // namespace
}  // namespace drovlin
