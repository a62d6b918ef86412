/*
 * Sends signed S3 requests for one bucket and turns the answers into values or one-line errors.
 * The operations fill in a call and hand it to send, which hashes the body, has attempt sign and
 * send it, and retries what may pass; failure words a refusal by the store. uploadFile sends a
 * small file with one PUT and a larger one in parts, which sendParts spreads over the clients from
 * lanes before the upload is completed or aborted. A clock offset learnt from an answer corrects
 * later signatures and is copied to those clients.
 */
#include "client.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <future>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "digest.h"
#include "text.h"
#include "unicode.h"

namespace drovlin::store {

namespace {

constexpr std::int64_t MiB = 1 << 20;
constexpr std::int64_t minPart = 8 * MiB;
constexpr std::int64_t maxParts = 10'000;
// A listing of 10 million keys: past that, the store is taken to loop.
constexpr int maxPages = 10'000;

// Each three bytes become four characters, and missing bytes at the end count as zero and show as
// "=". The two bytes "Ma" make n = 0x4D6100, which gives the indexes 19, 22 and 4 and so "TWE=".
std::string base64(std::span<const std::uint8_t> in) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{in[i]} << 16) |
                            (i + 1 < in.size() ? std::uint32_t{in[i + 1]} << 8 : 0) |
                            (i + 2 < in.size() ? std::uint32_t{in[i + 2]} : 0);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += i + 1 < in.size() ? table[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? table[n & 63] : '=';
  }
  return out;
}

// Text from the store or a key made fit for one line: control characters as
// blanks, runs of blanks as one.
std::string oneLine(std::string_view s) {
  std::string out;
  for (char c : s) {
    const bool blank = static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == 0x7f;
    if (blank) {
      // A blank is added just after a character that is not one, so leading blanks vanish and
      // "a\r\n b" becomes "a b". Bytes from 0x80 up pass through, which keeps UTF-8 text whole.
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The store's own message as one line of the caller's 80-column screen
// (indented by up to 4): oneLine, and a longer one cut after 73 columns with
// "..." at its end.
std::string storeMessage(std::string_view s) {
  // 76 columns and the indent of 4 fill the 80. A line of 76 letters comes back whole; one of 77
  // keeps its first 73 letters and gets the dots, 76 columns again. The cut falls between
  // characters, so a multi-byte one is not split.
  constexpr int kColumns = 76;
  std::string line = oneLine(s);
  int columns = 0;
  std::size_t kept = 0;  // the bytes that leave room for "..."
  for (const unicode::character c : unicode::characters(line)) {
    columns += c.invalid() ? 1 : unicode::columnWidth(c.Value);
    if (columns > kColumns) return line.substr(0, kept) + "...";
    if (columns <= kColumns - 3)
      kept = static_cast<std::size_t>(c.Bytes.data() - line.data()) + c.Bytes.size();
  }
  return line;
}

// The code counts as well as the status, because S3 sends RequestTimeout with a 400, and because
// an error can stand in the body of a 200 answer.
bool retryableStatus(int status, const std::string& code) {
  return status == 500 || status == 502 || status == 503 || status == 504 || status == 429 ||
         code == "RequestTimeout" || code == "SlowDown" || code == "InternalError";
}

// An answer that asks to slow down: every 503 (a proxy's has no code),
// 429, SlowDown.
bool throttled(int status, const std::string& code) {
  return status == 503 || status == 429 || code == "SlowDown";
}

// A time in the form of HTTP's Date header, "Wed, 16 Dec 2026 14:05:09 GMT".
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view s) {
  static constexpr std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || !s.ends_with(" GMT"))
    return std::nullopt;
  // The index in the joined names gives the month: "Apr" is found at 9, and 9 / 3 + 1 is 4. A
  // match that straddles two names, such as "anF" at 1, is not a multiple of 3 and is refused.
  const std::size_t month = months.find(s.substr(8, 3));
  if (month == std::string_view::npos || month % 3 != 0) return std::nullopt;
  int values[5] = {};  // day, year, hours, minutes, seconds
  const std::pair<std::size_t, std::size_t> fields[5] = {
      {5, 2}, {12, 4}, {17, 2}, {20, 2}, {23, 2}};
  for (int i = 0; i < 5; ++i) {
    const char* first = s.data() + fields[i].first;
    const char* last = first + fields[i].second;
    if (std::from_chars(first, last, values[i]).ptr != last) return std::nullopt;
  }
  const std::chrono::year_month_day day{std::chrono::year(values[1]),
                                        std::chrono::month(static_cast<unsigned>(month / 3 + 1)),
                                        std::chrono::day(static_cast<unsigned>(values[0]))};
  // ok() refuses days the month does not have, such as 31 February; second 60 is let through for a
  // leap second. The name of the weekday is not compared with the date.
  if (!day.ok() || values[2] > 23 || values[3] > 59 || values[4] > 60) return std::nullopt;
  return std::chrono::sys_days(day) + std::chrono::hours(values[2]) +
         std::chrono::minutes(values[3]) + std::chrono::seconds(values[4]);
}

// How long the answer's Retry-After asks to wait (seconds only); 0 when it
// asks nothing.
std::chrono::milliseconds retryAfter(const HttpResponse& r) {
  const std::string value = r.header("Retry-After");
  std::int64_t seconds = 0;
  const char* last = value.data() + value.size();
  // The whole value has to be a number, so the date form of Retry-After counts as no request to
  // wait. "120" gives two minutes, and anything above a day counts as a day; the pause in send
  // then cuts it to its own cap.
  if (std::from_chars(value.data(), last, seconds).ptr != last || seconds < 0) return {};
  return std::chrono::seconds(std::min<std::int64_t>(seconds, 24 * 3600));
}

// Failures of the system and time-outs may pass when tried again; errors with another cause end
// the call at once.
bool retryableError(const Error& err) {
  return err.cause() == Error::Cause::system || err.cause() == Error::Cause::timeout;
}

// Buckets named as host names without dots go into the host name (a dot
// would not match AWS's certificate).
bool fitsHostName(std::string_view bucket) {
  return bucket.size() >= 3 && bucket.size() <= 63 && bucket.front() != '-' &&
         bucket.back() != '-' && std::all_of(bucket.begin(), bucket.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
         });
}

// Reads exactly buf.size() bytes at offset, or fails.
Error readFull(inputFile& file, std::int64_t offset, std::span<char> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    auto n = file.readAt(offset + static_cast<std::int64_t>(done), buf.subspan(done));
    if (!n) return n.error();
    if (*n == 0) return Error::msg("the file ended early");
    done += *n;
  }
  return {};
}

std::string unquoted(std::string_view etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
    etag = etag.substr(1, etag.size() - 2);
  return std::string(etag);
}

// Just A to F are changed, which is enough for the hexadecimal digests this is used on.
std::string lowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The MD5 of the first size bytes of file, read 1 MiB at a time.
std::expected<std::vector<std::uint8_t>, Error> fileMD5(inputFile& file, std::int64_t size) {
  runningDigest md5(runningDigest::algorithm::md5);
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(size, MiB)));
  for (std::int64_t offset = 0; offset < size;) {
    std::span<char> piece(buffer.data(),
                          static_cast<std::size_t>(std::min<std::int64_t>(MiB, size - offset)));
    if (Error err = readFull(file, offset, piece)) return std::unexpected(err);
    md5.update(piece);
    offset += static_cast<std::int64_t>(piece.size());
  }
  return md5.finish();
}

}  // namespace

// The ETag S3 commonly gives an object joined from parts: the MD5 of the parts' raw 16-byte MD5s
// one after another, then "-" and the number of parts. Three parts give 48 bytes to hash and an
// ETag ending in "-3". The result is empty when a part's ETag is not 32 hexadecimal digits, since
// it then is no MD5 to build on.
std::string multipartETag(const std::vector<std::string>& etags) {
  std::string joined;
  for (const std::string& quoted : etags) {
    const std::string etag = unquoted(quoted);
    if (etag.size() != 32) return "";
    const auto bytes = parseHexDigits(etag);
    if (!bytes) return "";
    joined.append(bytes->begin(), bytes->end());
  }
  auto md5 = digestMD5(joined);
  if (!md5) return "";
  return hexDigits(*md5) + "-" + std::to_string(etags.size());
}

// The smallest whole number of MiB that keeps the file within 10,000 parts, but at least 8 MiB.
// For 100,000,000,000 bytes the first line gives 10,000,000, which rounds up to 10 MiB
// (10,485,760). Files up to 80,000 MiB stay at 8 MiB. Both divisions have to round up, or a
// remainder would need one part too many.
std::int64_t partSize(std::int64_t size) {
  std::int64_t part = (size + maxParts - 1) / maxParts;
  part = (part + MiB - 1) / MiB * MiB;
  return std::max(part, minPart);
}

std::expected<std::unique_ptr<Client>, Error> Client::open(const Config& config, std::string bucket,
                                                           ClientOptions options) {
  if (bucket.empty()) return std::unexpected(Error::msg("no bucket named"));
  Endpoint server = config.Server;
  if (!server.PathStyle && fitsHostName(bucket)) server.Host = bucket + "." + server.Host;
  // The connector holds copies of the server, the CA bundle and the time limits, because lanes
  // calls it again long after open has returned.
  connector connect = [server, ca = config.CABundle, time = options.Time] {
    return openTransport(server, ca, time);
  };
  // The first connection is made before there is a client, so a server that cannot be reached is
  // reported here and not at the first request.
  auto t = connect();
  if (!t) return std::unexpected(t.error());
  return std::make_unique<Client>(config, std::move(bucket), std::move(options), std::move(*t),
                                  std::move(connect));
}

Client::Client(const Config& config, std::string bucket, ClientOptions options,
               std::unique_ptr<transport> t, connector connect)
    : config_(config),
      bucket_(std::move(bucket)),
      options_(std::move(options)),
      transport_(std::move(t)),
      connect_(std::move(connect)) {
  Endpoint server = config_.Server;
  // The same choice as in open, made again because path and the Host header depend on it: the name
  // connected to, the Host header and the path must agree on where the bucket stands.
  virtualHost_ = !server.PathStyle && fitsHostName(bucket_);
  if (virtualHost_) server.Host = bucket_ + "." + server.Host;
  host_ = hostHeader(server);
  if (!options_.Now) options_.Now = [] { return std::chrono::system_clock::now(); };
  if (!options_.Sleep)
    options_.Sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

Client::~Client() = default;

// The extra clients stay in others_ after an upload, so their requests remain in the sum.
int Client::requestsSent() const {
  int n = sent_;
  for (const auto& other : others_) n += other->requestsSent();
  return n;
}

std::int64_t Client::bodyBytesSent() const {
  std::int64_t n = bodyBytes_;
  for (const auto& other : others_) n += other->bodyBytesSent();
  return n;
}

// For bucket "b" and key "k" this gives "/k" when the bucket is in the host name and "/b/k"
// otherwise, each after the base path. A request on the bucket itself may leave nothing, and an
// HTTP target cannot be empty, hence the "/".
std::string Client::path(std::string_view key, bool onObject) const {
  std::string p = config_.Server.BasePath;
  if (!virtualHost_) p += "/" + uriEncode(bucket_, false);
  if (onObject) {
    p += "/" + uriEncode(key, true);
  } else if (p.empty()) {
    p = "/";
  }
  return p;
}

// One try, without any waiting. The request is built and signed anew each time, because the
// signature covers the time and the clock offset may have changed since the last try. The hashes
// come from send, as the body stays the same.
std::expected<HttpResponse, Error> Client::attempt(const call& c, const std::string& payloadHash,
                                                   const std::string& contentMD5) {
  Request r;
  r.Method = c.Method;
  r.Path = path(c.Key, c.OnObject);
  r.Query = c.Query;
  r.Headers = c.Headers;
  r.Headers.emplace_back("Host", host_);
  if (!contentMD5.empty()) r.Headers.emplace_back("Content-MD5", contentMD5);
  r.PayloadHash = payloadHash;
  if (Error err = signRequest(config_.Keys, config_.Region, options_.Now() + clockOffset_, r))
    return std::unexpected(err);
  HttpRequest h;
  h.Method = r.Method;
  h.Target = r.Path;
  const std::string query = canonicalQuery(r.Query);
  if (!query.empty()) h.Target += "?" + query;
  h.Headers = std::move(r.Headers);
  // Added after the signing, so this header is not part of the signature.
  h.Headers.emplace_back("User-Agent", "drovlin");
  h.Body = c.Body;
  // Counted before the outcome is known: failed tries and repeated bodies are in the totals too.
  ++sent_;
  bodyBytes_ += static_cast<std::int64_t>(c.Body.size());
  return transport_->roundTrip(h);
}

// The start of the error texts, such as: UploadPart "a/b.zip": part 3. A call on the bucket names
// the bucket in place of the key.
std::string Client::where(const call& c) const {
  std::string text(c.Operation);
  if (c.OnObject) {
    text += " \"" + oneLine(c.Key) + "\"";
  } else {
    text += " " + bucket_;
  }
  if (!c.Detail.empty()) text += ": " + c.Detail;
  return text;
}

Error Client::failure(const call& c, const HttpResponse& r) const {
  std::string text = where(c) + ": ";
  // The store's own code and message come first. An answer to HEAD has no body, so for it the
  // status alone has to tell, which is what the branches below do.
  if (std::optional<ErrorAnswer> e = parseErrorAnswer(r.Body); e && !e->Code.empty()) {
    text += storeMessage(e->Code);
    if (!e->Message.empty()) text += ": " + storeMessage(e->Message);
    text += " (HTTP " + std::to_string(r.Status) + ")";
  } else if (r.Status == 404 && !c.OnObject) {
    text += "NoSuchBucket: the bucket does not exist (HTTP 404)";
  } else if (r.Status == 403) {
    text += "AccessDenied: the store refused the keys or the request (HTTP 403)";
  } else {
    text += "HTTP " + std::to_string(r.Status);
  }
  return Error::msg(text);
}

// Runs a call to its end: a 2xx answer, an allowed 404, or an error once the tries or the time run
// out. When interrupted is given, it is set to true if the transport failed in a way that leaves
// open whether the store acted; it is never set back to false here, so the caller starts it at
// false.
std::expected<HttpResponse, Error> Client::send(const call& c, bool* interrupted) {
  auto hash = digestSHA256(c.Body);
  if (!hash) return std::unexpected(hash.error());
  const std::string payloadHash = hexDigits(*hash);
  std::string contentMD5;
  // An empty PUT or POST gets its Content-MD5 too; GET, HEAD and DELETE calls without a body do
  // not.
  if (!c.Body.empty() || c.Method == "PUT" || c.Method == "POST") {
    auto md5 = digestMD5(c.Body);
    if (!md5) return std::unexpected(md5.error());
    contentMD5 = base64(*md5);
  }
  // One generator for each thread, since sendParts runs uploads on several threads at once and a
  // shared one would be a data race.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const int attempts = std::max(1, options_.Retry.MaxAttempts);
  int failed = 0;  // the attempts that ended in something worth retrying
  bool clockSet = false;
  // Waits before the next attempt; false, without a wait, when the wait
  // would end past the deadline.
  const auto pause = [&](std::chrono::milliseconds asked) {
    const std::int64_t cap = options_.Retry.Cap.count();
    // The ceiling doubles with each failure: with a base of 200 ms the third gives 200 << 2 = 800,
    // and the wait is drawn from 0 to 799 ms, so that many clients do not come back at the same
    // moment. The shift stops at 30 to limit the growth. failed must already be counted up, or the
    // shift would be negative.
    const auto ceiling =
        std::min<std::int64_t>(cap, options_.Retry.Base.count() << std::min(failed - 1, 30));
    std::uniform_int_distribution<std::int64_t> wait(0, std::max<std::int64_t>(ceiling, 1) - 1);
    // A longer wait asked for by the store wins over the drawn one, but neither goes past the cap.
    const std::chrono::milliseconds d(std::min(cap, std::max(wait(random), asked.count())));
    if (options_.Time.capped(d) < d) return false;
    options_.Sleep(d);
    return true;
  };
  for (;;) {
    std::expected<HttpResponse, Error> r = attempt(c, payloadHash, contentMD5);
    if (!r) {
      // Noted even when a later try gets an answer: the store may have done the work on the try
      // whose answer was lost, and the later answer may then be a refusal.
      if (interrupted != nullptr && retryableError(r.error())) *interrupted = true;
      if (retryableError(r.error()) && ++failed < attempts && pause({})) continue;
      return std::unexpected(r.error().wrap(where(c)));
    }
    std::string code;
    // Ahead of the retry and error handling, so that for headObject a missing object is a result
    // and not a failure.
    if (c.MissingIsAnswer && r->Status == 404) return r;
    if (r->Status >= 200 && r->Status < 300) {
      // CompleteMultipartUpload and UploadPartCopy may fail after their 200
      // has been sent: the error is then in the body.
      if (c.Operation != "CompleteMultipartUpload" && c.Operation != "UploadPartCopy") return r;
      std::optional<ErrorAnswer> e = parseErrorAnswer(r->Body);
      if (!e) return r;
      code = e->Code;
    } else if (std::optional<ErrorAnswer> e = parseErrorAnswer(r->Body)) {
      code = e->Code;
    }
    // A clock that is off: once, signed again with the store's time.
    if (code == "RequestTimeTooSkewed" && !clockSet) {
      clockSet = true;
      if (setClock(*r)) continue;
    }
    if (retryableStatus(r->Status, code)) {
      const bool slowDown = throttled(r->Status, code);
      // Both kinds of failure share one counter, just the limit differs. With 4 tries and 8 when
      // throttled, a fourth failure that is a 503 is tried again, but a 500 right after it is the
      // fifth and ends the call.
      if (++failed < (slowDown ? std::max(attempts, options_.Retry.ThrottledAttempts) : attempts) &&
          pause(retryAfter(*r)))
        continue;
    }
    // Filled in just when the store answered with a refusal. After a transport error it keeps what
    // the caller put there.
    if (c.Refused != nullptr) *c.Refused = {r->Status, code};
    return std::unexpected(failure(c, *r));
  }
}

// The offset is the store's time less the local time, and attempt adds it to each later reading of
// the clock. A store at 14:05:09 and a local clock at 14:00:09 give +300,000 ms. It is measured
// from the uncorrected clock, so setting it again replaces the old offset and does not add to it.
bool Client::setClock(const HttpResponse& r) {
  const auto store = parseHttpDate(r.header("Date"));
  if (!store) return false;
  clockOffset_ = std::chrono::duration_cast<std::chrono::milliseconds>(*store - options_.Now());
  return true;
}

Error Client::headBucket() {
  auto r = send({"HeadBucket", "", "HEAD", false, {}, {}, {}});
  return r ? Error{} : r.error();
}

Error Client::putObject(std::string_view key, std::span<const char> body,
                        std::string_view contentType) {
  fieldList headers;
  // With an empty type no header is sent, and the choice is left to the store.
  if (!contentType.empty()) headers.emplace_back("Content-Type", std::string(contentType));
  auto r = send({"PutObject", key, "PUT", true, {}, std::move(headers), body});
  return r ? Error{} : r.error();
}

std::expected<std::string, Error> Client::createMultipartUpload(std::string_view key,
                                                                std::string_view contentType) {
  fieldList headers;
  if (!contentType.empty()) headers.emplace_back("Content-Type", std::string(contentType));
  auto r = send({"CreateMultipartUpload", key, "POST", true, {{"uploads", ""}}, headers, {}});
  if (!r) return std::unexpected(r.error());
  // The upload ID ties the parts, the completion and the abort together. From here on the parts
  // take up room at the store until one of the last two is done.
  auto id = parseUploadID(r->Body);
  if (!id)
    return std::unexpected(id.error().wrap("CreateMultipartUpload \"" + oneLine(key) + "\""));
  return id;
}

std::expected<std::string, Error> Client::uploadPart(std::string_view key,
                                                     std::string_view uploadID, int partNumber,
                                                     std::span<const char> body) {
  auto r = send({"UploadPart",
                 key,
                 "PUT",
                 true,
                 {{"partNumber", std::to_string(partNumber)}, {"uploadId", std::string(uploadID)}},
                 {},
                 body,
                 "part " + std::to_string(partNumber)});
  if (!r) return std::unexpected(r.error());
  // Kept just as the header gives it, quotes included, because completeMultipartUpload has to hand
  // it back; multipartETag takes the quotes off for itself.
  std::string etag = r->header("ETag");
  if (etag.empty())
    return std::unexpected(Error::msg("UploadPart \"" + oneLine(key) + "\": part " +
                                      std::to_string(partNumber) + ": the answer has no ETag"));
  return etag;
}

// Has the store copy a range of another object in the same bucket into a part, so the bytes do not
// pass through here. Both ends of the range count: first 0 and last 8,388,607 is a part of 8 MiB.
std::expected<std::string, Error> Client::uploadPartCopy(std::string_view key,
                                                         std::string_view uploadID, int partNumber,
                                                         std::string_view sourceKey,
                                                         std::int64_t first, std::int64_t last,
                                                         Refusal* refused) {
  const std::string part = "part " + std::to_string(partNumber);
  call c{
      "UploadPartCopy",
      key,
      "PUT",
      true,
      {{"partNumber", std::to_string(partNumber)}, {"uploadId", std::string(uploadID)}},
      {{"x-amz-copy-source", uriEncode(bucket_, false) + "/" + uriEncode(sourceKey, true)},
       {"x-amz-copy-source-range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}},
      {},
      part};
  c.Refused = refused;
  auto r = send(c);
  if (!r) return std::unexpected(r.error());
  auto etag = parseCopyPartETag(r->Body);
  if (!etag)
    return std::unexpected(etag.error().wrap("UploadPartCopy \"" + oneLine(key) + "\": " + part));
  return etag;
}

Error Client::completeMultipartUpload(std::string_view key, std::string_view uploadID,
                                      const std::vector<std::string>& etags, bool* interrupted) {
  std::string body = "<CompleteMultipartUpload>";
  // The place in the list is the part number: etags[0] belongs to part 1. The list therefore has
  // to be complete and in order of the parts.
  for (std::size_t i = 0; i < etags.size(); ++i)
    body += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" +
            xmlEscape(etags[i]) + "</ETag></Part>";
  body += "</CompleteMultipartUpload>";
  auto r = send({"CompleteMultipartUpload",
                 key,
                 "POST",
                 true,
                 {{"uploadId", std::string(uploadID)}},
                 {{"Content-Type", "application/xml"}},
                 body},
                interrupted);
  if (!r) return r.error();
  // A success status without the expected result does not tell whether the parts were joined. It
  // counts as interrupted, so that finishMultipartUpload looks at the object itself.
  if (!isCompleteResult(r->Body)) {
    if (interrupted != nullptr) *interrupted = true;
    return Error::msg("CompleteMultipartUpload \"" + oneLine(key) +
                      "\": the answer holds no CompleteMultipartUploadResult (HTTP " +
                      std::to_string(r->Status) + ")");
  }
  return {};
}

// Completes the upload, and on a failure with an unclear outcome checks whether the object is
// there after all. Any failure not cleared up that way ends in an abort, so the caller must not
// use the upload ID again.
Error Client::finishMultipartUpload(std::string_view key, std::string_view uploadID,
                                    const std::vector<std::string>& etags, std::int64_t size,
                                    const std::function<bool(std::string_view md5)>& sameContent) {
  bool interrupted = false;
  Error err = completeMultipartUpload(key, uploadID, etags, &interrupted);
  if (!err) return {};
  // The store may have joined the parts although its answer did not tell;
  // a retry then finds no upload. The object tells.
  if (interrupted) {
    auto head = headObject(key);
    // The size is compared first, as it costs nothing, while sameContent may read the whole file.
    // An older object under the same key may also have this size, so the ETag has to agree as
    // well.
    if (head && *head && (*head)->Size == size) {
      const std::string etag = lowerCase((*head)->ETag);
      if (etag == multipartETag(etags)) return {};
      // An ETag without "-" may be the plain MD5 of the whole object, which some stores give even
      // for joined parts; it can then be compared with the file's own.
      if (etag.find('-') == std::string::npos && sameContent(etag)) return {};
    }
  }
  return abortAfter(err, key, uploadID);
}

// Gives back the first error, with a note on how the abort went; a failed abort does not hide why
// the upload failed.
Error Client::abortAfter(const Error& err, std::string_view key, std::string_view uploadID) {
  // No half object and no parts left to pay for.
  if (Error abort = abortMultipartUpload(key, uploadID))
    return err.note("the upload could not be aborted either: " + abort.text());
  return err.note("the upload was aborted");
}

std::expected<std::optional<ObjectHead>, Error> Client::headObject(std::string_view key) {
  call c{"HeadObject", key, "HEAD", true, {}, {}, {}};
  c.MissingIsAnswer = true;
  auto r = send(c);
  if (!r) return std::unexpected(r.error());
  if (r->Status == 404) return std::nullopt;
  ObjectHead head;
  // For HEAD this header gives the size of the object, although no body follows. An answer where
  // it is absent or no number is an error, since the size would otherwise stay unset and look like
  // a real one.
  const std::string length = r->header("Content-Length");
  if (std::from_chars(length.data(), length.data() + length.size(), head.Size).ec != std::errc{})
    return std::unexpected(
        Error::msg("HeadObject \"" + oneLine(key) + "\": the answer has no Content-Length"));
  head.ETag = unquoted(r->header("ETag"));
  return head;
}

Error Client::abortMultipartUpload(std::string_view key, std::string_view uploadID) {
  auto r = send(
      {"AbortMultipartUpload", key, "DELETE", true, {{"uploadId", std::string(uploadID)}}, {}, {}});
  return r ? Error{} : r.error();
}

// Sends size bytes of the file. Up to 8 MiB go out as one PUT, an empty file included; 8,388,609
// bytes already make two parts, the second of 1 byte. The watch is told of the bytes once they are
// read and of the progress once they have arrived. A file that has become shorter than size fails
// in readFull.
Error Client::uploadFile(std::string_view key, inputFile& file, std::int64_t size,
                         std::string_view contentType, const uploadWatch* watch) {
  if (size <= partSize(size)) {
    std::string body(static_cast<std::size_t>(size), '\0');
    if (Error err = readFull(file, 0, body)) return err.wrap("PutObject \"" + oneLine(key) + "\"");
    if (watch != nullptr && watch->Read) watch->Read(body);
    if (Error err = putObject(key, body, contentType)) return err;
    if (watch != nullptr && watch->Sent) watch->Sent(size);
    return {};
  }
  auto id = createMultipartUpload(key, contentType);
  if (!id) return id.error();
  std::vector<std::string> etags;
  if (Error err = sendParts(key, *id, file, size, watch, etags)) return abortAfter(err, key, *id);
  // Called just when the ETag looks like a plain MD5 after an unclear completion, so the file is
  // read a second time in that case alone.
  return finishMultipartUpload(key, *id, etags, size, [&](std::string_view md5) {
    auto whole = fileMD5(file, size);
    return whole && hexDigits(*whole) == md5;
  });
}

namespace {

// A part on its way: its number, the offset its bytes end at, the client
// that sends it, its bytes and the answer to come.
struct partOnItsWay {
  int Number = 0;
  std::int64_t End = 0;
  // Not owned: it is the uploading client itself or one of its others_.
  Client* Lane = nullptr;
  std::vector<char> Bytes;
  std::future<std::expected<std::string, Error>> ETag;
};

}  // namespace

// Gives the clients to send n parts with, this one first. With 3 parts and 4 allowed at once,
// wanted is 2 and the list holds 3 clients. Those opened earlier are used again, and when a
// connection cannot be had the upload goes on with fewer, at worst with this client alone.
std::vector<Client*> Client::lanes(std::int64_t n) {
  const std::int64_t wanted = std::min<std::int64_t>(n, std::max(1, options_.PartsAtOnce)) - 1;
  while (connect_ && static_cast<std::int64_t>(others_.size()) < wanted) {
    auto t = connect_();
    if (!t) break;  // the parts share the connections there are
    ClientOptions options = options_;
    options.PartsAtOnce = 1;
    others_.push_back(std::make_unique<Client>(config_, bucket_, options, std::move(*t)));
  }
  // Done on every call, so that clients opened before the clock was corrected do not each have to
  // be refused first.
  for (const auto& other : others_) other->clockOffset_ = clockOffset_;
  std::vector<Client*> out{this};
  for (std::size_t i = 0; i < others_.size() && static_cast<std::int64_t>(out.size()) <= wanted;
       ++i)
    out.push_back(others_[i].get());
  return out;
}

// Reads the parts in turn and sends each on an idle client, filling etags by part number. A client
// is either idle or has one part on its way, so no connection carries two requests at once and the
// memory stays within one part for each client. On an error no further part is started, but those
// on their way are still waited for.
Error Client::sendParts(std::string_view key, const std::string& uploadID, inputFile& file,
                        std::int64_t size, const uploadWatch* watch,
                        std::vector<std::string>& etags) {
  const std::int64_t part = partSize(size);
  etags.assign(static_cast<std::size_t>((size + part - 1) / part), "");
  std::vector<Client*> idle = lanes(static_cast<std::int64_t>(etags.size()));
  std::vector<std::vector<char>> spare;
  std::deque<partOnItsWay> onItsWay;
  Error err;
  // Waits for the oldest part: the parts land in order, and so does the progress.
  const auto land = [&] {
    partOnItsWay& p = onItsWay.front();
    // get() blocks until the part is answered. The first error is kept and later ones are dropped;
    // once there is one, no more progress is reported.
    auto etag = p.ETag.get();
    if (!etag && !err) err = etag.error();
    if (etag) etags[static_cast<std::size_t>(p.Number - 1)] = std::move(*etag);
    if (!err && watch != nullptr && watch->Sent) watch->Sent(p.End);
    idle.push_back(p.Lane);
    // The buffer goes back for a later part, which saves allocating up to 8 MiB or more each time.
    spare.push_back(std::move(p.Bytes));
    onItsWay.pop_front();
  };
  for (std::int64_t offset = 0; offset < size && !err; offset += part) {
    // When no client is idle, each has a part on its way, so there is an oldest one to wait for.
    if (idle.empty()) land();
    if (err) break;
    partOnItsWay p;
    p.Number = static_cast<int>(offset / part) + 1;
    // The last part may be shorter: at 20 MiB the parts end at 8, 16 and 20 MiB.
    p.End = offset + std::min(part, size - offset);
    p.Lane = idle.back();
    idle.pop_back();
    if (!spare.empty()) {
      p.Bytes = std::move(spare.back());
      spare.pop_back();
    }
    p.Bytes.resize(static_cast<std::size_t>(p.End - offset));
    if (Error read = readFull(file, offset, p.Bytes)) {
      err = read.wrap("UploadPart \"" + oneLine(key) + "\": part " + std::to_string(p.Number));
      break;
    }
    if (watch != nullptr && watch->Read) watch->Read(p.Bytes);
    // The span is taken after the resize and points into the vector's heap buffer. Moving p into
    // the queue moves the vector but keeps that buffer in place, so the task goes on reading valid
    // memory until land takes the bytes back.
    auto send = [lane = p.Lane, key, &uploadID, n = p.Number,
                 body = std::span<const char>(p.Bytes)] {
      return lane->uploadPart(key, uploadID, n, body);
    };
    try {
      p.ETag = std::async(std::launch::async, send);
    } catch (const std::system_error&) {  // no thread to be had: this one sends it
      // std::async was given a copy of send, so the call can still be made here. The result goes
      // into a future that is already done, and land need not know the difference.
      std::promise<std::expected<std::string, Error>> now;
      now.set_value(send());
      p.ETag = now.get_future();
    }
    onItsWay.push_back(std::move(p));
  }
  while (!onItsWay.empty()) land();
  return err;
}

namespace {

// The pages of a listing: the places to go on from that the store gave,
// none of which may come again, and their number.
class pageTrail {
 public:
  explicit pageTrail(std::string what) : what_(std::move(what)) {}
  // An error when the store gives the place to go on from again, or pages
  // without end.
  Error next(std::string place, std::string_view again) {
    if (!seen_.insert(std::move(place)).second)
      return Error::msg(what_ + ": the store gave " + std::string(again) + " it had given before");
    if (seen_.size() >= maxPages)
      return Error::msg(what_ + ": the listing goes on past " + std::to_string(maxPages) +
                        " pages");
    return {};
  }

 private:
  std::string what_;
  std::set<std::string> seen_;
};

}  // namespace

// Follows the continuation tokens and gathers the objects of all the pages. With a delimiter the
// store groups keys: for "/" the key "a/b" is reported as the prefix "a/". Prefixes are added to
// what the vector already holds, and after an error it may contain those of earlier pages.
std::expected<std::vector<ObjectEntry>, Error> Client::listObjects(
    std::string_view prefix, std::string_view delimiter, std::vector<std::string>* prefixes) {
  std::vector<ObjectEntry> out;
  pageTrail trail("ListObjectsV2 " + bucket_);
  std::string token;
  do {
    fieldList query = {{"list-type", "2"}, {"prefix", std::string(prefix)}};
    if (!delimiter.empty()) query.emplace_back("delimiter", std::string(delimiter));
    if (!token.empty()) query.emplace_back("continuation-token", token);
    auto r = send({"ListObjectsV2", "", "GET", false, std::move(query), {}, {}});
    if (!r) return std::unexpected(r.error());
    auto page = parseObjectPage(r->Body);
    if (!page) return std::unexpected(page.error().wrap("ListObjectsV2 " + bucket_));
    std::move(page->Objects.begin(), page->Objects.end(), std::back_inserter(out));
    if (prefixes != nullptr)
      std::move(page->Prefixes.begin(), page->Prefixes.end(), std::back_inserter(*prefixes));
    token = page->Truncated ? page->NextToken : "";
    if (!token.empty())
      if (Error err = trail.next(token, "a continuation token")) return std::unexpected(err);
  } while (!token.empty());
  return out;
}

// Deletes at most the first kDeleteBatch of the keys and leaves the rest to the caller. In quiet
// mode the answer names just the keys that failed, so an empty list means that all of this batch
// went through.
std::expected<std::vector<DeleteFailure>, Error> Client::deleteBatch(
    std::span<const std::string> keys) {
  std::string body = "<Delete><Quiet>true</Quiet>";
  for (const std::string& key : keys.first(std::min(keys.size(), kDeleteBatch)))
    body += "<Object><Key>" + xmlEscape(key) + "</Key></Object>";
  body += "</Delete>";
  auto r = send({"DeleteObjects",
                 "",
                 "POST",
                 false,
                 {{"delete", ""}},
                 {{"Content-Type", "application/xml"}},
                 body});
  if (!r) return std::unexpected(r.error());
  auto failures = parseDeleteFailures(r->Body);
  if (!failures) return std::unexpected(failures.error().wrap("DeleteObjects " + bucket_));
  return failures;
}

// Joins the failures into one line, as in: DeleteObjects b: "k1": AccessDenied: Access Denied;
// "k2": and so on.
Error deleteError(std::string_view bucket, const std::vector<DeleteFailure>& failed) {
  std::string text = "DeleteObjects " + std::string(bucket) + ": ";
  for (std::size_t i = 0; i < failed.size(); ++i)
    text += (i ? "; \"" : "\"") + oneLine(failed[i].Key) + "\": " + oneLine(failed[i].Code) + ": " +
            oneLine(failed[i].Message);
  return Error::msg(text);
}

Error Client::deleteObjects(const std::vector<std::string>& keys) {
  std::vector<DeleteFailure> failed;
  for (std::size_t start = 0; start < keys.size(); start += kDeleteBatch) {
    // subspan passes all the keys that are left and deleteBatch cuts them, so the step of the loop
    // has to be the same kDeleteBatch. Without keys nothing is sent. A request that fails as a
    // whole ends the loop, with the earlier batches already carried out.
    auto failures = deleteBatch(std::span(keys).subspan(start));
    if (!failures) return failures.error();
    std::move(failures->begin(), failures->end(), std::back_inserter(failed));
  }
  return failed.empty() ? Error{} : deleteError(bucket_, failed);
}

// Lists the uploads that were begun but neither completed nor aborted. The place to go on from is
// a pair, the key and the upload ID, because one key can have several open uploads.
std::expected<std::vector<UploadEntry>, Error> Client::listMultipartUploads(std::string_view prefix,
                                                                            Refusal* refused) {
  std::vector<UploadEntry> out;
  pageTrail trail("ListMultipartUploads " + bucket_);
  std::string keyMarker, idMarker;
  for (;;) {
    fieldList query = {{"uploads", ""}};
    if (!prefix.empty()) query.emplace_back("prefix", std::string(prefix));
    if (!keyMarker.empty()) query.emplace_back("key-marker", keyMarker);
    if (!idMarker.empty()) query.emplace_back("upload-id-marker", idMarker);
    call c{"ListMultipartUploads", "", "GET", false, std::move(query), {}, {}};
    c.Refused = refused;
    auto r = send(c);
    if (!r) return std::unexpected(r.error());
    auto page = parseUploadPage(r->Body);
    if (!page) return std::unexpected(page.error().wrap("ListMultipartUploads " + bucket_));
    std::move(page->Uploads.begin(), page->Uploads.end(), std::back_inserter(out));
    if (!page->Truncated) return out;
    keyMarker = page->NextKeyMarker;
    idMarker = page->NextUploadIDMarker;
    // Without a key marker the store would ignore the upload ID's.
    if (keyMarker.empty())
      return std::unexpected(Error::msg("ListMultipartUploads " + bucket_ +
                                        ": a truncated page without a NextKeyMarker"));
    // The length first: no two pairs of markers join into the same text.
    if (Error err =
            trail.next(std::to_string(keyMarker.size()) + ":" + keyMarker + idMarker, "markers"))
      return std::unexpected(err);
  }
}

}  // namespace drovlin::store
