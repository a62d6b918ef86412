// An object store in memory behind the client's transport, for unit tests of
// what the door composes in a bucket: objects and multipart uploads as the
// requests leave them (PutObject, the multipart requests with UploadPartCopy
// from its own objects, HeadObject), every part but the last held to the
// store's 5 MiB floor when the parts are joined.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client.h"
#include "http.h"

namespace drovlin::testing {

class memoryStore {
 public:
  /// A client of the bucket "files" (path style) over this store; waits
  /// between attempts take no time.
  std::unique_ptr<store::Client> client();

  /// The answer to a request: the override's when it gives one, else the
  /// store's own.
  std::expected<store::HttpResponse, Error> answer(const store::HttpRequest& r);

  /// The objects by key.
  std::map<std::string, std::string> Objects;
  /// The uploads in progress: their parts by number.
  std::map<std::string, std::map<int, std::string>> Uploads;
  /// "<operation> <key>" of every request, in order ("UploadPart k 2").
  std::vector<std::string> Log;
  /// The bytes of every request's body.
  std::int64_t BodyBytes = 0;
  /// The bytes of the parts sent (UploadPart bodies).
  std::int64_t PartBytes = 0;
  /// Answers the requests it gives an answer for (after they are logged)
  /// in the store's place.
  std::function<std::optional<std::expected<store::HttpResponse, Error>>(
      const std::string& operation, const store::HttpRequest&)>
      Override;

 private:
  int nextUpload_ = 0;
};

/// An S3 error answer.
store::HttpResponse storeErrorAnswer(int status, const std::string& code,
                                     const std::string& message);

}  // namespace drovlin::testing
