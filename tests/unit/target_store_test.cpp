// A pass's target in an object store, over a bucket held in memory and
// sources in a file system in memory: the keys and types of what it
// publishes, the order of its requests, its failures and the progress line.
// The real store is in the end-to-end suite.
#include "target_store.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fakefs.h"
#include "sha256.h"
#include "sums.h"

namespace drovlin {
namespace {

using namespace std::chrono_literals;

std::string decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string sha256Of(std::string_view bytes) {
  sha256 d;
  d.update(bytes);
  return d.finishHex().value();
}

std::string headerOf(const store::fieldList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return "";
}

// A bucket "files" in memory: ListObjectsV2 (one page), PutObject
// and multipart uploads. Fault answers a request in place of the bucket.
class memoryBucket : public store::transport {
 public:
  struct object {
    std::string Body, Type;
  };
  std::map<std::string, object> Objects;
  std::vector<std::string> Requests;  // "<method> <key or />[?query]"
  std::function<std::optional<store::HttpResponse>(const std::string& request)> Fault;

  std::expected<store::HttpResponse, Error> roundTrip(const store::HttpRequest& r) override {
    const std::string target = r.Target.substr(std::string_view("/files").size());
    const std::size_t q = target.find('?');
    const std::string path = target.substr(0, q);
    const std::string key = decoded(path.empty() ? "" : path.substr(1));
    const std::string query = q == std::string::npos ? "" : decoded(target.substr(q + 1));
    Requests.push_back(r.Method + " " + (key.empty() ? "/" : key) + (query.empty() ? "" : "?") +
                       query);
    if (Fault)
      if (auto answer = Fault(Requests.back())) return *answer;
    const std::string body(r.Body.begin(), r.Body.end());
    if (r.Method == "GET") {
      const std::string prefix = query.substr(query.find("prefix=") + 7);
      std::string list = "<ListBucketResult>";
      for (const auto& [k, o] : Objects)
        if (k.starts_with(prefix))
          list += "<Contents><Key>" + k + "</Key><Size>" + std::to_string(o.Body.size()) +
                  "</Size></Contents>";
      return store::HttpResponse{
          200, {}, list + "<IsTruncated>false</IsTruncated></ListBucketResult>"};
    }
    if (r.Method == "PUT" && query.empty()) {
      Objects[key] = {body, headerOf(r.Headers, "Content-Type")};
      return store::HttpResponse{200, {{"ETag", "\"e\""}}, ""};
    }
    if (r.Method == "POST" && query == "uploads=") {
      types_[key] = headerOf(r.Headers, "Content-Type");
      return store::HttpResponse{
          200,
          {},
          "<InitiateMultipartUploadResult><UploadId>u</UploadId></InitiateMultipartUploadResult>"};
    }
    if (r.Method == "PUT") {
      parts_[key] += body;
      return store::HttpResponse{200, {{"ETag", "\"p\""}}, ""};
    }
    if (r.Method == "POST") {
      Objects[key] = {parts_[key], types_[key]};
      parts_.erase(key);
      return store::HttpResponse{200, {}, "<CompleteMultipartUploadResult/>"};
    }
    parts_.erase(key);  // AbortMultipartUpload
    return store::HttpResponse{204, {}, ""};
  }

  std::size_t uploadsOpen() const { return parts_.size(); }

 private:
  std::map<std::string, std::string> parts_, types_;
};

store::HttpResponse refused(std::string_view code) {
  return {403, {}, "<Error><Code>" + std::string(code) + "</Code><Message>No.</Message></Error>"};
}

class StoreTarget : public ::testing::Test {
 protected:
  StoreTarget() {
    config.Keys = {"AKIDTEST", "testSECRETkey", ""};
    config.Region = "us-east-1";
    config.Server = {false, "127.0.0.1", 9000, "", true};
  }

  std::unique_ptr<publishTarget> target(fileDigests digests = fileDigests::none) {
    storeTargetSetup setup;
    setup.Root = {"files", "door"};
    setup.Open = [this]() -> std::expected<std::unique_ptr<store::Client>, Error> {
      store::ClientOptions o;
      o.Sleep = [](std::chrono::milliseconds) {};
      return std::make_unique<store::Client>(config, "files", o,
                                             std::make_unique<bucketView>(bucket));
    };
    setup.Digests = digests;
    setup.Progress.Write = [this](std::string_view line) { lines.emplace_back(line); };
    setup.Progress.Began = progressPacer::clock::time_point{};
    // Each reading of the clock is 300 ms after the last, so the pace lets
    // every new line through once the first second has passed.
    setup.Progress.Now = [this] { return clockAt += 300ms; };
    return storeTarget(std::move(setup), fs);
  }

  std::vector<sourceFile> sources(const std::vector<std::string>& paths) {
    return totalCTLSize(paths, fs).Sources;
  }

  hexNameSource draws(std::vector<std::string> names) {
    return [names = std::move(names),
            i = std::size_t{0}]() mutable -> std::expected<std::string, Error> {
      return names.at(i++ % names.size());
    };
  }

  // The client owns its transport; the test keeps the bucket.
  struct bucketView : store::transport {
    explicit bucketView(memoryBucket& b) : b_(b) {}
    std::expected<store::HttpResponse, Error> roundTrip(const store::HttpRequest& r) override {
      return b_.roundTrip(r);
    }
    memoryBucket& b_;
  };

  store::Config config;
  memoryBucket bucket;
  testing::memoryFS fs;
  std::vector<std::string> lines;
  progressPacer::clock::time_point clockAt{};
};

const std::string kHex1 = "0123456789abcdef";
const std::string kHex2 = "fedcba9876543210";
const std::string kDir = "door/webfiles/bob/" + kHex2 + "/";

// A whole pass: a drawn name whose prefix holds an object passed over, the files under unique names
// with their types, the checksum file as a disk has it, the page last.
TEST_F(StoreTarget, PublishesTheDownloadUnderItsPrefix) {
  bucket.Objects["door/webfiles/bob/" + kHex1 + "/a.txt"] = {"old", ""};
  fs.addFile("/in/a.txt", "hello");
  fs.addFile("/in/index.html", "<p>");
  fs.addFile("/other/a.txt", "");
  fs.addFile("/in/Grüße.zip", "PK");
  auto t = target(fileDigests::sha256);
  auto dl = t->prepare("bob", draws({kHex1, kHex2}));
  ASSERT_TRUE(dl) << dl.error().text();
  EXPECT_EQ(dl->HexName, kHex2);
  EXPECT_EQ(t->where(), "s3://files/" + kDir.substr(0, kDir.size() - 1));
  EXPECT_EQ(t->address("https://bbs.example.com/", "bob"),
            "https://bbs.example.com/webfiles/bob/" + kHex2 + "/index.html");
  EXPECT_EQ(t->webFiles(), "");

  auto src = sources({"/in/a.txt", "/in/index.html", "/other/a.txt", "/in/Grüße.zip"});
  copyResult r = t->putFiles(src);
  EXPECT_TRUE(r.Errors.empty());
  ASSERT_EQ(r.Copied.size(), 4u);
  EXPECT_EQ(r.Copied[1].Name, "index_2.html");
  EXPECT_EQ(r.Copied[2].Name, "a_2.txt");
  for (const sourceFile& s : src) EXPECT_FALSE(s.File) << s.Path << " is still open";

  auto sums = t->putSums(r.Copied, nullptr, nullptr);
  ASSERT_TRUE(sums) << sums.error().text();
  EXPECT_EQ(*sums, "SHA256SUMS");
  EXPECT_EQ(r.Copied[0].Sha256, sha256Of("hello"));
  ASSERT_FALSE(t->putPage("<html>"));

  const std::map<std::string, memoryBucket::object> want = {
      {"door/webfiles/bob/" + kHex1 + "/a.txt", {"old", ""}},
      {kDir + "a.txt", {"hello", "text/plain"}},
      {kDir + "index_2.html", {"<p>", "application/octet-stream"}},
      {kDir + "a_2.txt", {"", "text/plain"}},
      {kDir + "Grüße.zip", {"PK", "application/zip"}},
      {kDir + "SHA256SUMS",
       {sumsLine(sha256Of("hello"), "a.txt") + sumsLine(sha256Of("<p>"), "index_2.html") +
            sumsLine(sha256Of(""), "a_2.txt") + sumsLine(sha256Of("PK"), "Grüße.zip"),
        "text/plain; charset=utf-8"}},
      {kDir + "index.html", {"<html>", "text/html; charset=utf-8"}},
  };
  for (const auto& [key, o] : want) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(bucket.Objects.contains(key));
    EXPECT_EQ(bucket.Objects[key].Body, o.Body);
    EXPECT_EQ(bucket.Objects[key].Type, o.Type);
  }
  EXPECT_EQ(bucket.Objects.size(), want.size());
  EXPECT_EQ(
      std::vector<std::string>(bucket.Requests.begin(), bucket.Requests.begin() + 3),
      (std::vector<std::string>{"GET /?list-type=2&prefix=door/webfiles/bob/" + kHex1 + "/",
                                "GET /?list-type=2&prefix=" + kDir, "PUT " + kDir + "a.txt"}));
  EXPECT_EQ(bucket.Requests.back(), "PUT " + kDir + "index.html");
}

// What prepare refuses: the whole pass then publishes nothing.
TEST_F(StoreTarget, PrepareFailsBeforeAnythingIsPublished) {
  const struct {
    const char* name;
    std::function<std::optional<store::HttpResponse>(const std::string&)> fault;
    bool everyNameTaken;
    std::string error;
    std::size_t requests;
  } rows[] = {
      {"the keys refused at the first request",
       [](const std::string&) { return refused("SignatureDoesNotMatch"); }, false,
       "ListObjectsV2 files: SignatureDoesNotMatch: No. (HTTP 403)", 1},
      {"every name drawn is taken", nullptr, true, "could not allocate a unique download directory",
       8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bucket = memoryBucket();
    bucket.Fault = row.fault;
    if (row.everyNameTaken) bucket.Objects["door/webfiles/bob/" + kHex1 + "/x"] = {};
    auto dl = target()->prepare("bob", draws({kHex1}));
    ASSERT_FALSE(dl);
    EXPECT_EQ(dl.error().text(), row.error);
    EXPECT_EQ(bucket.Requests.size(), row.requests);
  }
  auto t = storeTarget({{"files", ""},
                        [] {
                          return std::expected<std::unique_ptr<store::Client>, Error>(
                              std::unexpected(Error::msg("no credentials")));
                        },
                        fileDigests::none,
                        {},
                        {}},
                       fs);
  EXPECT_EQ(t->prepare("bob", draws({kHex1})).error().text(), "no credentials");
}

// Each file that cannot be published is a problem of its own and the others
// go on; a failed upload leaves no object and no upload in progress.
TEST_F(StoreTarget, AFailedFileIsAProblemAndTheRestGoOn) {
  fs.addFile("/in/1.txt", "one");
  fs.addFile("/in/refused.txt", "two");
  fs.addSizedFile("/in/cut.bin", 20 << 20);
  fs.addSizedFile("/in/grew.bin", 10);
  fs.addFile("/in/5.txt", "five");
  bucket.Fault = [](const std::string& r) -> std::optional<store::HttpResponse> {
    if (r.starts_with("PUT") && r.find("refused.txt") != std::string::npos)
      return refused("AccessDenied");
    if (r.find("cut.bin?partNumber=2") != std::string::npos)
      return store::HttpResponse{500, {}, "<Error><Code>InternalError</Code></Error>"};
    return std::nullopt;
  };
  auto t = target();
  ASSERT_TRUE(t->prepare("bob", draws({kHex2})));
  auto src = sources({"/in/1.txt", "/in/refused.txt", "/in/missing.txt", "/in/cut.bin",
                      "/in/grew.bin", "/in/5.txt"});
  fs.resize("/in/grew.bin", (std::int64_t{5} << 30) + 1);
  copyResult r = t->putFiles(src);
  std::vector<std::string> names, errors;
  for (const CopiedFile& f : r.Copied) names.push_back(f.Name);
  for (const Error& e : r.Errors) errors.push_back(e.text());
  EXPECT_EQ(names, (std::vector<std::string>{"1.txt", "5.txt"}));
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0],
            "/in/refused.txt: PutObject \"" + kDir + "refused.txt\": AccessDenied: No. (HTTP 403)");
  EXPECT_TRUE(errors[1].starts_with("/in/missing.txt: ")) << errors[1];
  EXPECT_EQ(errors[2], "/in/cut.bin: UploadPart \"" + kDir +
                           "cut.bin\": part 2: InternalError (HTTP 500); the upload was aborted");
  EXPECT_EQ(errors[3], "/in/grew.bin: total file size 5.0 GB is more than 5 GB");
  EXPECT_EQ(bucket.Objects.size(), 2u);
  EXPECT_EQ(bucket.uploadsOpen(), 0u);
  for (const sourceFile& s : src) EXPECT_FALSE(s.File) << s.Path << " is still open";
}

// A name that is not UTF-8 (a Linux file name of another code page) would
// make a key no store signs as it was sent: it is published as UTF-8, '_'
// for each bad byte, and unique among the others, as in the archive.
TEST_F(StoreTarget, ANameThatIsNotUTF8IsPublishedAsUTF8) {
  fs.addFile("/in/caf\xe9.txt", "1");
  fs.addFile("/in/caf_.txt", "2");
  fs.addFile("/in/na\xefve\xff.txt", "3");
  auto t = target();
  ASSERT_TRUE(t->prepare("bob", draws({kHex2})));
  auto src = sources({"/in/caf\xe9.txt", "/in/caf_.txt", "/in/na\xefve\xff.txt"});
  copyResult r = t->putFiles(src);
  ASSERT_TRUE(r.Errors.empty()) << r.Errors[0].text();
  std::vector<std::string> names;
  for (const CopiedFile& f : r.Copied) names.push_back(f.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"caf_.txt", "caf__2.txt", "na_ve_.txt"}));
  EXPECT_EQ(bucket.Objects[kDir + "caf_.txt"].Body, "1");
  EXPECT_EQ(bucket.Objects[kDir + "caf__2.txt"].Body, "2");
  EXPECT_EQ(bucket.Objects[kDir + "na_ve_.txt"].Body, "3");
}

// The store's message (and its code) reaches the caller's screen as one
// line of it: a longer one is cut at a character's end, with "..." after it.
TEST_F(StoreTarget, TheStoresMessageIsCutToOneLineOfTheScreen) {
  std::string eAcute;
  for (int i = 0; i < 100; ++i) eAcute += "\xc3\xa9";
  std::string wide;
  for (int i = 0; i < 50; ++i) wide += "\xe4\xb8\xad";  // U+4E2D, two columns
  const struct {
    std::string message, shown;
    std::string code = "AccessDenied";
    std::string codeShown = "AccessDenied";
  } rows[] = {
      {"No.", "No."},
      {"No.", "No.", std::string(1 << 20, 'C'), std::string(73, 'C') + "..."},
      {std::string(76, 'x'), std::string(76, 'x')},
      {std::string(1 << 20, 'x'), std::string(73, 'x') + "..."},
      {eAcute, eAcute.substr(0, 2 * 73) + "..."},
      {wide, wide.substr(0, 3 * 36) + "..."},
      {"line one\r\nline two", "line one line two"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
    bucket = memoryBucket();
    bucket.Fault = [&](const std::string& r) -> std::optional<store::HttpResponse> {
      if (!r.starts_with("PUT")) return std::nullopt;
      return store::HttpResponse{
          403,
          {},
          "<Error><Code>" + row.code + "</Code><Message>" + row.message + "</Message></Error>"};
    };
    fs.addFile("/in/a.txt", "a");
    auto t = target();
    ASSERT_TRUE(t->prepare("bob", draws({kHex2})));
    auto src = sources({"/in/a.txt"});
    copyResult r = t->putFiles(src);
    ASSERT_EQ(r.Errors.size(), 1u);
    EXPECT_EQ(r.Errors[0].text(), "/in/a.txt: PutObject \"" + kDir + "a.txt\": " + row.codeShown +
                                      ": " + row.shown + " (HTTP 403)");
  }
}

// A pass of exactly 5 GiB is allowed, as on a disk: the file that brings
// the total to the limit is sent (its upload refused at once here, to spare
// the bytes).
TEST_F(StoreTarget, APassOfExactlyTheLimitIsSent) {
  fs.addFile("/in/1.txt", "one");
  fs.addSizedFile("/in/rest.bin", (std::int64_t{5} << 30) - 3);
  bucket.Fault = [](const std::string& r) -> std::optional<store::HttpResponse> {
    if (r.find("rest.bin?uploads") != std::string::npos) return refused("AccessDenied");
    return std::nullopt;
  };
  auto t = target();
  ASSERT_TRUE(t->prepare("bob", draws({kHex2})));
  auto src = sources({"/in/1.txt", "/in/rest.bin"});
  copyResult r = t->putFiles(src);
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_EQ(r.Errors[0].text(), "/in/rest.bin: CreateMultipartUpload \"" + kDir +
                                    "rest.bin\": AccessDenied: No. (HTTP 403)");
}

// After the first second, the line shows the file of how many and its
// percentage, as the parts of a big file are stored.
TEST_F(StoreTarget, ProgressShowsEachFileAndItsParts) {
  fs.addFile("/in/a.txt", "a");
  fs.addSizedFile("/in/big.bin", 20 << 20);
  clockAt = progressPacer::clock::time_point(400ms);
  auto t = target();
  ASSERT_TRUE(t->prepare("bob", draws({kHex2})));
  auto src = sources({"/in/a.txt", "/in/big.bin"});
  ASSERT_EQ(t->putFiles(src).Copied.size(), 2u);
  std::vector<std::string> shown;
  for (const std::string& l : lines)
    shown.push_back(std::regex_replace(l, std::regex("\r|\x1b\\[[0-9;]*[A-Za-z]"), ""));
  // The first reading of the clock falls in the first second.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "  Uploading 1 of 2: a.txt  100%", "  Uploading 2 of 2: big.bin  0%",
                       "  Uploading 2 of 2: big.bin  40%", "  Uploading 2 of 2: big.bin  80%",
                       "  Uploading 2 of 2: big.bin  100%"}));
}

}  // namespace
}  // namespace drovlin
