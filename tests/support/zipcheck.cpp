/*
 * Verifies a ZIP archive in two independent ways. readBack starts at the end of the file: the end
 * record locates the central directory, whose entries locate the local headers; mismatches become
 * test failures, and the values found go back to the caller, who can pass an entry on to
 * entryData. checkWithOutsideReaders hands the archive to external programs through runs and
 * judges them by exit status, printed text or extracted bytes. It does not ask outsideReadersRun
 * or bigArchiveReadersRun itself, so that is up to the caller.
 */
#include "zipcheck.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "paths.h"
#include "testdir.h"

namespace drovlin::testing {

std::uint32_t plainCRC32(std::string_view data, std::uint32_t crc) {
  // Inverting here and again at the return lets calls be chained: plainCRC32(b, plainCRC32(a)) is
  // the CRC of a followed by b.
  crc = ~crc;
  for (char c : data) {
    crc ^= static_cast<unsigned char>(c);
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is mixed in without a branch: 1 becomes 0xEDB88320, 2 becomes 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

namespace {
// Reads n bytes, at most 8, as a little-endian number: bytes 0x34 0x12 give 0x1234. A string that
// is too short makes at() throw, so a truncated record ends the test instead of yielding a wrong
// value.
std::uint64_t le(const std::string& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (std::size_t i = static_cast<std::size_t>(n); i-- > 0;)
    v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}
std::string readAt(std::ifstream& in, std::uint64_t offset, std::size_t n) {
  std::string b(n, '\0');
  // An earlier read that hit the end of the file leaves the stream failed, and seeking and reading
  // would then do nothing.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(b.data(), static_cast<std::streamsize>(n));
  b.resize(static_cast<std::size_t>(in.gcount()));
  return b;
}
// The extra fields of a header: IDs, the timestamp, and the ZIP64 field's bytes.
void extras(const std::string& b, std::vector<std::uint16_t>& ids,
            std::optional<std::uint32_t>& unixTime, std::string& zip64) {
  std::size_t at = 0;
  while (at + 4 <= b.size()) {
    const auto id = static_cast<std::uint16_t>(le(b, at, 2));
    const auto size = static_cast<std::size_t>(le(b, at + 2, 2));
    ids.push_back(id);
    // Bit 0 of the field's first byte says that a modification time follows; it sits at 5, after
    // the 4-byte field header and that byte.
    if (id == 0x5455 && size >= 5 && (b.at(at + 4) & 1)) unixTime = le(b, at + 5, 4);
    if (id == 0x0001) zip64 = b.substr(at + 4, size);
    at += 4 + size;
  }
  // One to three leftover bytes, or a field size reaching past the end, both leave at unequal to
  // the length: in 10 bytes, a first field of size 8 moves it to 12.
  EXPECT_EQ(at, b.size()) << "extra fields overrun their length";
}
}  // namespace

readArchive readBack(const std::string& path) {
  readArchive out;
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  in.seekg(0, std::ios::end);
  const auto fileSize = static_cast<std::uint64_t>(in.tellg());
  // No comment is written, so the end record is the last 22 bytes.
  const std::string end = readAt(in, fileSize - 22, 22);
  EXPECT_EQ(le(end, 0, 4), 0x06054b50u) << "no end record at the end";
  // EXPECT does not stop the function, so this return keeps it from following offsets out of a
  // record that is not there.
  if (le(end, 0, 4) != 0x06054b50u) return out;
  std::uint64_t count = le(end, 10, 2), cdSize = le(end, 12, 4), cdOffset = le(end, 16, 4);
  // The 20-byte ZIP64 locator lies directly before the 22-byte end record, hence 42. In a smaller
  // file the subtraction wraps and the read yields nothing, so the size test below must come
  // before le.
  const std::string locator = readAt(in, fileSize - 42, 20);
  if (fileSize >= 42 && le(locator, 0, 4) == 0x07064b50u) {
    out.Zip64End = true;
    const std::string z = readAt(in, le(locator, 8, 8), 56);
    EXPECT_EQ(le(z, 0, 4), 0x06064b50u);
    // The record's size field leaves out the signature and itself, 12 bytes in all: 56 - 12 = 44.
    EXPECT_EQ(le(z, 4, 8), 44u);
    EXPECT_EQ(le(z, 24, 8), le(z, 32, 8));
    // These replace the counts of the plain end record, whose narrower fields may hold only
    // all-ones markers.
    count = le(z, 32, 8);
    cdSize = le(z, 40, 8);
    cdOffset = le(z, 48, 8);
  }
  out.Count = count;
  const std::string cd = readAt(in, cdOffset, static_cast<std::size_t>(cdSize));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    readEntry e;
    EXPECT_EQ(le(cd, at, 4), 0x02014b50u) << "central header " << i;
    if (le(cd, at, 4) != 0x02014b50u) return out;
    e.CentralVersion = static_cast<std::uint16_t>(le(cd, at + 6, 2));
    e.Flags = static_cast<std::uint16_t>(le(cd, at + 8, 2));
    e.Method = static_cast<std::uint16_t>(le(cd, at + 10, 2));
    e.DosTime = static_cast<std::uint16_t>(le(cd, at + 12, 2));
    e.DosDate = static_cast<std::uint16_t>(le(cd, at + 14, 2));
    e.CRC = static_cast<std::uint32_t>(le(cd, at + 16, 4));
    e.CompressedSize = le(cd, at + 20, 4);
    e.Size = le(cd, at + 24, 4);
    const auto n = static_cast<std::size_t>(le(cd, at + 28, 2));
    const auto m = static_cast<std::size_t>(le(cd, at + 30, 2));
    const auto k = static_cast<std::size_t>(le(cd, at + 32, 2));
    e.HeaderOffset = le(cd, at + 42, 4);
    e.Name = cd.substr(at + 46, n);
    std::string zip64;
    extras(cd.substr(at + 46 + n, m), e.CentralExtras, e.CentralUnixTime, zip64);
    // The ZIP64 field holds exactly the values that are 0xFFFFFFFF, in order.
    std::size_t z = 0;
    auto big = [&](std::uint64_t& v) {
      if (v != 0xFFFFFFFF) return;
      e.CentralZip64 = true;
      v = le(zip64, z, 8);
      z += 8;
    };
    // The order of these three calls is the order in the field. If only the header offset is
    // 0xFFFFFFFF, the first two change nothing and the offset comes from bytes 0 to 7, leaving z
    // at 8.
    big(e.Size);
    big(e.CompressedSize);
    big(e.HeaderOffset);
    EXPECT_EQ(z, zip64.size()) << e.Name << ": ZIP64 field of another length";
    // Steps over the fixed 46 bytes, name, extra fields and comment: a 10-byte name with 9 bytes
    // of extras and no comment advances by 65.
    at += 46 + n + m + k;

    const std::string local = readAt(in, e.HeaderOffset, 30);
    EXPECT_EQ(le(local, 0, 4), 0x04034b50u) << e.Name << ": no local header";
    e.LocalVersion = static_cast<std::uint16_t>(le(local, 4, 2));
    e.LocalFlags = static_cast<std::uint16_t>(le(local, 6, 2));
    // The local header has its own lengths, and its extra fields may differ from the central ones,
    // so the data offset must be computed from these and not from n and m.
    const auto ln = static_cast<std::size_t>(le(local, 26, 2));
    const auto lm = static_cast<std::size_t>(le(local, 28, 2));
    e.LocalName = readAt(in, e.HeaderOffset + 30, ln);
    std::string lzip64;
    extras(readAt(in, e.HeaderOffset + 30 + ln, lm), e.LocalExtras, e.LocalUnixTime, lzip64);
    e.LocalZip64 = !lzip64.empty();
    if (le(local, 22, 4) == 0xFFFFFFFF) {
      // A local ZIP64 field carries both sizes, the uncompressed one first, so it is 16 bytes
      // long. The test below is still needed, as le would throw on a shorter field.
      EXPECT_EQ(lzip64.size(), 16u) << e.Name;
      if (lzip64.size() == 16) {
        EXPECT_EQ(le(lzip64, 0, 8), e.Size) << e.Name;
      }
    } else {
      EXPECT_EQ(le(local, 22, 4), e.Size) << e.Name << ": local size";
      EXPECT_EQ(le(local, 14, 4), e.CRC) << e.Name << ": local CRC";
    }
    e.DataOffset = e.HeaderOffset + 30 + ln + lm;
    out.Entries.push_back(std::move(e));
  }
  EXPECT_EQ(at, cd.size()) << "central directory of another length";
  // The 76 is the 56-byte ZIP64 end record plus its 20-byte locator. A directory of 200 bytes at
  // 1000 thus needs a file of 1222 bytes, or 1298 with ZIP64.
  EXPECT_EQ(cdOffset + cdSize + (out.Zip64End ? 76 : 0) + 22, fileSize)
      << "bytes after the central directory";
  return out;
}

std::string entryData(const std::string& archive, const readEntry& e) {
  std::ifstream in(std::filesystem::path(archive), std::ios::binary);
  // Takes Size bytes as they lie in the file and unpacks nothing, so the result is the entry's
  // content only when it is stored uncompressed. The whole entry is held in memory.
  return readAt(in, e.DataOffset, static_cast<std::size_t>(e.Size));
}

bool outsideReadersRun() { return paths::nativeRules() == paths::Rules::posix; }

bool bigArchiveReadersRun() {
  const char* setting = std::getenv("DROVLIN_BIG_ARCHIVE_READERS");
  // Only the exact text "0" turns the readers off; an unset variable or another value leaves them
  // on.
  return outsideReadersRun() && !(setting && std::string_view(setting) == "0");
}

::testing::AssertionResult runs(const std::string& cmd, const std::string& log) {
  // The shell sees log inside single quotes, so the path must not contain one. The locale and the
  // redirection apply to a single simple command, not to a list joined with semicolons. Each call
  // overwrites the log.
  const int status = std::system(("LC_ALL=C.UTF-8 " + cmd + " >'" + log + "' 2>&1").c_str());
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "`" << cmd << "` failed (status " << status << "):\n"
                                       << readAll(log);
}

/// The script Python's zipfile runs: the entries are the manifest's names
/// ("<name>\t<source path>" lines), in order, with the UTF-8 flag, and each
/// reads back to its end as the source's bytes; zipfile checks an entry's
/// CRC when its end is read, so one read of the data checks both.
constexpr const char* kPythonCheck = R"(import sys, zipfile
archive, manifest = sys.argv[1], sys.argv[2]
# A source path that is not UTF-8 passes through as the file system's bytes.
text = open(manifest, encoding='utf-8', errors='surrogateescape').read()
want = [l.split('\t') for l in text.splitlines()]
with zipfile.ZipFile(archive) as z:
    infos = z.infolist()
    assert [i.filename for i in infos] == [n for n, _ in want], [i.filename for i in infos]
    for info, (name, src) in zip(infos, want):
        assert info.flag_bits & 0x800, name
        assert info.compress_type == zipfile.ZIP_STORED, name
        with z.open(info) as f, open(src, 'rb') as s:
            while True:
                a, b = f.read(1 << 20), s.read(1 << 20)
                assert a == b, name + ': bytes differ'
                if not a:
                    break
print('zipfile: %d entries equal their sources' % len(want))
)";

void checkWithOutsideReaders(const std::string& archive,
                             const std::vector<std::pair<std::string, std::string>>& manifest,
                             const std::string& scratch, outsideReaders which) {
  const std::string log = scratch + "/reader.log";
  if (which.Python) {
    std::ofstream(std::filesystem::path(scratch + "/check.py"), std::ios::binary) << kPythonCheck;
    std::ofstream list(std::filesystem::path(scratch + "/manifest.txt"), std::ios::binary);
    for (const auto& [name, src] : manifest) list << name << '\t' << src << '\n';
    // The list stays in scope while Python runs, so it must be closed here for the script to see
    // all of it. Names and paths must contain no tab or line break, which separate the manifest's
    // fields and lines.
    list.close();
    EXPECT_TRUE(
        runs("python3 '" + scratch + "/check.py' '" + archive + "' '" + scratch + "/manifest.txt'",
             log));
  }
  if (which.Unzip) {
    EXPECT_TRUE(runs("unzip -tq '" + archive + "'", log));
    // The log still holds this reader's output, since the next call of runs is what replaces it.
    EXPECT_NE(readAll(log).find("No errors detected"), std::string::npos) << readAll(log);
  }
  if (which.SevenZip) {
    EXPECT_TRUE(runs("7zz t '" + archive + "'", log));
    EXPECT_NE(readAll(log).find("Everything is Ok"), std::string::npos) << readAll(log);
  }
  if (which.Bsdtar) {
    const std::string out = scratch + "/bsdtar";
    std::filesystem::remove_all(out);  // an empty folder for each archive
    std::filesystem::create_directories(out);
    const std::string only = which.BsdtarOnly.empty() ? "" : " '" + which.BsdtarOnly + "'";
    EXPECT_TRUE(runs("bsdtar -xf '" + archive + "' -C '" + out + "'" + only, log));
    for (const auto& [name, src] : manifest) {
      if (!which.BsdtarOnly.empty() && name != which.BsdtarOnly) continue;
      // Comparing inside EXPECT_TRUE keeps the contents of both files out of the failure message.
      // A file that cannot be read counts as empty here.
      EXPECT_TRUE(readAll(out + "/" + name) == readAll(src)) << "bsdtar: " << name << " differs";
    }
    // One plain file per entry, beside the others: no folder, nothing more.
    if (which.BsdtarOnly.empty()) {
      std::vector<std::string> want, got;
      for (const auto& entry : manifest) want.push_back(entry.first);
      for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
        EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << "bsdtar made " << e.path();
        got.push_back(std::filesystem::relative(e.path(), out).string());
      }
      // Directory iteration has no fixed order, so both lists are sorted first. A name listed
      // twice in the manifest fails the comparison, because the folder can hold it only once.
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want) << "bsdtar unpacked other files than the entries";
    }
  }
}

}  // namespace drovlin::testing
