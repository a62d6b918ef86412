// The client's requests over a scripted transport: what it sends, how it
// retries, how it tells failures, and that a failed multipart upload is
// aborted. The real store is in the end-to-end suite.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client.h"
#include "digest.h"
#include "http.h"
#include "testdir.h"
#include "text.h"

namespace drovlin::store {
namespace {

// Most tests run a Client against an in-memory transport that logs each request and hands back a
// scripted answer, then compare the log, the recorded waits and the error text with what is
// expected. The fixtures own the configuration and the log, while clients and their transports
// only refer to the log, so a test that builds several clients clears it between rows. Sleeping
// goes through a hook, so retries cost no time. StoreClient addresses the bucket in the path of a
// local server, StoreUpload in the host name, with real files in a temporary directory. The
// remaining tests call the header, ETag and part-size functions directly.
struct sentRequest {
  std::string Method, Target, Body;
  fieldList Headers;
  // The name is matched exactly, case included, and the first match wins. An absent header and an
  // empty one both give "", so a check for "" cannot tell them apart.
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : Headers)
      if (n == name) return v;
    return "";
  }
};

// Holds no lock, so it fits only clients that send one request at a time; the test with parts in
// parallel brings a transport of its own.
class scriptedTransport : public transport {
 public:
  using answer = std::function<std::expected<HttpResponse, Error>(const sentRequest&)>;
  explicit scriptedTransport(std::vector<sentRequest>& log, answer a)
      : log_(log), a_(std::move(a)) {}
  // The request is logged before the answer is chosen, so a script that looks at log.size() sees 1
  // during the first request. The body is copied into the log and stays readable after the client
  // has refilled its buffer. The reference handed to the script is good only until the next
  // request, since a push may move the vector's elements.
  std::expected<HttpResponse, Error> roundTrip(const HttpRequest& r) override {
    log_.push_back({r.Method, r.Target, std::string(r.Body.begin(), r.Body.end()), r.Headers});
    return a_(log_.back());
  }

 private:
  // A reference, because the Client owns and destroys this transport while the test still reads
  // the log afterwards.
  std::vector<sentRequest>& log_;
  answer a_;
};

HttpResponse ok(std::string body = "", fieldList headers = {}) {
  return {200, std::move(headers), std::move(body)};
}

// The code and message go into the XML as they are, so they must not hold characters such as & or
// <. Some tests take only the Body and send it under a 200, to imitate an error reported after the
// status line.
HttpResponse storeError(int status, const std::string& code, const std::string& message) {
  return {status,
          {},
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" +
              message + "</Message></Error>"};
}

class StoreClient : public ::testing::Test {
 protected:
  StoreClient() {
    // The secret contains the word SECRET in capitals so that the retry test can search error
    // texts for it.
    config.Keys = {"AKIDTEST", "testSECRETkey", ""};
    config.Region = "us-east-1";
    config.Server = {false, "127.0.0.1", 9000, "", true};
  }
  // Each call gives a client with fresh state, but all of them append to the same log and waits. A
  // test that calls this more than once has to clear whichever of the two it counts.
  std::unique_ptr<Client> client(scriptedTransport::answer a) {
    ClientOptions o;
    // The wait is recorded and returns at once, so tests can check its length without spending it.
    // The hook captures the fixture, which outlives the clients made in a test body.
    o.Sleep = [this](std::chrono::milliseconds d) { waits.push_back(d); };
    return std::make_unique<Client>(config, "files", o,
                                    std::make_unique<scriptedTransport>(log, std::move(a)));
  }
  Config config;
  std::vector<sentRequest> log;
  std::vector<std::chrono::milliseconds> waits;
};

// The ETag a store gives an object joined from parts: the MD5 of the parts'
// MD5s, "-" and the number of parts. An ETag quoted or in capitals reads the
// same; one that is not 32 hex digits gives none.
// WinHTTP hands the answer's header block over whole; its fields are read
// from it as every other transport gives them.
TEST(HeaderFields, FromTheBlockWinHTTPGives) {
  const fieldList want = {
      {"ETag", "\"abc\""}, {"Content-Length", "0"}, {"x-amz-request-id", "A: B"}, {"Empty", ""}};
  // The status line and a line without a colon yield no field. Only the first colon separates, so
  // "x-amz-request-id: A: B" keeps the value "A: B". Blanks after the colon are dropped, quotes
  // stay, and a name with nothing behind it is kept with an empty value.
  EXPECT_EQ(headerFields("HTTP/1.1 200 OK\r\nETag: \"abc\"\r\nContent-Length:   0\r\n"
                         "no colon here\r\nx-amz-request-id: A: B\r\nEmpty:\r\n\r\n"),
            want);
  EXPECT_EQ(headerFields("HTTP/1.1 204 No Content\r\nETag: \"abc\""),
            (fieldList{{"ETag", "\"abc\""}}))
      << "a last line without its CR LF";
  EXPECT_TRUE(headerFields("HTTP/1.1 200 OK").empty());
  EXPECT_TRUE(headerFields("").empty());
}

TEST(MultipartETag, FromThePartsETags) {
  // The outer MD5 runs over the parts' raw digests, 16 bytes each and so 32 bytes here, not over
  // their hex text; "-2" is the count of parts.
  const std::string want = "96e024ba2074fe77e8e965ba43a704be-2";  // the parts "a" and "b"
  EXPECT_EQ(multipartETag({"0cc175b9c0f1b6a831c399e269772661", "92eb5ffee6ae2fec3ad71c777531578f"}),
            want);
  EXPECT_EQ(
      multipartETag({"\"0CC175B9C0F1B6A831C399E269772661\"", "92EB5FFEE6AE2FEC3AD71C777531578F"}),
      want);
  // The second ETag has 30 digits here, and in the next check it has 32 characters but ends in
  // "g". One unusable part gives "" for the whole, never an ETag made from the remaining parts.
  EXPECT_EQ(multipartETag({"0cc175b9c0f1b6a831c399e269772661", "92eb5ffee6ae2fec3ad71c77753157"}),
            "");
  EXPECT_EQ(multipartETag({"0cc175b9c0f1b6a831c399e269772661", "92eb5ffee6ae2fec3ad71c777531578g"}),
            "");
}

TEST_F(StoreClient, PutSendsTheBodyWithItsHashesSigned) {
  auto c = client([](const sentRequest&) { return ok(); });
  ASSERT_FALSE(c->putObject("a b/ü+.txt", std::string_view("hello"), "text/plain"));
  ASSERT_EQ(log.size(), 1u);
  const sentRequest& r = log[0];
  EXPECT_EQ(r.Method, "PUT");
  // The slash stays a separator while everything else outside the plain characters is escaped byte
  // by byte: the blank becomes %20, the two UTF-8 bytes of ü become %C3%BC, and the plus becomes
  // %2B.
  EXPECT_EQ(r.Target, "/files/a%20b/%C3%BC%2B.txt");
  EXPECT_EQ(r.Body, "hello");
  // The two digests are written differently: Content-MD5 is the base64 of the raw digest, the
  // SHA-256 is lower-case hex.
  EXPECT_EQ(r.header("Content-MD5"), "XUFAKrxLKna5cZ2REBfFkg==");
  EXPECT_EQ(r.header("X-Amz-Content-SHA256"),
            "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_EQ(r.header("Host"), "127.0.0.1:9000");
  // The signed names are in lower case and sorted. With content-md5 among them, the signature
  // covers the body's checksum as well as the address.
  EXPECT_NE(r.header("Authorization").find("SignedHeaders=content-md5;content-type;host;"),
            std::string::npos);
}

// Standard mode: passing faults are tried again (three attempts, waits
// drawn below 1 s, then 2 s, up to the cap of 20 s); other answers end at
// once, in one line. A store that asks to slow down (any 503, whatever its
// code, or SlowDown) gets eight attempts, the last waits up to the cap.
TEST_F(StoreClient, RetriesPassingFaultsOnly) {
  // One scripted answer per attempt, in order. In each row the number of attempts equals the
  // number of answers, so a client that gives up early shows in the log's size and one that goes
  // on too long runs off the list.
  struct row {
    const char* name;
    std::vector<std::expected<HttpResponse, Error>> answers;
    int attempts;
    const char* error;  // "" for success
  };
  const HttpResponse slowDown = storeError(503, "SlowDown", "Reduce your request rate.");
  // The SlowDown rows stand on either side of the limit: seven refusals still leave the eighth
  // attempt to succeed, eight use them all up. The long 403 message has a line break in it and
  // shows that error texts are cut with "..." and stay on one line.
  const std::vector<row> rows = {
      {"503 SlowDown twice, then through",
       {storeError(503, "SlowDown", "Reduce your request rate."),
        storeError(503, "SlowDown", "Reduce your request rate."), ok()},
       3,
       ""},
      {"a bare 503 of a proxy, then through", {HttpResponse{503, {}, ""}, ok()}, 2, ""},
      {"503 ServiceUnavailable, then through",
       {storeError(503, "ServiceUnavailable", "Please reduce your request rate."), ok()},
       2,
       ""},
      {"SlowDown seven times, then through",
       {slowDown, slowDown, slowDown, slowDown, slowDown, slowDown, slowDown, ok()},
       8,
       ""},
      {"SlowDown eight times: the last answer",
       {slowDown, slowDown, slowDown, slowDown, slowDown, slowDown, slowDown, slowDown},
       8,
       "PutObject \"k\": SlowDown: Reduce your request rate. (HTTP 503)"},
      {"a cut connection, then through",
       {std::unexpected(Error::sys(104, "send PUT: the connection was cut")), ok()},
       2,
       ""},
      {"a time-out, then through", {std::unexpected(Error::timeout()), ok()}, 2, ""},
      {"500 three times: the last answer",
       {storeError(500, "InternalError", "We encountered an internal error."),
        storeError(500, "InternalError", "We encountered an internal error."),
        storeError(500, "InternalError", "We encountered an internal error.")},
       3,
       "PutObject \"k\": InternalError: We encountered an internal error. (HTTP 500)"},
      {"a wrong secret: no second attempt",
       {storeError(403, "SignatureDoesNotMatch",
                   "The request signature we calculated does not match the signature you "
                   "provided.\n Check your key and signing method.")},
       1,
       "PutObject \"k\": SignatureDoesNotMatch: The request signature we calculated does not "
       "match the signature you prov... (HTTP 403)"},
      {"an untrusted certificate: no second attempt",
       {std::unexpected(Error::msg("TLS with h:443: the certificate is not trusted"))},
       1,
       "PutObject \"k\": TLS with h:443: the certificate is not trusted"},
      {"a missing bucket",
       {storeError(404, "NoSuchBucket", "The specified bucket does not exist")},
       1,
       "PutObject \"k\": NoSuchBucket: The specified bucket does not exist (HTTP 404)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    log.clear();
    waits.clear();
    std::size_t next = 0;
    // The bounds-checked at() makes an attempt beyond the script throw and fail the test, instead
    // of reading past the vector.
    auto c = client([&](const sentRequest&) { return r.answers.at(next++); });
    Error err = c->putObject("k", std::string_view("x"), "");
    EXPECT_EQ(err.text(), r.error);
    EXPECT_EQ(static_cast<int>(log.size()), r.attempts);
    // There is a wait between attempts but none after the last, hence one fewer than the attempts.
    // It is an ASSERT because the loop below relies on the count.
    ASSERT_EQ(static_cast<int>(waits.size()), r.attempts - 1);
    // The upper bound doubles from 1 s and stops at 20 s. For eight attempts the seven bounds are
    // 1000, 2000, 4000, 8000, 16000, 20000 and 20000 ms, as 32000 and 64000 are cut to the cap.
    // Only upper bounds are checked, since the waits are drawn at random.
    for (std::size_t i = 0; i < waits.size(); ++i)
      EXPECT_LT(waits[i], std::chrono::milliseconds(std::min(1000 << i, 20'000)));
    // No error text may carry the secret key, whichever way the request failed.
    EXPECT_EQ(err.text().find("SECRET"), std::string::npos);
    // Every attempt is signed afresh and carries the same body.
    for (const sentRequest& s : log) EXPECT_EQ(s.Body, "x");
  }
}

// A Retry-After in seconds is waited, up to the cap; one that is not a
// number of seconds leaves the wait drawn.
TEST_F(StoreClient, RetryAfterIsWaited) {
  const struct {
    const char* retryAfter;
    // The wait has to lie in the half-open range from least to below. A range of 1 ms pins it: "5"
    // must give exactly 5000 ms, and "60" exactly the cap of 20000 ms. The date has a least of
    // zero and a bound of 1 s, which is the range of an ordinary first wait.
    std::chrono::milliseconds least, below;
  } rows[] = {
      {"5", std::chrono::seconds(5), std::chrono::milliseconds(5001)},
      {"60", std::chrono::seconds(20), std::chrono::milliseconds(20'001)},
      {"Wed, 16 Dec 2026 12:00:00 GMT", {}, std::chrono::seconds(1)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.retryAfter);
    waits.clear();
    HttpResponse busy = storeError(503, "SlowDown", "Reduce your request rate.");
    busy.Headers.emplace_back("Retry-After", r.retryAfter);
    int n = 0;
    // Only the first request is refused, so exactly one wait is recorded for each row.
    auto c = client([&](const sentRequest&) { return n++ == 0 ? busy : ok(); });
    ASSERT_FALSE(c->putObject("k", std::string_view("x"), ""));
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_GE(waits[0], r.least);
    EXPECT_LT(waits[0], r.below);
  }
}

// The caller's time bounds the retries: a wait that would end past the
// deadline is not begun, and the last answer is the error.
TEST_F(StoreClient, NoWaitEndsPastTheDeadline) {
  // The store asks for 5 s. With 3 s left that wait would overrun, so one request is sent and
  // nothing is waited; with an hour left the wait is taken and a second request goes out.
  const struct {
    std::chrono::seconds deadlineIn;
    std::size_t sent, waited;
  } rows[] = {{std::chrono::seconds(3), 1, 0}, {std::chrono::hours(1), 2, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.deadlineIn.count());
    log.clear();
    waits.clear();
    HttpResponse busy = storeError(503, "SlowDown", "Reduce your request rate.");
    busy.Headers.emplace_back("Retry-After", "5");
    ClientOptions o;
    o.Sleep = [this](std::chrono::milliseconds d) { waits.push_back(d); };
    // The deadline is on the real steady clock while the sleep is only recorded. The decision
    // therefore has to come from the planned length of the wait, not from time that has passed.
    o.Time.Deadline = std::chrono::steady_clock::now() + r.deadlineIn;
    Client c(config, "files", o, std::make_unique<scriptedTransport>(log, [&](const sentRequest&) {
               return log.size() == 1 ? busy : ok();
             }));
    // An error is expected exactly in the row that did not wait: there the 503 is the last answer,
    // in the other row the second request succeeds.
    EXPECT_EQ(static_cast<bool>(c.putObject("k", std::string_view("x"), "")), r.waited == 0);
    EXPECT_EQ(log.size(), r.sent);
    EXPECT_EQ(waits.size(), r.waited);
  }
}

// A clock that is off: the request is signed again, once, with the time of
// the store's Date, and so are the requests after it.
TEST_F(StoreClient, ASkewedClockTakesTheStoresTime) {
  const auto skewed = [] {
    HttpResponse r = storeError(403, "RequestTimeTooSkewed",
                                "The difference between the request time and the current time "
                                "is too large.");
    // This Date is 20 minutes ahead of the fixed clock given to the client below, and is where the
    // corrected signing time comes from.
    r.Headers.emplace_back("Date", "Wed, 16 Dec 2026 12:20:00 GMT");
    return r;
  }();
  for (bool keepsRefusing : {false, true}) {
    SCOPED_TRACE(keepsRefusing ? "refused again" : "through");
    log.clear();
    ClientOptions o;
    // A clock that stands still makes the signing times exact: 12:00:00 before the correction, and
    // 12:00:00 plus the 20 minutes learned, so 12:20:00, after it.
    o.Now = [] {
      return std::chrono::sys_days(std::chrono::December / 16 / 2026) + std::chrono::hours(12);
    };
    o.Sleep = [](std::chrono::milliseconds) {};
    Client c(config, "files", o, std::make_unique<scriptedTransport>(log, [&](const sentRequest&) {
               return log.size() == 1 || keepsRefusing ? skewed : ok();
             }));
    Error err = c.putObject("k", std::string_view("x"), "");
    if (keepsRefusing) {
      EXPECT_EQ(err.text(),
                "PutObject \"k\": RequestTimeTooSkewed: The difference between the request time "
                "and the current time is too large. (HTTP 403)");
      // One correction per request: when the store refuses the corrected time too, its answer
      // becomes the error and no third request follows.
      EXPECT_EQ(log.size(), 2u);
      continue;
    }
    ASSERT_FALSE(err) << err.text();
    // A second call on the same client shows that the correction is kept there. It is sent once,
    // already with the store's time, which makes three requests in all.
    ASSERT_FALSE(c.putObject("k", std::string_view("x"), ""));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].header("X-Amz-Date"), "20261216T120000Z");
    EXPECT_EQ(log[1].header("X-Amz-Date"), "20261216T122000Z");
    EXPECT_EQ(log[2].header("X-Amz-Date"), "20261216T122000Z");
  }
}

TEST_F(StoreClient, HeadBucketTellsAMissingBucket) {
  auto c = client([](const sentRequest&) { return HttpResponse{404, {}, ""}; });
  // An answer to HEAD carries no body and so no error code from the store. The client derives
  // NoSuchBucket and its message from the 404 alone.
  EXPECT_EQ(c->headBucket().text(),
            "HeadBucket files: NoSuchBucket: the bucket does not exist (HTTP 404)");
  EXPECT_EQ(log.at(0).Method, "HEAD");
  EXPECT_EQ(log.at(0).Target, "/files");
}

// A part copied from an object in the bucket: the source and the range
// signed in headers, the ETag from the answer's body; an error in the body of
// a 200 is a failure, and a passing one is tried again.
TEST_F(StoreClient, UploadPartCopyNamesTheSourceAndRange) {
  const std::string copied =
      "<CopyPartResult><LastModified>2026-12-16T10:00:00.000Z</LastModified>"
      "<ETag>\"b54357faf0632cce46e942fa68356b38\"</ETag></CopyPartResult>";
  int calls = 0;
  auto c = client([&](const sentRequest&) {
    // The first answer has status 200 with an error document as its body, so a client that looked
    // only at the status would take it for a stored part. InternalError is a passing fault, which
    // is why the second call gets the real result.
    return ++calls == 1 ? ok(storeError(200, "InternalError", "Try again.").Body) : ok(copied);
  });
  // The last two arguments are the first and last byte, both included: 5 and 1023 become
  // "bytes=5-1023", a stretch of 1019 bytes. The ETag comes back with its quotes, as it stood in
  // the answer.
  auto etag = c->uploadPartCopy("webfiles/u/all.zip", "id 1", 2, "webfiles/u/a b+ü.bin", 5, 1023);
  ASSERT_TRUE(etag) << etag.error().text();
  EXPECT_EQ(*etag, "\"b54357faf0632cce46e942fa68356b38\"");
  ASSERT_EQ(log.size(), 2u);
  // The second request, the retry, is the one examined, so the headers are checked on an attempt
  // that was signed again.
  const sentRequest& r = log[1];
  EXPECT_EQ(r.Method, "PUT");
  EXPECT_EQ(r.Target, "/files/webfiles/u/all.zip?partNumber=2&uploadId=id%201");
  EXPECT_EQ(r.Body, "");
  // The source is the bucket and the key without a leading slash. The key is escaped like a
  // request path, with its slashes kept.
  EXPECT_EQ(r.header("x-amz-copy-source"), "files/webfiles/u/a%20b%2B%C3%BC.bin");
  EXPECT_EQ(r.header("x-amz-copy-source-range"), "bytes=5-1023");
  EXPECT_NE(r.header("Authorization").find("x-amz-copy-source;x-amz-copy-source-range"),
            std::string::npos);

  log.clear();
  auto refused = client([](const sentRequest&) {
                   return ok(storeError(200, "InvalidRange", "The range is not there.").Body);
                 })->uploadPartCopy("k", "id", 1, "src", 0, 9);
  // InvalidRange is no passing fault, so the call fails at once. The text still says HTTP 200,
  // because that was the status the error arrived under.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "UploadPartCopy \"k\": part 1: InvalidRange: The range is not there. (HTTP 200)");
}

class StoreUpload : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // The base class has to be set up first: the tests of this fixture write their files through
    // it.
    TempDirTest::SetUp();
    config.Keys = {"AKIDTEST", "testSECRETkey", ""};
    config.Region = "us-east-1";
    // Here the bucket moves into the host name: requests go to files.s3.us-east-1.amazonaws.com
    // and their targets start with the key, not with /files.
    config.Server = {true, "s3.us-east-1.amazonaws.com", 443, "", false};
  }
  // What an upload of file (size bytes) as big.bin told, and what its watch saw.
  struct watchedUpload {
    Error err;
    std::string read;
    // Running totals in bytes, one entry per report, not the sizes of single parts.
    std::vector<std::int64_t> stored;
  };
  // Opens the file through the program's own file layer and returns a failed open as the upload's
  // error. The size is the caller's word and is not taken from the file, so it has to match what
  // was written.
  watchedUpload upload(Client& c, const std::string& file, std::size_t size) {
    watchedUpload w;
    auto in = systemFileSystem().openRead(file);
    if (!in) return {in.error(), "", {}};
    // Both hooks write into w by reference, so w and the watch have to live until uploadFile
    // returns. The bytes are appended at once, as the span refers to the client's buffer.
    const uploadWatch watch{[&](std::span<const char> b) { w.read.append(b.begin(), b.end()); },
                            [&](std::int64_t n) { w.stored.push_back(n); }};
    w.err = c.uploadFile("big.bin", **in, static_cast<std::int64_t>(size), "", &watch);
    return w;
  }
  Config config;
  std::vector<sentRequest> log;
};

// A file of 2 parts and a bit: parts of 8 MiB from one buffer, each part
// retried alone; one that keeps failing aborts the upload. The watch sees
// every byte read once, in order, and what is stored after each part.
TEST_F(StoreUpload, MultipartRetriesAPartAloneAndAbortsOnFailure) {
  const std::int64_t part = 8 << 20;
  // Three parts: 8 MiB, 8 MiB and 5 bytes.
  std::string data(static_cast<std::size_t>(2 * part + 5), '\0');
  // The pattern repeats every 251 bytes, which does not divide the part size, so each part starts
  // at another point of it: part 1 begins with 0, part 2 with 61. A part sent twice or in the
  // wrong place therefore changes the bytes compared.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  const std::string file = writeFile("big.bin", data);

  for (bool partKeepsFailing : {false, true}) {
    SCOPED_TRACE(partKeepsFailing ? "part 2 keeps failing" : "part 2 fails once");
    log.clear();
    int part2 = 0;
    ClientOptions o;
    o.Sleep = [](std::chrono::milliseconds) {};
    Client c(config, "files", o,
             std::make_unique<scriptedTransport>(
                 log, [&](const sentRequest& r) -> std::expected<HttpResponse, Error> {
                   // The order of these branches matters: the start of the upload is told by its
                   // query, then the scripted failure of part 2 comes before the general answer to
                   // a PUT. What is left, the completing POST and the DELETE, gets the last
                   // answer. The upload id holds "/" and "+" to show that it is escaped in later
                   // targets.
                   if (r.Target.ends_with("?uploads="))
                     return ok(
                         "<InitiateMultipartUploadResult><Bucket>files</Bucket><Key>big.bin</Key>"
                         "<UploadId>up/1+</UploadId></InitiateMultipartUploadResult>");
                   if (r.Target.find("partNumber=2") != std::string::npos &&
                       (partKeepsFailing || part2++ == 0))
                     return std::unexpected(Error::sys(104, "the connection was cut"));
                   // The ETag takes the single character after "partNumber=" (11 characters long),
                   // so the script can only tell parts 1 to 9 apart.
                   if (r.Method == "PUT")
                     return ok("", {{"ETag",
                                     "\"e" + r.Target.substr(r.Target.find("partNumber=") + 11, 1) +
                                         "\""}});
                   return ok("<CompleteMultipartUploadResult/>");
                 }));
    auto [err, read, stored] = upload(c, file, data.size());
    std::vector<std::string> seen;
    std::string sent;
    for (const sentRequest& r : log) {
      seen.push_back(r.Method + " " + r.Target);
      // Part 2 is left out because it is sent more than once; what remains is parts 1 and 3
      // joined.
      if (r.Method == "PUT" && r.Target.find("partNumber=2") == std::string::npos) sent += r.Body;
    }
    const std::string base = "/big.bin?";
    if (!partKeepsFailing) {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(seen, (std::vector<std::string>{"POST " + base + "uploads=",
                                                "PUT " + base + "partNumber=1&uploadId=up%2F1%2B",
                                                "PUT " + base + "partNumber=2&uploadId=up%2F1%2B",
                                                "PUT " + base + "partNumber=2&uploadId=up%2F1%2B",
                                                "PUT " + base + "partNumber=3&uploadId=up%2F1%2B",
                                                "POST " + base + "uploadId=up%2F1%2B"}));
      // Entry 3 is the second attempt at part 2, after the POST, part 1 and the failed attempt. It
      // must carry the full second 8 MiB again, although the file was read only once.
      EXPECT_EQ(log[3].Body,
                data.substr(static_cast<std::size_t>(part), static_cast<std::size_t>(part)));
      // The ETags go back with their quotes, escaped as &quot; inside the XML, and the parts are
      // listed in ascending order.
      EXPECT_EQ(log.back().Body,
                "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>&quot;e1&quot;</"
                "ETag></Part>"
                "<Part><PartNumber>2</PartNumber><ETag>&quot;e2&quot;</ETag></Part>"
                "<Part><PartNumber>3</PartNumber><ETag>&quot;e3&quot;</ETag></Part></"
                "CompleteMultipartUpload>");
      EXPECT_EQ(sent, data.substr(0, static_cast<std::size_t>(part)) +
                          data.substr(static_cast<std::size_t>(2 * part)));
      EXPECT_TRUE(read == data);
      EXPECT_EQ(stored, (std::vector<std::int64_t>{part, 2 * part,
                                                   static_cast<std::int64_t>(data.size())}));
    } else {
      EXPECT_EQ(err.text(),
                "UploadPart \"big.bin\": part 2: the connection was cut; the upload was aborted");
      // Six requests: the POST, part 1, three attempts at part 2 and the DELETE. Part 3 is never
      // sent.
      ASSERT_EQ(seen.size(), 6u);
      EXPECT_EQ(seen.back(), "DELETE " + base + "uploadId=up%2F1%2B");
      // Part 2 was read before it failed, and its retries did not read it again, so the watch has
      // two parts. Only part 1 counts as stored.
      EXPECT_TRUE(read == data.substr(0, static_cast<std::size_t>(2 * part)));
      EXPECT_EQ(stored, std::vector<std::int64_t>{part});
    }
    EXPECT_EQ(log.at(0).header("Host"), "files.s3.us-east-1.amazonaws.com");
  }
}

// A file of one part's size at most goes in one PutObject; one byte more
// makes a multipart upload.
TEST_F(StoreUpload, OnePartSizeIsOnePut) {
  const std::size_t part = 8 << 20;
  const struct {
    std::size_t size;
    std::vector<std::string> sent;
  } rows[] = {
      {part, {"PUT"}},
      {part + 1, {"POST", "PUT", "PUT", "POST"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.size);
    log.clear();
    const std::string file = writeFile("big.bin", std::string(r.size, 'x'));
    Client c(config, "files", {},
             std::make_unique<scriptedTransport>(log, [](const sentRequest& q) {
               if (q.Target.ends_with("?uploads="))
                 return ok(
                     "<InitiateMultipartUploadResult><UploadId>u</UploadId>"
                     "</InitiateMultipartUploadResult>");
               if (q.Method == "POST") return ok("<CompleteMultipartUploadResult/>");
               return ok("", {{"ETag", "\"e\""}});
             }));
    auto [err, read, stored] = upload(c, file, r.size);
    ASSERT_FALSE(err) << err.text();
    std::vector<std::string> sent;
    for (const sentRequest& q : log) sent.push_back(q.Method);
    EXPECT_EQ(sent, r.sent);
  }
}

// The parts of a file go up to PartsAtOnce at a time, each over a connection
// of its own, yet are read in order, stored as numbered, listed in order when
// joined, and the progress tells only what is stored in a row from the start.
// A part that fails stops the upload: what is on its way lands, then the
// upload is aborted.
TEST_F(StoreUpload, PartsGoAtOnceOverConnectionsOfTheirOwn) {
  const std::int64_t part = 8 << 20;
  std::string data(static_cast<std::size_t>(4 * part + 5), '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 11 % 239);
  const std::string file = writeFile("big.bin", data);

  // Every connection answers here: the first parts wait (at most 10 s) until
  // three are on their way together.
  struct storeSide {
    // Guards all the fields below, since several connections work on this object from different
    // threads.
    std::mutex m;
    std::condition_variable cv;
    // onItsWay counts the parts being sent now and most is its peak. The count of connections
    // starts at 1 for the transport that the client is given at the start.
    int onItsWay = 0, most = 0, connections = 1;
    // Keyed by part number, so walking the map joins the parts in file order whatever order they
    // arrived in.
    std::map<int, std::string> parts;
    std::vector<std::string> others;  // the requests that are not parts, in order
    // Stays true once three parts have met, so later parts, which may never be three at a time
    // again, pass without waiting.
    bool together = false;
    int failing = 0;
  };
  class sideTransport : public transport {
   public:
    explicit sideTransport(storeSide& s) : s_(s) {}
    std::expected<HttpResponse, Error> roundTrip(const HttpRequest& r) override {
      // The lock is held for the whole call except inside wait_for, which releases it. That is the
      // one place where requests can overlap.
      std::unique_lock lock(s_.m);
      const std::size_t at = r.Target.find("partNumber=");
      if (at == std::string::npos) {
        s_.others.push_back(r.Method + " " + std::string(r.Body.begin(), r.Body.end()));
        return ok(r.Target.ends_with("?uploads=")
                      ? "<InitiateMultipartUploadResult><UploadId>u</UploadId>"
                        "</InitiateMultipartUploadResult>"
                      : "<CompleteMultipartUploadResult/>");
      }
      const int n = r.Target[at + 11] - '0';
      s_.most = std::max(s_.most, ++s_.onItsWay);
      // Waking the others before together is set does no harm: they need the mutex to look at it,
      // and this thread keeps it until its own wait, when the flag is already up.
      s_.cv.notify_all();
      if (s_.onItsWay == 3) s_.together = true;
      // The limit of 10 s keeps a client that sends fewer than three parts at once from hanging
      // here; it then fails the check of the peak instead.
      s_.cv.wait_for(lock, std::chrono::seconds(10), [&] { return s_.together; });
      --s_.onItsWay;
      // The failure comes after the meeting point, so other parts are on their way when it
      // happens. A failed part is not put into the map.
      if (n == s_.failing) return std::unexpected(Error::sys(104, "the connection was cut"));
      s_.parts[n] = std::string(r.Body.begin(), r.Body.end());
      return ok("", {{"ETag", "\"e" + std::to_string(n) + "\""}});
    }

   private:
    storeSide& s_;
  };

  for (int failing : {0, 2}) {
    SCOPED_TRACE(failing ? "part 2 fails" : "every part stored");
    // Declared before the client, so it outlives the client and every connection that refers to
    // it.
    storeSide side;
    side.failing = failing;
    ClientOptions o;
    o.Sleep = [](std::chrono::milliseconds) {};
    o.PartsAtOnce = 3;
    Client c(config, "files", o, std::make_unique<sideTransport>(side),
             [&side]() -> std::expected<std::unique_ptr<transport>, Error> {
               std::lock_guard lock(side.m);
               ++side.connections;
               return std::make_unique<sideTransport>(side);
             });
    auto [err, read, stored] = upload(c, file, data.size());
    EXPECT_EQ(side.most, 3);
    // The first connection and two more opened through the factory, one for each part that may be
    // on its way.
    EXPECT_EQ(side.connections, 3);
    if (!failing) {
      ASSERT_FALSE(err) << err.text();
      std::string joined;
      for (const auto& [n, body] : side.parts) joined += body;
      EXPECT_TRUE(joined == data);
      EXPECT_TRUE(read == data);
      EXPECT_EQ(stored, (std::vector<std::int64_t>{part, 2 * part, 3 * part, 4 * part,
                                                   static_cast<std::int64_t>(data.size())}));
      std::string list;
      for (int n = 1; n <= 5; ++n)
        list += "<Part><PartNumber>" + std::to_string(n) + "</PartNumber><ETag>&quot;e" +
                std::to_string(n) + "&quot;</ETag></Part>";
      EXPECT_EQ(side.others,
                (std::vector<std::string>{"POST ", "POST <CompleteMultipartUpload>" + list +
                                                       "</CompleteMultipartUpload>"}));
      // The start, five parts and the completion, with no attempt repeated.
      EXPECT_EQ(c.requestsSent(), 7);
    } else {
      EXPECT_EQ(err.text(),
                "UploadPart \"big.bin\": part 2: the connection was cut; the upload was aborted");
      // The upload is started and aborted but never completed: joining the parts that did arrive
      // would give a file with a gap.
      EXPECT_EQ(side.others, (std::vector<std::string>{"POST ", "DELETE "}));
      // Part 3 may well be stored by then, but it does not follow part 1 without a gap, so the
      // progress stays at one part.
      EXPECT_EQ(stored, std::vector<std::int64_t>{part});
      EXPECT_FALSE(side.parts.contains(5));  // nothing set off once the failure is known
    }
  }
}

// A CompleteMultipartUpload whose answer is lost, or whose 200 holds no
// result, may have joined the parts: the object is looked up, and only one
// with the size and ETag of what was sent counts as uploaded; anything else
// is a failure, and the upload is aborted.
TEST_F(StoreUpload, ALostCompleteIsCheckedAgainstTheObject) {
  const std::int64_t part = 8 << 20;
  std::string data(static_cast<std::size_t>(2 * part + 5), '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 % 241);
  const std::string file = writeFile("big.bin", data);
  auto md5 = [](std::string_view s) { return digestMD5(s).value(); };
  std::string partMD5s;
  // Collects the raw 16-byte digest of each part, 48 bytes for the three. For the last part substr
  // stops at the end of the data and gives the 5 bytes left.
  for (std::int64_t at = 0; at < static_cast<std::int64_t>(data.size()); at += part) {
    const auto m = md5(std::string_view(data).substr(static_cast<std::size_t>(at),
                                                     static_cast<std::size_t>(part)));
    partMD5s.append(reinterpret_cast<const char*>(m.data()), m.size());
  }
  const std::string size = std::to_string(data.size());
  const std::string joined = hexDigits(md5(partMD5s)) + "-3";
  // The plain MD5 of the whole content, the other form of ETag that the lookup accepts.
  const std::string whole = hexDigits(md5(data));

  // How the store answers CompleteMultipartUpload.
  enum class completed { lost, refused, empty, cut };
  const std::string lostError =
      "CompleteMultipartUpload \"big.bin\": receive POST: i/o timeout; the upload was aborted";
  const std::string noResult =
      "CompleteMultipartUpload \"big.bin\": the answer holds no CompleteMultipartUploadResult "
      "(HTTP 200); the upload was aborted";
  struct row {
    const char* name;
    completed answer;
    std::optional<fieldList> head;   // nullopt: no such key
    std::vector<std::string> after;  // the requests that follow the parts
    std::string error;               // "" when uploaded
  };
  const fieldList joinedHead = {{"Content-Length", size}, {"ETag", "\"" + joined + "\""}};
  // A lost answer is a passing fault, so the completion is sent three times before the HEAD. An
  // answer of 200 without a result is not repeated, which is why the rows for it have one POST.
  const std::vector<std::string> lostThenHead = {"POST", "POST", "POST", "HEAD"};
  const std::vector<std::string> lostThenAbort = {"POST", "POST", "POST", "HEAD", "DELETE"};
  // The row with another ETag drops the first digit of the content's MD5 and appends "0-3". That
  // is still 32 hex digits with the right number of parts, so only a comparison of the value can
  // reject it.
  const row rows[] = {
      {"the object with the ETag of its parts", completed::lost, joinedHead, lostThenHead, ""},
      {"the object with the MD5 of its content", completed::lost,
       fieldList{{"Content-Length", size}, {"ETag", "\"" + whole + "\""}}, lostThenHead, ""},
      {"no object", completed::lost, std::nullopt, lostThenAbort, lostError},
      {"an object of another size", completed::lost,
       fieldList{{"Content-Length", "5"}, {"ETag", "\"" + joined + "\""}}, lostThenAbort,
       lostError},
      {"an object with another ETag", completed::lost,
       fieldList{{"Content-Length", size}, {"ETag", "\"" + whole.substr(1) + "0-3\""}},
       lostThenAbort, lostError},
      {"a refusal is not looked up",
       completed::refused,
       joinedHead,
       {"POST", "DELETE"},
       "CompleteMultipartUpload \"big.bin\": InvalidPart: One or more parts were not found. "
       "(HTTP 400); the upload was aborted"},
      // A 200 without the result has not told that the parts were joined.
      {"an empty 200, the object there", completed::empty, joinedHead, {"POST", "HEAD"}, ""},
      {"an empty 200, no object",
       completed::empty,
       std::nullopt,
       {"POST", "HEAD", "DELETE"},
       noResult},
      {"a 200 cut short, no object",
       completed::cut,
       std::nullopt,
       {"POST", "HEAD", "DELETE"},
       noResult},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    log.clear();
    ClientOptions o;
    o.Sleep = [](std::chrono::milliseconds) {};
    Client c(config, "files", o,
             std::make_unique<scriptedTransport>(
                 log, [&](const sentRequest& q) -> std::expected<HttpResponse, Error> {
                   if (q.Target.ends_with("?uploads="))
                     return ok(
                         "<InitiateMultipartUploadResult><UploadId>u1</UploadId>"
                         "</InitiateMultipartUploadResult>");
                   // Each part's ETag is the true MD5 of its body, so that the ETag the client
                   // works out from the parts equals the one in joinedHead.
                   if (q.Method == "PUT")
                     return ok("", {{"ETag", "\"" + hexDigits(md5(q.Body)) + "\""}});
                   if (q.Method == "POST") {
                     // The POST that starts the upload was answered above, so a POST that gets
                     // here is the completion.
                     switch (r.answer) {
                       case completed::lost:
                         return std::unexpected(Error::timeout("receive POST: i/o timeout"));
                       case completed::refused:
                         return storeError(400, "InvalidPart", "One or more parts were not found.");
                       case completed::empty:
                         return ok();
                       case completed::cut:
                         return ok("<?xml version=\"1.0\"?><CompleteMultipartUploadResult><Loca");
                     }
                   }
                   if (q.Method == "HEAD" && !r.head) return HttpResponse{404, {}, ""};
                   if (q.Method == "HEAD") return HttpResponse{200, *r.head, ""};
                   return HttpResponse{204, {}, ""};
                 }));
    auto in = systemFileSystem().openRead(file);
    ASSERT_TRUE(in.has_value());
    Error err = c.uploadFile("big.bin", **in, static_cast<std::int64_t>(data.size()), "");
    std::vector<std::string> after;
    // The first four requests are the same in every row, the start and three parts, and are left
    // out.
    for (std::size_t i = 4; i < log.size(); ++i) after.push_back(log[i].Method);
    EXPECT_EQ(err.text(), r.error);
    EXPECT_EQ(after, r.after);
  }
}

TEST_F(StoreClient, ListsEveryPageAndDeletesInBatches) {
  auto c = client([&](const sentRequest& r) -> std::expected<HttpResponse, Error> {
    // The scripted store pages by the token: a GET without one gets the first page and the token,
    // a GET with one gets the last page. Anything else is a delete, and only the batch that
    // contains k1500 reports an error.
    if (r.Method == "GET" && r.Target.find("continuation-token") == std::string::npos)
      return ok(
          "<ListBucketResult><Contents><Key>d/a</Key><Size>3</Size></Contents>"
          "<CommonPrefixes><Prefix>d/sub/</Prefix></CommonPrefixes>"
          "<IsTruncated>true</IsTruncated><NextContinuationToken>t/1+</NextContinuationToken>"
          "</ListBucketResult>");
    if (r.Method == "GET")
      return ok(
          "<ListBucketResult><Contents><Key>d/b &amp; c</Key><Size>4</Size></Contents>"
          "<IsTruncated>false</IsTruncated></ListBucketResult>");
    if (r.Body.find("<Key>k1500</Key>") != std::string::npos)
      return ok(
          "<DeleteResult><Error><Key>k1500</Key><Code>AccessDenied</Code>"
          "<Message>Access Denied</Message></Error></DeleteResult>");
    return ok("<DeleteResult/>");
  });
  std::vector<std::string> prefixes;
  auto objects = c->listObjects("d/", "/", &prefixes);
  ASSERT_TRUE(objects.has_value()) << objects.error().text();
  ASSERT_EQ(objects->size(), 2u);
  // The entity in the second page's key has to be decoded, or a later request for that key would
  // name another object.
  EXPECT_EQ((*objects)[1].Key, "d/b & c");
  EXPECT_EQ(prefixes, std::vector<std::string>{"d/sub/"});
  // The query names are in sorted order and their values are escaped, the slashes of the prefix
  // and the token included.
  EXPECT_EQ(log.at(1).Target,
            "/files?continuation-token=t%2F1%2B&delimiter=%2F&list-type=2&prefix=d%2F");

  log.clear();
  std::vector<std::string> keys;
  // At 1000 keys per request this makes three batches: k0 to k999, k1000 to k1999, and k2000
  // alone.
  for (int i = 0; i < 2001; ++i) keys.push_back("k" + std::to_string(i));
  EXPECT_EQ(c->deleteObjects(keys).text(),
            "DeleteObjects files: \"k1500\": AccessDenied: Access Denied");
  // The refused key is in the second batch, yet the third is sent as well: one key that cannot be
  // deleted does not keep the others from being tried.
  ASSERT_EQ(log.size(), 3u);
  for (const sentRequest& r : log) {
    EXPECT_EQ(r.Target, "/files?delete=");
    EXPECT_FALSE(r.header("Content-MD5").empty());
  }
  EXPECT_NE(log[2].Body.find("<Object><Key>k2000</Key></Object></Delete>"), std::string::npos);
  EXPECT_EQ(log[2].Body.find("k1999"), std::string::npos);
}

// A listing goes on while the store gives a token (or markers) it has not
// given before, up to 10,000 pages: a store that gives one again, or pages
// without end, or a truncated page with nothing to go on from, ends it with
// an error naming the operation. The uploads' listing carries both markers on.
TEST_F(StoreClient, AListingEndsWhereTheStoreWouldLoop) {
  // An empty token leaves the element out altogether, whereas the uploads' pages below always have
  // both marker elements, if need be empty.
  const auto objects = [](int n, bool truncated, std::string token) {
    return "<ListBucketResult><Contents><Key>k" + std::to_string(n) +
           "</Key><Size>1</Size></Contents><IsTruncated>" + (truncated ? "true" : "false") +
           "</IsTruncated>" +
           (token.empty() ? "" : "<NextContinuationToken>" + token + "</NextContinuationToken>") +
           "</ListBucketResult>";
  };
  const auto uploads = [](int n, bool truncated, std::string key, std::string id) {
    return "<ListMultipartUploadsResult><Upload><Key>k" + std::to_string(n) +
           "</Key><UploadId>u</UploadId></Upload><IsTruncated>" + (truncated ? "true" : "false") +
           "</IsTruncated><NextKeyMarker>" + key + "</NextKeyMarker><NextUploadIdMarker>" + id +
           "</NextUploadIdMarker></ListMultipartUploadsResult>";
  };
  struct row {
    const char* name;
    bool uploadsListed;                    // else the objects
    std::function<std::string(int)> page;  // the answer to request n (from 0)
    std::size_t requests;
    const char* error;  // "" for a listing of requests keys
  };
  // With A, B, A the third answer is the first to repeat a token, so the listing ends after three
  // requests. For uploads the key and id markers count as a pair: the same key "k" with a new id
  // is still progress. The row with three pages of uploads has to stay last, because the checks
  // after the loop read the log it leaves.
  const std::vector<row> rows = {
      {"tokens A, B, A", false, [&](int n) { return objects(n, true, n % 2 ? "B" : "A"); }, 3,
       "ListObjectsV2 files: the store gave a continuation token it had given before"},
      {"a fresh token per page", false,
       [&](int n) { return objects(n, true, "t" + std::to_string(n)); }, 10'000,
       "ListObjectsV2 files: the listing goes on past 10000 pages"},
      {"a truncated page without a token", false, [&](int n) { return objects(n, true, ""); }, 1,
       "ListObjectsV2 files: ListBucketResult: truncated without a continuation token"},
      {"three pages", false,
       [&](int n) { return objects(n, n < 2, n < 2 ? "t/" + std::to_string(n) : ""); }, 3, ""},
      {"markers A, B, A", true, [&](int n) { return uploads(n, true, n % 2 ? "B" : "A", "1"); }, 3,
       "ListMultipartUploads files: the store gave markers it had given before"},
      {"a truncated page without a key marker", true,
       [&](int n) { return uploads(n, true, "", "7"); }, 1,
       "ListMultipartUploads files: a truncated page without a NextKeyMarker"},
      {"fresh markers per page", true,
       [&](int n) { return uploads(n, true, "k", std::to_string(n)); }, 10'000,
       "ListMultipartUploads files: the listing goes on past 10000 pages"},
      {"three pages of uploads", true,
       [&](int n) { return uploads(n, n < 2, "k" + std::to_string(n), "u+" + std::to_string(n)); },
       3, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    log.clear();
    // A listing that would never end ends here, for the test to tell.
    auto c = client([&](const sentRequest&) -> std::expected<HttpResponse, Error> {
      if (log.size() > 20'000) return std::unexpected(Error::msg("the test stopped the listing"));
      // The request being answered is already in the log, so its number counted from 0 is the size
      // less one.
      return ok(r.page(static_cast<int>(log.size()) - 1));
    });
    const auto told = [](const auto& listing) {
      return listing ? std::to_string(listing->size()) + " listed" : listing.error().text();
    };
    const std::string got =
        r.uploadsListed ? told(c->listMultipartUploads("d/")) : told(c->listObjects("d/"));
    // Every page holds one entry, so a listing that succeeds gives as many entries as it took
    // requests.
    EXPECT_EQ(got, *r.error ? r.error : std::to_string(r.requests) + " listed");
    EXPECT_EQ(log.size(), r.requests);
  }
  // Where a page of uploads left off, both markers.
  EXPECT_EQ(log.at(1).Target, "/files?key-marker=k0&prefix=d%2F&upload-id-marker=u%2B0&uploads=");
  EXPECT_EQ(log.at(2).Target, "/files?key-marker=k1&prefix=d%2F&upload-id-marker=u%2B1&uploads=");
}

TEST(StorePartSize, FiveGBFitsInTenThousandParts) {
  const std::int64_t MiB = 1 << 20;
  for (std::int64_t size :
       {std::int64_t{1}, 8 * MiB, 5 * (std::int64_t{1} << 30), 5 * (std::int64_t{1} << 40)}) {
    SCOPED_TRACE(size);
    const std::int64_t part = partSize(size);
    // The division rounds up, so that a shorter last part counts. At 5 GiB parts of 8 MiB give 640
    // parts; at 5 TiB they would give 655,360, so the part size has to grow to at least 525 MiB to
    // stay within 10,000.
    EXPECT_LE((size + part - 1) / part, 10'000);
    EXPECT_EQ(part % MiB, 0);
    EXPECT_GE(part, 8 * MiB);
  }
  // The part size grows only when the number of parts demands it: 5 GiB still gets the smallest
  // size.
  EXPECT_EQ(partSize(5 * (std::int64_t{1} << 30)), 8 * MiB);
}

}  // namespace
}  // namespace drovlin::store
