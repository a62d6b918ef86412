/*
 * Plays an S3-style object store inside the process, so a real client can be driven without a
 * network. A client made here sends each request through a small transport straight into the
 * store's answer method, which works out the operation from the method and query, logs it, lets
 * the override reply first, and otherwise acts on the maps of objects and uploads. Multipart state
 * runs from create through parts to complete or abort, and the ETags handed out for parts are
 * recomputed and compared when the parts are joined.
 */
#include "memstore.h"

#include <charconv>

#include "compose.h"
#include "digest.h"
#include "text.h"

namespace drovlin::testing {

namespace {

// Turns %XX into its byte and leaves everything else as it stands, so "a%20b" gives "a b", while
// "%zz" or a cut-off "%2" stays literal. A plus sign is not made a space.
std::string percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned v = 0;
    if (s[i] == '%' && i + 2 < s.size() &&
        std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16).ptr == s.data() + i + 3) {
      out += static_cast<char>(v);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Compares names without regard to case and gives the first match; an absent header and an empty
// one both come back as "".
std::string headerOf(const store::HttpRequest& r, std::string_view name) {
  for (const auto& [n, v] : r.Headers) {
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(a) == std::tolower(b);
        }))
      return v;
  }
  return "";
}

// The quotes are part of the ETag, so both sides of the comparison at completion must carry them.
std::string quotedMD5(std::string_view bytes) {
  return "\"" + hexDigits(digestMD5(bytes).value()) + "\"";
}

store::HttpResponse ok(std::string body = "", store::fieldList headers = {}) {
  return {200, std::move(headers), std::move(body)};
}

// The numbers of a CompleteMultipartUpload's parts with their ETags.
std::vector<std::pair<int, std::string>> listedParts(std::string_view body) {
  // The offsets 12 and 6 below are the lengths of "<PartNumber>" and "<ETag>". Escaped quotes are
  // turned back into plain ones, because the ETags are compared with quotedMD5's output.
  std::vector<std::pair<int, std::string>> out;
  for (std::size_t at = body.find("<PartNumber>"); at != std::string_view::npos;
       at = body.find("<PartNumber>", at + 1)) {
    int n = 0;
    std::from_chars(body.data() + at + 12, body.data() + body.size(), n);
    const std::size_t e = body.find("<ETag>", at) + 6;
    std::string etag(body.substr(e, body.find("</ETag>", e) - e));
    for (std::size_t q; (q = etag.find("&quot;")) != std::string::npos;) etag.replace(q, 6, "\"");
    out.emplace_back(n, etag);
  }
  return out;
}

}  // namespace

// The code and message go into the XML unescaped, so they must not hold markup characters.
store::HttpResponse storeErrorAnswer(int status, const std::string& code,
                                     const std::string& message) {
  return {status,
          {},
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" +
              message + "</Message></Error>"};
}

std::unique_ptr<store::Client> memoryStore::client() {
  class forward final : public store::transport {
   public:
    // Keeps a reference to the store, which must therefore outlive every client made from it.
    explicit forward(memoryStore& s) : s_(s) {}
    std::expected<store::HttpResponse, Error> roundTrip(const store::HttpRequest& r) override {
      return s_.answer(r);
    }

   private:
    memoryStore& s_;
  };
  store::Config config;
  config.Keys = {"AKIDTEST", "testSECRETkey", ""};
  config.Region = "us-east-1";
  config.Server = {false, "127.0.0.1", 9000, "", true};
  store::ClientOptions options;
  options.Sleep = [](std::chrono::milliseconds) {};
  return std::make_unique<store::Client>(config, "files", options,
                                         std::make_unique<forward>(*this));
}

std::expected<store::HttpResponse, Error> memoryStore::answer(const store::HttpRequest& r) {
  const std::size_t q = r.Target.find('?');
  const std::string path = r.Target.substr(0, q);
  std::map<std::string, std::string> query;
  if (q != std::string::npos) {
    std::string_view rest = std::string_view(r.Target).substr(q + 1);
    while (!rest.empty()) {
      const std::string_view field = rest.substr(0, rest.find('&'));
      const std::size_t eq = field.find('=');
      // Names and values are decoded only after the split, so an encoded "&" or "=" stays inside
      // its value. A field without "=", such as "uploads", is stored with an empty value and still
      // counts as present.
      query[percentDecoded(field.substr(0, eq))] =
          eq == std::string_view::npos ? "" : percentDecoded(field.substr(eq + 1));
      rest.remove_prefix(std::min(rest.size(), field.size() + 1));
    }
  }
  // Skips the 7 characters of "/files/": "/files/a%20b" gives the key "a b", and a path no longer
  // than that gives an empty key.
  const std::string key = path.size() > 7 ? percentDecoded(path.substr(7)) : "";
  const std::string copySource = headerOf(r, "x-amz-copy-source");
  std::string operation;
  // The test for partNumber must come before the plain PUT, or parts would be stored as whole
  // objects.
  if (r.Method == "PUT" && query.contains("partNumber")) {
    operation = copySource.empty() ? "UploadPart" : "UploadPartCopy";
  } else if (r.Method == "PUT") {
    operation = "PutObject";
  } else if (r.Method == "POST" && query.contains("uploads")) {
    operation = "CreateMultipartUpload";
  } else if (r.Method == "POST") {
    operation = "CompleteMultipartUpload";
  } else if (r.Method == "DELETE") {
    operation = "AbortMultipartUpload";
  } else if (r.Method == "HEAD") {
    operation = "HeadObject";
  } else {
    operation = r.Method;
  }
  // Logging and counting come before the override and the checks, so requests that are refused or
  // answered elsewhere are included too.
  Log.push_back(operation + " " + key +
                (query.contains("partNumber") ? " " + query["partNumber"] : ""));
  BodyBytes += static_cast<std::int64_t>(r.Body.size());
  if (operation == "UploadPart") PartBytes += static_cast<std::int64_t>(r.Body.size());
  if (Override) {
    if (auto given = Override(operation, r)) return *given;
  }
  const std::string body(r.Body.data(), r.Body.size());
  const std::string id = query.contains("uploadId") ? query["uploadId"] : "";
  auto upload = Uploads.find(id);
  const bool onUpload = operation == "UploadPart" || operation == "UploadPartCopy" ||
                        operation == "CompleteMultipartUpload" ||
                        operation == "AbortMultipartUpload";
  // Past this check the part, complete and abort branches may use the iterator without testing it
  // again.
  if (onUpload && upload == Uploads.end())
    return storeErrorAnswer(404, "NoSuchUpload", "The specified upload does not exist.");

  if (operation == "PutObject") {
    Objects[key] = body;
    return ok("", {{"ETag", quotedMD5(body)}});
  }
  if (operation == "CreateMultipartUpload") {
    const std::string made = "up" + std::to_string(++nextUpload_);
    // Creates the empty entry that later requests look up; the first upload is "up1".
    Uploads[made];
    return ok("<InitiateMultipartUploadResult><Bucket>files</Bucket><Key>" + key +
              "</Key><UploadId>" + made + "</UploadId></InitiateMultipartUploadResult>");
  }
  const int number = query.contains("partNumber") ? std::stoi(query["partNumber"]) : 0;
  if (operation == "UploadPart") {
    // Sending the same number again replaces the earlier part.
    upload->second[number] = body;
    return ok("", {{"ETag", quotedMD5(body)}});
  }
  if (operation == "UploadPartCopy") {
    const std::string source = percentDecoded(copySource);
    const auto object = Objects.find(source.substr(source.find('/') + 1));
    if (!source.starts_with("files/") || object == Objects.end())
      return storeErrorAnswer(404, "NoSuchKey", "The specified key does not exist.");
    const std::string range = headerOf(r, "x-amz-copy-source-range");
    std::int64_t first = 0, last = 0;
    const std::size_t dash = range.find('-');
    std::from_chars(range.data() + 6, range.data() + dash, first);
    std::from_chars(range.data() + dash + 1, range.data() + range.size(), last);
    if (!range.starts_with("bytes=") || first > last ||
        last >= static_cast<std::int64_t>(object->second.size()))
      return storeErrorAnswer(400, "InvalidRange", "The requested range is not satisfiable.");
    // Both ends of the range are inclusive: "bytes=0-4" takes 5 bytes, and is the longest range a
    // 5-byte object allows.
    std::string part = object->second.substr(static_cast<std::size_t>(first),
                                             static_cast<std::size_t>(last - first + 1));
    // Must be computed before the part is moved into the upload.
    const std::string etag = quotedMD5(part);
    upload->second[number] = std::move(part);
    return ok("<CopyPartResult><ETag>" + etag + "</ETag></CopyPartResult>");
  }
  if (operation == "CompleteMultipartUpload") {
    const auto listed = listedParts(body);
    std::string joined;
    std::size_t total = 0;
    for (const auto& stored : upload->second) total += stored.second.size();
    joined.reserve(total);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const auto part = upload->second.find(listed[i].first);
      if (part == upload->second.end() || quotedMD5(part->second) != listed[i].second)
        return storeErrorAnswer(400, "InvalidPart", "One or more parts could not be found.");
      // Only the last listed part may be below the floor. Either refusal in this loop leaves the
      // upload and any existing object untouched, since both change only after the loop.
      if (i + 1 < listed.size() &&
          static_cast<std::int64_t>(part->second.size()) < store::kPartSizeFloor)
        return storeErrorAnswer(400, "EntityTooSmall", "A part is smaller than allowed.");
      joined += part->second;
    }
    Objects[key] = std::move(joined);
    Uploads.erase(upload);
    return ok("<CompleteMultipartUploadResult><Key>" + key +
              "</Key></CompleteMultipartUploadResult>");
  }
  if (operation == "AbortMultipartUpload") {
    Uploads.erase(upload);
    return store::HttpResponse{204, {}, ""};
  }
  if (operation == "HeadObject") {
    const auto object = Objects.find(key);
    if (object == Objects.end()) return store::HttpResponse{404, {}, ""};
    return ok("", {{"Content-Length", std::to_string(object->second.size())},
                   {"ETag", quotedMD5(object->second)}});
  }
  // Reached by methods with no branch above, such as GET, whose method name serves as the
  // operation.
  return storeErrorAnswer(501, "NotImplemented", "Not implemented here.");
}

}  // namespace drovlin::testing
