#include "sums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakefs.h"
#include "fs.h"
#include "paths.h"
#include "sha256.h"
#include "testdir.h"

namespace drovlin {
namespace {

using testing::readAll;

// Digests of known texts (FIPS 180-2's examples and the empty text); the
// million letters take the file's read across several of its pieces.
TEST(Sha256, KnownDigestsWhateverThePieces) {
  const struct {
    std::string text, want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1} << 30, std::size_t{7}, std::size_t{65536}}) {
      if (piece < 64 && c.text.size() > 100000) continue;
      sha256 d;
      for (std::size_t at = 0; at < c.text.size(); at += piece)
        d.update(std::span<const char>(c.text).subspan(at, std::min(piece, c.text.size() - at)));
      auto hex = d.finishHex();
      ASSERT_TRUE(hex) << hex.error().text();
      EXPECT_EQ(*hex, c.want) << c.text.size() << " bytes in pieces of " << piece;
    }
  }
}

// The lines as GNU sha256sum writes them: a name with a backslash, a line
// feed or a carriage return is escaped after a leading backslash.
TEST(SumsLine, AsSha256sumWritesIt) {
  const std::string h(64, 'a');
  const struct {
    std::string name, want;
  } cases[] = {
      {"a.txt", h + "  a.txt\n"},
      {"My Notes & Letters.txt", h + "  My Notes & Letters.txt\n"},
      {"Grüße.zip", h + "  Grüße.zip\n"},
      {"a\\b", "\\" + h + "  a\\\\b\n"},
      {"c\nd", "\\" + h + "  c\\nd\n"},
      {"e\rf", "\\" + h + "  e\\rf\n"},
      {"e\rf\\", "\\" + h + "  e\\rf\\\\\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(sumsLine(h, c.name), c.want);
}

class Sums : public testing::TempDirTest {
 protected:
  std::string dl() const { return path("dl"); }
  CopiedFile published(const std::string& name, const std::string& content) {
    writeFile("dl/" + name, content);
    return {"src/" + name, name, static_cast<std::int64_t>(content.size())};
  }
};

// Each file's digest, then the archive's, in list order; a digest the
// archive's read gave is taken as it is, the others are read; a published
// file named SHA256SUMS, in either case, keeps its name and the checksum file
// takes the next.
TEST_F(Sums, TheChecksumFileOfADownload) {
  for (const std::string taken : {"sha256sums", "SHA256SUMS"}) {
    SCOPED_TRACE(taken);
    removeTree(dl());
    std::vector<CopiedFile> copied = {published("a.txt", "abc"), published("empty", ""),
                                      published(taken, "mine")};
    publishedArchive archive{"download-01234567.zip", 3};
    writeFile("dl/download-01234567.zip", "zip");
    entryDigests digests(copied.size());
    digests.update(0, std::span<const char>("xyz", 3));  // not a.txt's bytes: it must not be read
    digests.finish(0);
    digests.update(1, std::span<const char>("partial", 7));  // never finished: read again

    auto name = writeDownloadSums(dl(), copied, &archive, &digests, systemFileSystem());
    ASSERT_TRUE(name) << name.error().text();
    EXPECT_EQ(*name, "SHA256SUMS_2");
    const std::string xyz = "3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282";
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const std::string mine = "3fd30542fe3f61b14bd4a4b2dc0b6fb30fa6f63ebce52dd1778aaa8c4dc02cff";
    const std::string zip = "4a70fe9aa6436e02c2dea340fbd1e352e4ef2d8ce6ca52ad25d4b95471fc8bf2";
    EXPECT_EQ(readAll(path("dl/SHA256SUMS_2")), xyz + "  a.txt\n" + empty + "  empty\n" + mine +
                                                    "  " + taken + "\n" + zip +
                                                    "  download-01234567.zip\n");
    EXPECT_EQ(readAll(path("dl/" + taken)), "mine");
    EXPECT_EQ(copied[0].Sha256, xyz);
    EXPECT_EQ(copied[1].Sha256, empty);
    EXPECT_EQ(archive.Sha256, zip);
  }
}

// A write that fills the disk half-way: the error is the write's, no
// checksum file is left, and no file says it has a digest.
TEST_F(Sums, AFailedWriteLeavesNoChecksumFile) {
  std::vector<CopiedFile> copied = {published("a.txt", "abc")};
  testing::memoryFS fs(systemFileSystem());
  fs.Room["*SHA256SUMS"] = 40;
  auto name = writeDownloadSums(dl(), copied, nullptr, nullptr, fs);
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().text(),
            "write " + paths::join({dl(), "SHA256SUMS"}) + ": no space left on device");
  EXPECT_EQ(systemFileSystem().pathKind(path("dl/SHA256SUMS"), followLinks::no), fileKind::missing);
  EXPECT_TRUE(copied[0].Sha256.empty());
}

// A published file that cannot be read is the error; nothing is written.
TEST_F(Sums, AFileThatCannotBeReadIsTheError) {
  std::vector<CopiedFile> copied = {published("a.txt", "abc"), {"src/b.txt", "b.txt", 3}};
  auto name = writeDownloadSums(dl(), copied, nullptr, nullptr, systemFileSystem());
  ASSERT_FALSE(name);
  EXPECT_NE(name.error().text().find(paths::join({dl(), "b.txt"})), std::string::npos)
      << name.error().text();
  EXPECT_EQ(systemFileSystem().pathKind(path("dl/SHA256SUMS"), followLinks::no), fileKind::missing);
  EXPECT_TRUE(copied[0].Sha256.empty());
}

}  // namespace
}  // namespace drovlin
