// The S3 requests the door needs, for one bucket: signed, sent, retried as
// the AWS tools' standard mode retries, and their failures told in one line
// (the operation, the key, the store's Code and Message).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "error.h"
#include "fs.h"
#include "http.h"
#include "xml.h"

namespace drovlin::store {

/// Retries as the standard mode of the AWS tools: up to MaxAttempts
/// attempts, before attempt i+1 a wait drawn at random from [0, min(Base *
/// 2^i, Cap)), and no shorter than the answer's Retry-After (up to Cap). A
/// store that asks to slow down (any 503 or 429, or SlowDown) gets up to
/// ThrottledAttempts attempts, enough for the waits to reach Cap.
struct RetryPolicy {
  int MaxAttempts = 3;
  int ThrottledAttempts = 8;
  std::chrono::milliseconds Base{1000};
  std::chrono::milliseconds Cap{20'000};
};

struct ClientOptions {
  Timeouts Time;
  RetryPolicy Retry;
  /// The clock that dates signatures; the system's when empty.
  std::function<std::chrono::system_clock::time_point()> Now;
  /// Waits between attempts; a real sleep when empty.
  std::function<void(std::chrono::milliseconds)> Sleep;
  /// The parts of one multipart upload sent at once, each over a connection
  /// of its own (one buffer of a part's size each).
  int PartsAtOnce = 4;
};

/// Opens another connection to the client's endpoint.
using connector = std::function<std::expected<std::unique_ptr<transport>, Error>()>;

/// What HeadObject tells of an object.
struct ObjectHead {
  std::int64_t Size = 0;
  /// Without its quotes.
  std::string ETag;
};

/// What an upload shows of itself as it goes.
struct uploadWatch {
  /// Every byte of the file once, in order, as the upload reads it; a
  /// request that is sent again is not read again. Bytes read are not yet
  /// stored: the upload may still fail.
  std::function<void(std::span<const char>)> Read;
  /// After each request that stored bytes of the file: how many are stored.
  std::function<void(std::int64_t stored)> Sent;
};

/// The size of the parts of a multipart upload of size bytes: 8 MiB, or more
/// (whole MiB) when the object would need more than 10,000 parts.
std::int64_t partSize(std::int64_t size);

/// The ETag that S3 gives an object joined from parts with these ETags: the
/// MD5 of their MD5s, a dash and their count; "" when a part's ETag is not
/// an MD5.
std::string multipartETag(const std::vector<std::string>& etags);

/// The keys a DeleteObjects request names at most.
inline constexpr std::size_t kDeleteBatch = 1000;

/// The error naming the keys of bucket that DeleteObjects left, each with
/// the store's Code and Message.
Error deleteError(std::string_view bucket, const std::vector<DeleteFailure>& failed);

/// How the store answered a request it refused: the HTTP status and the
/// error's Code ("" when the answer held none).
struct Refusal {
  int Status = 0;
  std::string Code;
};

class Client {
 public:
  /// A client for bucket on the configured store; nothing is sent yet.
  static std::expected<std::unique_ptr<Client>, Error> open(const Config& config,
                                                            std::string bucket,
                                                            ClientOptions options = {});
  /// A client over the given transport; connect, when given, opens the
  /// further connections of parts sent at once (without it, one at a time).
  Client(const Config& config, std::string bucket, ClientOptions options,
         std::unique_ptr<transport> t, connector connect = {});
  ~Client();

  /// Whether the bucket exists and the keys may use it (HeadBucket).
  Error headBucket();
  /// Stores body under key in one request (at most 5 GiB).
  Error putObject(std::string_view key, std::span<const char> body, std::string_view contentType);
  /// Stores size bytes of file (read from offset 0 on) under key: in one
  /// request up to one part's size, else as a multipart upload of parts of
  /// partSize(size), up to PartsAtOnce of them at once (read in order, one
  /// buffer of that size each, over connections of their own). A multipart upload
  /// that fails is aborted. When the answer to CompleteMultipartUpload is lost
  /// (a time-out, a cut connection), the object is looked up before: if it is
  /// there with the size and the ETag of what was sent, the upload succeeded.
  /// watch, when given, sees the bytes and the progress.
  Error uploadFile(std::string_view key, inputFile& file, std::int64_t size,
                   std::string_view contentType, const uploadWatch* watch = nullptr);

  std::expected<std::string, Error> createMultipartUpload(std::string_view key,
                                                          std::string_view contentType);
  /// The part's ETag.
  std::expected<std::string, Error> uploadPart(std::string_view key, std::string_view uploadID,
                                               int partNumber, std::span<const char> body);
  /// interrupted, when given, is set when an attempt got no answer (a time-out
  /// or a connection that failed): the parts may have been joined all the same.
  /// Copies bytes [first, last] of the bucket's object sourceKey as part
  /// partNumber (UploadPartCopy); the part's ETag. refused, when given, is set
  /// when the store answered the copy with an error.
  std::expected<std::string, Error> uploadPartCopy(std::string_view key, std::string_view uploadID,
                                                   int partNumber, std::string_view sourceKey,
                                                   std::int64_t first, std::int64_t last,
                                                   Refusal* refused = nullptr);
  /// A 200 without a CompleteMultipartUploadResult is an error that sets
  /// interrupted too: it has not told whether the parts were joined.
  Error completeMultipartUpload(std::string_view key, std::string_view uploadID,
                                const std::vector<std::string>& etags, bool* interrupted = nullptr);
  /// Completes the upload of the parts with etags, size bytes in all; when
  /// the answer did not tell (lost, or no result), the object is looked up:
  /// it counts as uploaded with the size and the ETag those parts give, or
  /// an ETag of one piece (some stores give a joined object the MD5 of its
  /// content) that sameContent accepts. Else the upload is aborted.
  Error finishMultipartUpload(std::string_view key, std::string_view uploadID,
                              const std::vector<std::string>& etags, std::int64_t size,
                              const std::function<bool(std::string_view md5)>& sameContent);
  /// Aborts the upload that err ended: err, with a note of the abort.
  Error abortAfter(const Error& err, std::string_view key, std::string_view uploadID);
  /// The object's size and ETag; nullopt when there is no such key.
  std::expected<std::optional<ObjectHead>, Error> headObject(std::string_view key);
  Error abortMultipartUpload(std::string_view key, std::string_view uploadID);

  /// Every object whose key starts with prefix, all pages; with a delimiter,
  /// the common prefixes go to prefixes (when it is given).
  std::expected<std::vector<ObjectEntry>, Error> listObjects(
      std::string_view prefix, std::string_view delimiter = "",
      std::vector<std::string>* prefixes = nullptr);
  /// Deletes the keys, 1,000 a request; every key the store could not delete
  /// is named in the error.
  Error deleteObjects(const std::vector<std::string>& keys);
  /// Deletes up to kDeleteBatch keys in one request; the keys the store
  /// could not delete.
  std::expected<std::vector<DeleteFailure>, Error> deleteBatch(std::span<const std::string> keys);
  /// The multipart uploads in progress under prefix, all pages. refused,
  /// when given, is set when the store answered with an error.
  std::expected<std::vector<UploadEntry>, Error> listMultipartUploads(std::string_view prefix = "",
                                                                      Refusal* refused = nullptr);

  /// Requests sent so far, every attempt counted (for tests and figures).
  int requestsSent() const;
  /// The bytes of the requests' bodies sent so far, every attempt counted.
  std::int64_t bodyBytesSent() const;

 private:
  struct call {
    std::string_view Operation;
    std::string_view Key;  // empty for the bucket's own operations
    std::string Method;
    bool OnObject = true;
    fieldList Query;
    fieldList Headers;
    std::span<const char> Body;
    /// What the error text adds after the key ("part 3").
    std::string Detail = "";
    /// A 404 is an answer, not an error.
    bool MissingIsAnswer = false;
    /// Set to the store's answer when it refused the request.
    Refusal* Refused = nullptr;
  };
  // Signs and sends, retrying what is worth retrying; an answer other than
  // 2xx becomes the one-line error. interrupted, when given, is set when an
  // attempt ended without an answer.
  std::expected<HttpResponse, Error> send(const call& c, bool* interrupted = nullptr);
  // Sends the parts of a multipart upload of file, in order, into etags.
  Error sendParts(std::string_view key, const std::string& uploadID, inputFile& file,
                  std::int64_t size, const uploadWatch* watch, std::vector<std::string>& etags);
  // This client and up to n - 1 others over connections of their own.
  std::vector<Client*> lanes(std::int64_t n);
  std::expected<HttpResponse, Error> attempt(const call& c, const std::string& payloadHash,
                                             const std::string& contentMD5);
  Error failure(const call& c, const HttpResponse& r) const;
  // Takes the store's clock from the answer's Date; whether it gave one.
  bool setClock(const HttpResponse& r);
  // "<operation> \"<key>\"[: detail]", or "<operation> <bucket>".
  std::string where(const call& c) const;
  std::string path(std::string_view key, bool onObject) const;

  Config config_;
  std::string bucket_;
  ClientOptions options_;
  std::unique_ptr<transport> transport_;
  connector connect_;
  std::vector<std::unique_ptr<Client>> others_;
  std::string host_;
  bool virtualHost_ = false;
  // The store's clock less this machine's, for the signatures' dates.
  std::chrono::milliseconds clockOffset_{0};
  int sent_ = 0;
  std::int64_t bodyBytes_ = 0;
};

}  // namespace drovlin::store
