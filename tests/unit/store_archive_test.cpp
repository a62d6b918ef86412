// The archive composed in an object store (an in-memory one behind the
// client): byte for byte the archive written on a disk, with the files' data
// copied from their objects, never from a source that changed since its
// upload, and sent from the sources where the store refuses the copies.
#include "store_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "compose.h"
#include "digest.h"
#include "fakefs.h"
#include "files.h"
#include "memstore.h"
#include "paths.h"
#include "target_store.h"
#include "testdir.h"
#include "text.h"
#include "zip.h"

namespace drovlin {
namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;
const std::string kDir = "webfiles/u/0123456789abcdef/";
const std::string kKey = kDir + "download-01234567.zip";

struct file {
  std::string name;
  std::int64_t size;
};

std::string bytesOf(std::int64_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string s(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < s.size(); i += 8) {
    const std::uint64_t r = random();
    for (std::size_t j = i; j < std::min(i + 8, s.size()); ++j)
      s[j] = static_cast<char>(r >> (8 * (j - i)));
  }
  return s;
}

class StoreArchive : public testing::TempDirTest {
 protected:
  // Writes the sources, puts them into the store as their upload would
  // (objects and CRCs) and gives the archive that archiveDownload writes of
  // their published copies.
  std::string publish(const std::vector<file>& files) {
    copied.clear();
    uploaded.clear();
    removeTree(path("pub"));
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string bytes = bytesOf(files[i].size, static_cast<unsigned>(i + 1));
      const std::string source = put("src", files[i].name, bytes);
      put("pub", files[i].name, bytes);
      copied.push_back({source, files[i].name, files[i].size});
      const auto head = static_cast<std::size_t>(std::min(files[i].size, store::kPartSizeFloor));
      uploaded.push_back({kDir + files[i].name, source, files[i].size,
                          systemFileSystem().statEntry(source)->ModTime, zipCRC32(bytes),
                          zipCRC32(std::string_view(bytes).substr(0, head))});
      store.Objects[uploaded.back().Key] = bytes;
    }
    auto disk = archiveDownload(path("pub"), "0123456789abcdef", copied, systemFileSystem());
    EXPECT_TRUE(disk) << disk.error().text();
    if (!disk) return "";
    return systemFileSystem().readFile(paths::join({path("pub"), disk->Name})).value_or("");
  }

  // Writes folder/name through the program's own file layer, which takes
  // names as UTF-8 on every platform.
  std::string put(const std::string& folder, const std::string& name, const std::string& bytes) {
    fileSystem& fs = systemFileSystem();
    EXPECT_FALSE(fs.makeDirAll(path(folder)));
    const std::string p = paths::join({path(folder), name});
    auto out = fs.createTruncate(p);
    EXPECT_TRUE(out) << out.error().text();
    if (out) {
      EXPECT_FALSE((*out)->writeAll(bytes));
      EXPECT_FALSE((*out)->close());
    }
    return p;
  }

  std::expected<publishedArchive, Error> compose(bool wantSha256) {
    client = store.client();
    return uploadArchive(*client, kKey, "download-01234567.zip", copied, uploaded,
                         systemFileSystem(), wantSha256);
  }

  // The requests by operation and part number, without the key.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (std::string line : store.Log) {
      const std::size_t key = line.find(' ');
      const std::size_t after = line.find(' ', key + 1);
      out.push_back(line.substr(0, key) + (after == std::string::npos ? "" : line.substr(after)));
    }
    return out;
  }

  void expectNoArchive() {
    EXPECT_FALSE(store.Objects.contains(kKey));
    EXPECT_TRUE(store.Uploads.empty()) << "an upload was left";
  }

  testing::memoryStore store;
  std::unique_ptr<store::Client> client;
  std::vector<CopiedFile> copied;
  std::vector<uploadedFile> uploaded;
};

std::string sha256Hex(std::string_view bytes) { return hexDigits(digestSHA256(bytes).value()); }

// Small files only (one PutObject), one file of two parts and more, big and
// small files mixed, two big ones in a row, empty files: each with and
// without the SHA-256.
TEST_F(StoreArchive, ComposedIsTheArchiveOnADisk) {
  const struct {
    const char* name;
    std::vector<file> files;
  } rows[] = {
      {"small files",
       {{"a.txt", 13},
        {"Gr\xc3\xbc\xc3\x9f"
         "e b.bin",
         70'000},
        {"c", 5000}}},
      {"one big file", {{"big.bin", 11 * MiB + 123}}},
      {"small, big, small", {{"a.txt", 13}, {"big.bin", 11 * MiB + 5}, {"z.txt", 6000}}},
      {"two big files", {{"one.bin", 10 * MiB + 1}, {"two.bin", 12 * MiB}}},
      {"empty files", {{"empty", 0}, {"a.txt", 100}, {"big.bin", 10 * MiB}, {"last", 0}}},
  };
  for (const auto& row : rows) {
    const std::string want = publish(row.files);
    for (bool sha : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (sha ? ", with the SHA-256" : ""));
      store.Objects.erase(kKey);
      auto made = compose(sha);
      ASSERT_TRUE(made) << made.error().text();
      EXPECT_EQ(made->Name, "download-01234567.zip");
      EXPECT_EQ(made->Size, static_cast<std::int64_t>(want.size()));
      EXPECT_EQ(made->Sha256, sha ? sha256Hex(want) : "");
      EXPECT_TRUE(store.Objects[kKey] == want) << "the bytes differ";
      EXPECT_TRUE(store.Uploads.empty());
    }
  }
}

// The archive of one big file sends its header topped up to one part, and
// the tail; the rest is copied from the file's object.
TEST_F(StoreArchive, OneBigFileSendsOnePartAndTheTail) {
  const std::int64_t size = 11 * MiB + 123;
  const std::string want = publish({{"big.bin", size}});
  auto made = compose(false);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"CreateMultipartUpload", "UploadPart 1", "UploadPartCopy 2",
                                      "UploadPart 3", "CompleteMultipartUpload"}));
  const std::int64_t tail = made->Size - archiveAlignment - size;
  EXPECT_EQ(store.PartBytes, store::kPartSizeFloor + tail);
  EXPECT_EQ(client->bodyBytesSent(), store.BodyBytes);
  EXPECT_TRUE(store.Objects[kKey] == want);
}

// A source that changed since its upload fails the archive wherever its
// bytes would be read again, and nothing is left in the store. A change that
// only a copied stretch holds does not matter without the SHA-256: the
// archive takes the uploaded bytes.
TEST_F(StoreArchive, ASourceChangedSinceItsUploadFailsTheArchive) {
  const std::vector<file> small = {{"a.txt", 13}, {"b.txt", 4000}};
  const std::vector<file> mixed = {{"a.txt", 13}, {"big.bin", 11 * MiB}, {"z.txt", 6000}};
  const auto overwrite = [](std::int64_t at) {
    return [at](const std::string& path) {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(at);
      f.put('!');
    };
  };
  const struct {
    const char* name;
    const std::vector<file>& files;
    const char* changed;
    std::function<void(const std::string&)> change;
    bool sha;
    const char* error;  // "" for an archive made
  } rows[] = {
      {"a small file", small, "b.txt", overwrite(3999), false, "the file changed since its upload"},
      {"a big file's head", mixed, "big.bin", overwrite(5 * MiB - 1), false,
       "the file changed since its upload"},
      {"a small file after a copy", mixed, "z.txt", overwrite(0), false,
       "the file changed since its upload"},
      {"a big file past its head", mixed, "big.bin", overwrite(5 * MiB), false, ""},
      {"a big file past its head, with the SHA-256", mixed, "big.bin", overwrite(11 * MiB - 1),
       true, "the file changed since its upload"},
      {"a file cut short", mixed, "big.bin",
       [](const std::string& p) { std::filesystem::resize_file(p, 100); }, false,
       "shorter than it was"},
      {"a file removed", small, "a.txt", [](const std::string& p) { std::filesystem::remove(p); },
       false, "open "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    store = testing::memoryStore();
    const std::string want = publish(row.files);
    row.change(path("src/" + std::string(row.changed)));
    auto made = compose(row.sha);
    const bool multipart = &row.files == &mixed;
    if (*row.error == '\0') {
      ASSERT_TRUE(made) << made.error().text();
      EXPECT_TRUE(store.Objects[kKey] == want);
      continue;
    }
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().text().find(row.error), std::string::npos) << made.error().text();
    EXPECT_NE(made.error().text().find(row.changed), std::string::npos) << made.error().text();
    EXPECT_EQ(made.error().text().ends_with("; the upload was aborted"), multipart)
        << made.error().text();
    expectNoArchive();
    const std::vector<std::string> log = requests();
    EXPECT_EQ(std::count(log.begin(), log.end(), "AbortMultipartUpload"), multipart ? 1 : 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "PutObject"), 0);
  }
}

// A store that refuses copies (it cannot copy, the key may not read the
// source, it does not find it) gets the same bytes sent, in parts that each
// reach the floor; a store that fails them otherwise fails the archive.
TEST_F(StoreArchive, ARefusedCopyIsSentInstead) {
  const struct {
    const char* name;
    store::HttpResponse answer;
    bool sent;
  } rows[] = {
      {"501 NotImplemented",
       testing::storeErrorAnswer(501, "NotImplemented", "UploadPartCopy is not implemented."),
       true},
      {"403 AccessDenied", testing::storeErrorAnswer(403, "AccessDenied", "Access Denied"), true},
      {"404 NoSuchKey", testing::storeErrorAnswer(404, "NoSuchKey", "No such key."), true},
      {"405 without a body", store::HttpResponse{405, {}, ""}, true},
      {"500 InternalError", testing::storeErrorAnswer(500, "InternalError", "Try again."), false},
  };
  const std::string want =
      publish({{"a.txt", 13}, {"big.bin", 16 * MiB + 7}, {"small.bin", 70'000}});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    store.Objects.erase(kKey);
    store.Log.clear();
    store.PartBytes = 0;
    store.Override =
        [&](const std::string& op,
            const store::HttpRequest&) -> std::optional<std::expected<store::HttpResponse, Error>> {
      if (op == "UploadPartCopy") return row.answer;
      return std::nullopt;
    };
    auto made = compose(true);
    const std::vector<std::string> log = requests();
    if (!row.sent) {
      ASSERT_FALSE(made);
      EXPECT_NE(made.error().text().find("InternalError"), std::string::npos);
      expectNoArchive();
      continue;
    }
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_TRUE(store.Objects[kKey] == want) << "the bytes differ";
    EXPECT_EQ(made->Sha256, sha256Hex(want));
    EXPECT_EQ(store.PartBytes, made->Size);
    EXPECT_EQ(log, (std::vector<std::string>{"CreateMultipartUpload", "UploadPart 1",
                                             "UploadPartCopy 2", "UploadPart 2", "UploadPart 3",
                                             "UploadPart 4", "CompleteMultipartUpload"}));
  }
}

// The answer to CompleteMultipartUpload lost, or a 200 without its result:
// the archive is there when the store has the object of its size; else the
// upload is aborted.
TEST_F(StoreArchive, ALostCompleteIsLookedUp) {
  const std::string want = publish({{"big.bin", 11 * MiB}});
  for (bool lost : {true, false})
    for (bool joined : {true, false}) {
      SCOPED_TRACE(std::string(lost ? "lost, " : "an empty 200, ") +
                   (joined ? "joined" : "not joined"));
      store.Objects.erase(kKey);
      bool inner = false, once = false;
      // Every answer lost or empty; the first attempt joins the parts when `joined`.
      store.Override = [&](const std::string& op, const store::HttpRequest& r)
          -> std::optional<std::expected<store::HttpResponse, Error>> {
        if (op != "CompleteMultipartUpload" || inner) return std::nullopt;
        if (joined && !once) {
          once = inner = true;
          (void)store.answer(r);
          inner = false;
        }
        if (!lost) return store::HttpResponse{200, {}, ""};
        return std::unexpected(Error::timeout("receive POST: i/o timeout"));
      };
      auto made = compose(false);
      if (joined) {
        ASSERT_TRUE(made) << made.error().text();
        EXPECT_TRUE(store.Objects[kKey] == want);
      } else {
        ASSERT_FALSE(made);
        EXPECT_TRUE(made.error().text().ends_with("; the upload was aborted"))
            << made.error().text();
        expectNoArchive();
      }
    }
}

// The CRC-32 of a file's head that its upload takes is the one the archive
// checks a re-read against: over exactly min(size, the part floor) bytes,
// for files at and just over the floor, and one of two parts.
TEST(StoreTargetArchive, TheHeadChecksumOfTheUploadIsTheOneTheArchiveChecks) {
  const std::int64_t sizes[] = {store::kPartSizeFloor, store::kPartSizeFloor + 1, 11 * MiB + 3};
  for (const std::int64_t size : sizes) {
    SCOPED_TRACE("a file of " + std::to_string(size) + " bytes");
    testing::memoryFS fs;
    fs.addFile("/in/a.txt", "small");
    fs.addFile("/in/big.bin", bytesOf(size, 7));
    testing::memoryStore store;
    store.Override =
        [](const std::string& op,
           const store::HttpRequest&) -> std::optional<std::expected<store::HttpResponse, Error>> {
      if (op != "GET") return std::nullopt;  // the listing of a fresh prefix
      return store::HttpResponse{
          200, {}, "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>"};
    };
    storeTargetSetup setup;
    setup.Root = {"files", ""};
    setup.Open = [&store] { return store.client(); };
    auto target = storeTarget(std::move(setup), fs);
    ASSERT_TRUE(target->prepare("bob", [] { return std::string("0123456789abcdef"); }));
    const std::vector<std::string> paths = {"/in/a.txt", "/in/big.bin"};
    auto sources = totalCTLSize(paths, fs).Sources;
    const copyResult put = target->putFiles(sources);
    ASSERT_EQ(put.Copied.size(), 2u);
    auto made = target->putArchive(put.Copied, nullptr);
    ASSERT_TRUE(made) << made.error().text();
    const auto archive = std::find_if(store.Objects.begin(), store.Objects.end(),
                                      [&](const auto& o) { return o.first.ends_with(made->Name); });
    ASSERT_NE(archive, store.Objects.end());
    EXPECT_EQ(std::ssize(archive->second), made->Size);
  }
}

}  // namespace
}  // namespace drovlin
