// The cleanup of a web root in an object store, over a bucket held in memory
// whose listings return every key they hold, whatever prefix was asked for:
// which keys go, which uploads are aborted, and the lines printed.
#include "cleanup_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace drovlin {
namespace {

using namespace std::chrono;

// Runs the cleanup through a store::Client whose transport is a bucket kept in maps and vectors,
// so the client's requests and its reading of the XML answers are exercised too. A fixture test
// fills the bucket, calls run with a 24-hour limit, then checks what is left, which requests were
// recorded and the text printed. Deletions change the fake's own map, so the surviving keys show
// what the requests really asked for. Ages count back from this fixed noon, which makes the
// printed hours exact. One further test parses store times directly.
const timePoint now = sys_days(year(2026) / December / 16) + hours(12);

std::string storeTime(timePoint t) {
  const auto day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss hms(floor<seconds>(t - day));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.000Z", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()));
  return text;
}

// Every key of the request bodies' <Key> elements, in order.
std::vector<std::string> keysIn(std::string_view body) {
  std::vector<std::string> keys;
  // Each round starts searching inside the key just taken, so the next match is the following
  // element. A body without keys gives an empty vector. Nothing is unescaped, so test keys must
  // avoid characters that XML escapes.
  for (std::size_t at = body.find("<Key>"); at != std::string_view::npos;
       at = body.find("<Key>", at)) {
    at += 5;
    keys.emplace_back(body.substr(at, body.find("</Key>", at) - at));
  }
  return keys;
}

// The ages of the cleanup come from these times.
TEST(StoreTime, ReadsTheStoresForm) {
  const auto day = sys_days(year(2026) / December / 16);
  EXPECT_EQ(store::parseStoreTime("2026-12-16T14:05:09.123Z"),
            day + hours(14) + minutes(5) + seconds(9) + milliseconds(123));
  EXPECT_EQ(store::parseStoreTime("2026-12-16T14:05:09Z"),
            day + hours(14) + minutes(5) + seconds(9));
  // The digit beyond the milliseconds must leave no trace in the result.
  EXPECT_EQ(store::parseStoreTime("2026-12-16T00:00:00.5000001Z"), day + milliseconds(500));
  // Near misses of the form: no time, no Z, a space for the T, 30 February, hour 24, a dot without
  // digits, an offset, an HTTP date. The last two are well formed, but a 64-bit count of
  // nanoseconds from 1970 reaches neither the year 3775 nor the year 1.
  for (const char* bad :
       {"", "2026-12-16", "2026-12-16T14:05:09", "2026-12-16 14:05:09Z", "2026-02-30T00:00:00Z",
        "2026-12-16T24:00:00Z", "2026-12-16T14:05:09.Z", "2026-12-16T14:05:09+01:00",
        "Wed, 16 Dec 2026 14:05:09 GMT", "3775-12-16T10:00:00.000Z", "0001-01-01T00:00:00Z"})
    EXPECT_FALSE(store::parseStoreTime(bad)) << bad;
}

// Answers the client's requests from memory, telling them apart by method and by a piece of the
// target. The public fields are both the setup and the record: tests fill the objects, uploads and
// refusals, then read back what was aborted, batched and requested. The branches are tried in
// order, with the refusals ahead of the normal answers they replace.
class fakeBucket : public store::transport {
 public:
  // Keys without a time come without a LastModified.
  std::map<std::string, std::optional<timePoint>> Objects;
  // The position is the upload's ID in the listing: the first is u0, the second u1. An abort is
  // recorded but removes nothing here.
  std::vector<std::pair<std::string, timePoint>> Uploads;
  std::set<std::string> Refused;  // keys DeleteObjects reports as not deleted
  // While set, any request at all is answered with 403.
  bool ListingRefused = false;
  // The answer to ListMultipartUploads when it is refused: its status and
  // Code ("" for none).
  std::optional<std::pair<int, std::string>> UploadsRefused;
  std::vector<std::string> Aborted;  // the targets of the aborts
  std::vector<std::size_t> Batches;  // the number of keys of each DeleteObjects
  // The DeleteObjects requests answered before every later one fails whole.
  std::size_t DeletesAnswered = SIZE_MAX;
  std::vector<std::string> Targets;  // every request's method and target

  std::expected<store::HttpResponse, Error> roundTrip(const store::HttpRequest& r) override {
    // Recorded before any refusal, so requests that fail are counted as well.
    Targets.push_back(r.Method + " " + r.Target);
    if (ListingRefused)
      return store::HttpResponse{403,
                                 {},
                                 "<Error><Code>AccessDenied</Code><Message>Access "
                                 "Denied</Message></Error>"};
    // The whole map goes out as one page marked as not truncated, so even thousands of keys take a
    // single listing request.
    if (r.Method == "GET" && r.Target.find("list-type=2") != std::string::npos) {
      std::string body = "<ListBucketResult>";
      for (const auto& [key, time] : Objects)
        body += "<Contents><Key>" + key + "</Key><Size>1</Size>" +
                (time ? "<LastModified>" + storeTime(*time) + "</LastModified>" : "") +
                "</Contents>";
      return ok(body + "<IsTruncated>false</IsTruncated></ListBucketResult>");
    }
    // An empty code gives an empty body, which leaves the client only the HTTP status to go by.
    if (r.Method == "GET" && r.Target.find("uploads") != std::string::npos && UploadsRefused) {
      const auto& [status, code] = *UploadsRefused;
      return store::HttpResponse{
          status, {}, code.empty() ? "" : "<Error><Code>" + code + "</Code></Error>"};
    }
    if (r.Method == "GET" && r.Target.find("uploads") != std::string::npos) {
      std::string body = "<ListMultipartUploadsResult>";
      for (std::size_t i = 0; i < Uploads.size(); ++i)
        body += "<Upload><Key>" + Uploads[i].first + "</Key><UploadId>u" + std::to_string(i) +
                "</UploadId><Initiated>" + storeTime(Uploads[i].second) + "</Initiated></Upload>";
      return ok(body + "<IsTruncated>false</IsTruncated></ListMultipartUploadsResult>");
    }
    if (r.Method == "POST" && r.Target.find("delete") != std::string::npos) {
      std::string body = "<DeleteResult>";
      const auto keys = keysIn(std::string_view(r.Body.data(), r.Body.size()));
      // Counted before the failure check, so attempts answered with 500 appear too. With
      // DeletesAnswered at 1, the second request finds a size of 2 and fails without erasing
      // anything.
      Batches.push_back(keys.size());
      if (Batches.size() > DeletesAnswered)
        return store::HttpResponse{500, {}, "<Error><Code>InternalError</Code></Error>"};
      for (const std::string& key : keys) {
        // A refused key is reported inside a 200 answer, so the client has to read the body to
        // notice it. The other keys of the request are still erased.
        if (Refused.contains(key)) {
          body += "<Error><Key>" + key + "</Key><Code>AccessDenied</Code><Message>Access " +
                  "Denied</Message></Error>";
        } else {
          Objects.erase(key);
        }
      }
      return ok(body + "</DeleteResult>");
    }
    if (r.Method == "DELETE" && r.Target.find("uploadId=") != std::string::npos) {
      Aborted.push_back(r.Target);
      return store::HttpResponse{204, {}, ""};
    }
    // A request no branch expects becomes an error the cleanup can report, rather than an empty
    // success.
    return store::HttpResponse{400, {}, "<Error><Code>Unexpected</Code></Error>"};
  }

 private:
  static store::HttpResponse ok(std::string body) { return {200, {}, std::move(body)}; }
};

// Gives each test a fresh bucket and a client named for the bucket "files". Tests reach the bucket
// through a plain pointer and start the cleanup through run.
class StoreCleanup : public ::testing::Test {
 protected:
  StoreCleanup() {
    // The pointer is taken before the transport moves into the client, and stays valid as long as
    // the client lives.
    auto t = std::make_unique<fakeBucket>();
    bucket = t.get();
    store::Config config;
    // The failed-listing test searches the output for the first two of these values.
    config.Keys = {"AKIDTEST", "testSECRETkey", ""};
    config.Region = "us-east-1";
    config.Server = {false, "127.0.0.1", 9000, "", true};
    store::ClientOptions o;
    // Pauses the client asks for return at once, so retries do not slow the tests.
    o.Sleep = [](milliseconds) {};
    client = std::make_unique<store::Client>(config, "files", o, std::move(t));
  }
  // Returns the cleanup's exit code and leaves only this call's text in out, so it can be called
  // repeatedly in one test. An empty user means every user. The root is dereferenced unchecked and
  // must parse.
  int run(std::string_view user, std::string_view root = "s3://files/door") {
    out.str("");
    return runStoreCleanup(*store::parseRoot(root), user, out, now, hours(24), *client);
  }
  // The map iterates in key order, so the result is sorted and expected lists must be too.
  std::vector<std::string> keys() const {
    std::vector<std::string> k;
    for (const auto& [key, time] : bucket->Objects) k.push_back(key);
    return k;
  }
  // Not owned: it points into client.
  fakeBucket* bucket;
  std::unique_ptr<store::Client> client;
  std::ostringstream out;
};

// Every kind of key the listing may hold; the ones marked go when every user
// is cleaned.
const struct {
  const char* key;
  // The age at now; the limit is 24 hours, so 25 is just past it.
  hours age;
  bool goes;
} table[] = {
    {"door/webfiles/alice/0123456789abcdef/a.txt", hours(30), true},
    {"door/webfiles/alice/0123456789abcdef/index.html", hours(25), true},
    // One new object keeps the directory.
    {"door/webfiles/alice/fedcba9876543210/a.txt", hours(30), false},
    {"door/webfiles/alice/fedcba9876543210/index.html", hours(1), false},
    {"door/webfiles/bob/1111222233334444/x.zip", hours(48), true},
    {"door/webfiles/carol/5555666677778888/new.bin", hours(2), false},
    // Not a download directory: hex in upper case, too short, too long, a
    // file where the directory would be, no user, a user of dots.
    {"door/webfiles/alice/0123456789ABCDEF/a", hours(48), false},
    {"door/webfiles/alice/0123456789abcde/a", hours(48), false},
    {"door/webfiles/alice/0123456789abcdef0/a", hours(48), false},
    {"door/webfiles/alice/0123456789abcdef", hours(48), false},
    {"door/webfiles/0123456789abcdef/a", hours(48), false},
    {"door/webfiles//0123456789abcdef/a", hours(48), false},
    {"door/webfiles/../0123456789abcdef/a", hours(48), false},
    {"door/webfiles/alice", hours(48), false},
    // Outside webfiles/ and outside the prefix.
    {"door/other/alice/0123456789abcdef/a", hours(48), false},
    {"door/index.html", hours(48), false},
    {"webfiles/alice/0123456789abcdef/a", hours(48), false},
    {"doorway/webfiles/alice/0123456789abcdef/a", hours(48), false},
    {"other/door/webfiles/alice/0123456789abcdef/a", hours(48), false},
};

TEST_F(StoreCleanup, ExpiresOnlyOldDownloadDirectories) {
  for (const auto& row : table) bucket->Objects[row.key] = now - row.age;
  // A directory whose objects are not all dated is left alone.
  bucket->Objects["door/webfiles/dave/aaaaaaaaaaaaaaaa/a"] = now - hours(48);
  // Without a time for b, the directory's newest object is unknown, so the 48-hour-old a must stay
  // too.
  bucket->Objects["door/webfiles/dave/aaaaaaaaaaaaaaaa/b"] = std::nullopt;
  ASSERT_EQ(run(""), 0) << out.str();
  std::vector<std::string> stay = {"door/webfiles/dave/aaaaaaaaaaaaaaaa/a",
                                   "door/webfiles/dave/aaaaaaaaaaaaaaaa/b"};
  for (const auto& row : table)
    if (!row.goes) stay.push_back(row.key);
  std::ranges::sort(stay);
  EXPECT_EQ(keys(), stay);
  // A directory's age is that of its newest object: alice's files are 30 and 25 hours old, and 25h
  // is printed. The total counts directories, so three deleted objects make 2.
  EXPECT_EQ(out.str(),
            "drovlin: cleanup s3://files/door/webfiles/* older than 24h0m0s\n"
            "drovlin: expired s3://files/door/webfiles/alice/0123456789abcdef (25h0m0s old)\n"
            "drovlin: expired s3://files/door/webfiles/bob/1111222233334444 (48h0m0s old)\n"
            "drovlin: cleanup removed 2 directories\n");
}

TEST_F(StoreCleanup, ANamedUserKeepsTheOthers) {
  for (const auto& row : table) bucket->Objects[row.key] = now - row.age;
  // The fake lists alice's expired directory as well, so its survival shows that the cleanup
  // filters the keys itself and does not rely on the prefix it sent.
  ASSERT_EQ(run("bob"), 0) << out.str();
  EXPECT_FALSE(bucket->Objects.contains("door/webfiles/bob/1111222233334444/x.zip"));
  EXPECT_EQ(keys().size(), std::size(table) - 1);
  // The slash that ends the requested prefix, %2F, keeps out users whose names merely begin with
  // bob.
  EXPECT_EQ(out.str(),
            "drovlin: cleanup s3://files/door/webfiles/bob older than 24h0m0s\n"
            "drovlin: expired s3://files/door/webfiles/bob/1111222233334444 (48h0m0s old)\n"
            "drovlin: cleanup removed 1 directories\n");
  // The listing asked for that user's keys only.
  EXPECT_NE(bucket->Targets.at(0).find("prefix=door%2Fwebfiles%2Fbob%2F"), std::string::npos)
      << bucket->Targets.at(0);
}

TEST_F(StoreCleanup, ABucketRootHasNoPrefix) {
  for (const auto& row : table) bucket->Objects[row.key] = now - row.age;
  // Without a path in the root, webfiles/ is expected at the very start of the key. The one such
  // row, kept in the other tests, now goes, and everything under door/ stays.
  ASSERT_EQ(run("", "s3://files"), 0) << out.str();
  EXPECT_FALSE(bucket->Objects.contains("webfiles/alice/0123456789abcdef/a"));
  EXPECT_EQ(keys().size(), std::size(table) - 1);
  EXPECT_NE(out.str().find("expired s3://files/webfiles/alice/0123456789abcdef (48h0m0s old)"),
            std::string::npos)
      << out.str();
}

TEST_F(StoreCleanup, AbortsOldUploadsIntoDownloadDirectories) {
  // Only the first qualifies: the second is too recent, the third is not under webfiles/, and the
  // fourth lies outside the root's prefix.
  bucket->Uploads = {
      {"door/webfiles/alice/0123456789abcdef/big.zip", now - hours(30)},
      {"door/webfiles/alice/0123456789abcdef/new.zip", now - hours(1)},
      {"door/other/big.zip", now - hours(48)},
      {"webfiles/alice/0123456789abcdef/big.zip", now - hours(48)},
  };
  ASSERT_EQ(run(""), 0) << out.str();
  ASSERT_EQ(bucket->Aborted.size(), 1u);
  // The path begins with the bucket's name, and u0 is the ID the fake gave the first upload.
  EXPECT_EQ(bucket->Aborted[0], "/files/door/webfiles/alice/0123456789abcdef/big.zip?uploadId=u0");
  // An aborted upload gets its own line but does not count as a removed directory.
  EXPECT_EQ(out.str(),
            "drovlin: cleanup s3://files/door/webfiles/* older than 24h0m0s\n"
            "drovlin: aborted upload s3://files/door/webfiles/alice/0123456789abcdef/big.zip "
            "(30h0m0s old)\n"
            "drovlin: cleanup removed 0 directories\n");
}

TEST_F(StoreCleanup, AKeyThatStaysIsAFailureAndTheRestGoOn) {
  for (const auto& row : table) bucket->Objects[row.key] = now - row.age;
  // The directory's other file, a.txt, is in the same request and is deleted, yet one refused key
  // is enough to report the whole directory as failed.
  bucket->Refused = {"door/webfiles/alice/0123456789abcdef/index.html"};
  EXPECT_EQ(run(""), 1);
  EXPECT_FALSE(bucket->Objects.contains("door/webfiles/bob/1111222233334444/x.zip"));
  // Failures come after the directories that went, and the closing count is not printed when there
  // are any.
  EXPECT_EQ(out.str(),
            "drovlin: cleanup s3://files/door/webfiles/* older than 24h0m0s\n"
            "drovlin: expired s3://files/door/webfiles/bob/1111222233334444 (48h0m0s old)\n"
            "drovlin: cleanup: delete s3://files/door/webfiles/alice/0123456789abcdef: "
            "DeleteObjects files: \"door/webfiles/alice/0123456789abcdef/index.html\": "
            "AccessDenied: Access Denied\n");
}

TEST_F(StoreCleanup, AFailedListingDeletesNothingAndShowsNoKey) {
  for (const auto& row : table) bucket->Objects[row.key] = now - row.age;
  bucket->ListingRefused = true;
  EXPECT_EQ(run(""), 1);
  EXPECT_EQ(keys().size(), std::size(table));
  // The cleanup stops at the refused listing: it is not retried, and neither uploads nor deletions
  // are requested.
  EXPECT_EQ(bucket->Targets.size(), 1u);
  EXPECT_EQ(out.str(),
            "drovlin: cleanup s3://files/door/webfiles/* older than 24h0m0s\n"
            "drovlin: cleanup: cleanup s3://files/door/webfiles: ListObjectsV2 files: "
            "AccessDenied: Access Denied (HTTP 403)\n");
  EXPECT_EQ(out.str().find("testSECRETkey"), std::string::npos);
  EXPECT_EQ(out.str().find("AKIDTEST"), std::string::npos);
}

// Aborting old uploads is a courtesy: a store that does not list them gets
// a note, and the exit code tells only whether the directories went.
TEST_F(StoreCleanup, AStoreThatCannotListUploadsStillExpiresTheDirectories) {
  // Common to every row, because the directories are expired whatever the answer about uploads.
  const std::string expired =
      "drovlin: cleanup s3://files/door/webfiles/* older than 24h0m0s\n"
      "drovlin: expired s3://files/door/webfiles/alice/0123456789abcdef (25h0m0s old)\n"
      "drovlin: expired s3://files/door/webfiles/bob/1111222233334444 (48h0m0s old)\n";
  const std::string note =
      "drovlin: note: the store does not list unfinished uploads (NotImplemented); none were "
      "aborted\n";
  // A 501 is taken as a missing feature with or without a code in the body, and prints the same
  // note with exit code 0. A 403 is a real failure and gives 1, even though both directories are
  // gone.
  const struct {
    int status;
    const char* code;
    int exit;
    std::string tail;
  } rows[] = {
      {501, "NotImplemented", 0, note + "drovlin: cleanup removed 2 directories\n"},
      {501, "", 0, note + "drovlin: cleanup removed 2 directories\n"},
      {403, "AccessDenied", 1,
       "drovlin: cleanup: cleanup uploads s3://files/door/webfiles: ListMultipartUploads files: "
       "AccessDenied (HTTP 403)\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.status) + " " + r.code);
    // Puts back the objects the previous row's run deleted.
    for (const auto& row : table) bucket->Objects[row.key] = now - row.age;
    bucket->UploadsRefused = {r.status, r.code};
    EXPECT_EQ(run(""), r.exit);
    EXPECT_EQ(out.str(), expired + r.tail);
  }
}

// The old directories' keys go in DeleteObjects requests of up to 1,000
// keys, across the directories.
TEST_F(StoreCleanup, DeletesInBatchesOfAThousandKeysAcrossDirectories) {
  // Batches fill up across directory borders: 400 + 400 + 201 keys leave one for a second request,
  // while the 1,500 keys of a single directory are split into 1000 and 500.
  const struct {
    const char* name;
    std::vector<int> keysPerDirectory;
    std::vector<std::size_t> batches;  // the keys of each request
  } rows[] = {
      {"2,000 directories of one key", std::vector<int>(2000, 1), {1000, 1000}},
      {"1,000 keys in three directories", {400, 400, 200}, {1000}},
      {"1,001 keys in three directories", {400, 400, 201}, {1000, 1}},
      {"one directory of 1,500 keys", {1500}, {1000, 500}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows share one bucket, so the sizes recorded for the previous row are dropped. Its
    // objects are already gone, as each row must end with an empty bucket.
    bucket->Batches.clear();
    for (std::size_t d = 0; d < r.keysPerDirectory.size(); ++d) {
      char hex[17];
      // Pads the index to the 16 lower-case hex digits a download directory needs: 10 gives
      // 000000000000000a. The 17th char holds the terminator.
      std::snprintf(hex, sizeof hex, "%016zx", d);
      for (int k = 0; k < r.keysPerDirectory[d]; ++k)
        bucket->Objects["door/webfiles/u/" + std::string(hex) + "/f" + std::to_string(k)] =
            now - hours(48);
    }
    ASSERT_EQ(run(""), 0) << out.str();
    EXPECT_TRUE(bucket->Objects.empty());
    EXPECT_EQ(bucket->Batches, r.batches);
    EXPECT_NE(out.str().find("cleanup removed " + std::to_string(r.keysPerDirectory.size()) +
                             " directories\n"),
              std::string::npos);
  }
}

// A request that fails whole fails every directory with a key in it, and
// only those.
TEST_F(StoreCleanup, ARequestThatFailsFailsTheDirectoriesInIt) {
  // 1,200 keys in all: the first request takes the 600 of directory a and 400 of b, leaving b's
  // last 200 for the second.
  for (int k = 0; k < 600; ++k) {
    bucket->Objects["door/webfiles/u/000000000000000a/f" + std::to_string(k)] = now - hours(48);
    bucket->Objects["door/webfiles/u/000000000000000b/f" + std::to_string(k)] = now - hours(30);
  }
  bucket->DeletesAnswered = 1;
  EXPECT_EQ(run(""), 1);
  // The request of 200 appears three times because the client retries after a 500 before it gives
  // up.
  EXPECT_EQ(bucket->Batches, (std::vector<std::size_t>{1000, 200, 200, 200}));
  // Directory b counts as failed although 400 of its keys went with the first request; a was
  // wholly in that request and is reported as expired.
  EXPECT_EQ(out.str(),
            "drovlin: cleanup s3://files/door/webfiles/* older than 24h0m0s\n"
            "drovlin: expired s3://files/door/webfiles/u/000000000000000a (48h0m0s old)\n"
            "drovlin: cleanup: delete s3://files/door/webfiles/u/000000000000000b: DeleteObjects "
            "files: InternalError (HTTP 500)\n");
}

}  // namespace
}  // namespace drovlin
