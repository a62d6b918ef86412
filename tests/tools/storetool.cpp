// storetool: drives the object store client from a test, on both builds. The
// configuration comes from the AWS_* environment as the door's would.
//
//   storetool [--connect-ms N] [--idle-ms N] [--retry-base-ms N] BUCKET COMMAND [ARG...]
//     head                       HeadBucket
//     put KEY FILE [TYPE]        uploads FILE (multipart above one part)
//     list PREFIX [DELIMITER]    one key a line, then "prefix: P" lines
//     delete KEY...              DeleteObjects
//     uploads                    one "key uploadId" line per upload in progress
//     archive [--sha256] KEY FILE...
//                                uploads each FILE as "<KEY's folder>/<its name>", then
//                                composes their archive as KEY; prints "archive SIZE
//                                [SHA256]", "archive bytes sent: N" (the bodies sent for
//                                the archive alone) and "archive requests: N"
//
// Standard output carries the listings and, last, "requests: N"; an error goes
// to standard error as "storetool: <error>" with exit code 1; 2 for a bad
// command line.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "client.h"
#include "compose.h"
#include "config.h"
#include "content_type.h"
#include "fs.h"
#include "paths.h"
#include "process.h"
#include "store_archive.h"
#include "zip.h"

namespace {

using namespace drovlin;

int usage() {
  std::fputs(
      "usage: storetool [--connect-ms N] [--idle-ms N] [--retry-base-ms N] BUCKET "
      "head|put|list|delete|uploads|archive [ARG...]\n",
      stderr);
  return 2;
}

int fail(const Error& err) {
  std::fprintf(stderr, "storetool: %s\n", err.text().c_str());
  return 1;
}

// Uploads path as folder + its name, as a pass would: its CRC-32s read first.
std::expected<uploadedFile, Error> upload(store::Client& c, const std::string& folder,
                                          const std::string& path) {
  auto in = systemFileSystem().openRead(path);
  if (!in) return std::unexpected(in.error());
  auto info = (*in)->stat();
  if (!info) return std::unexpected(info.error());
  auto modTime = (*in)->modTime();
  if (!modTime) return std::unexpected(modTime.error());
  const std::string name = paths::base(path);
  uploadedFile f{folder + name, path, info->Size, *modTime, 0, 0};
  std::vector<char> buf(std::size_t{1} << 20);
  for (std::int64_t at = 0; at < f.Size;) {
    auto n = (*in)->readAt(at, buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(Error::msg("shorter than it was").wrap("read " + path));
    const std::span<const char> piece(buf.data(), *n);
    const auto inHead = static_cast<std::size_t>(
        std::clamp<std::int64_t>(store::kPartSizeFloor - at, 0, std::ssize(piece)));
    f.HeadCrc = zipCRC32(piece.first(inHead), f.HeadCrc);
    f.Crc = zipCRC32(piece, f.Crc);
    at += static_cast<std::int64_t>(*n);
  }
  if (Error err = c.uploadFile(f.Key, **in, f.Size, contentTypeOf(name)))
    return std::unexpected(err);
  return f;
}

Error archive(store::Client& c, std::vector<std::string> args) {
  const bool sha = !args.empty() && args[0] == "--sha256";
  if (sha) args.erase(args.begin());
  if (args.size() < 2) return Error::msg("bad command line");
  const std::string& key = args[0];
  const std::string folder = key.substr(0, key.rfind('/') + 1);
  std::vector<CopiedFile> copied;
  std::vector<uploadedFile> files;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto f = upload(c, folder, args[i]);
    if (!f) return f.error();
    copied.push_back({f->Source, paths::base(f->Source), f->Size});
    files.push_back(std::move(*f));
  }
  const std::int64_t before = c.bodyBytesSent();
  const int requestsBefore = c.requestsSent();
  auto made =
      uploadArchive(c, key, key.substr(folder.size()), copied, files, systemFileSystem(), sha);
  if (!made) return made.error();
  std::printf("archive %lld%s%s\n", static_cast<long long>(made->Size), sha ? " " : "",
              made->Sha256.c_str());
  std::printf("archive bytes sent: %lld\n", static_cast<long long>(c.bodyBytesSent() - before));
  std::printf("archive requests: %d\n", c.requestsSent() - requestsBefore);
  return {};
}

Error run(store::Client& c, const std::string& command, const std::vector<std::string>& args) {
  if (command == "head" && args.empty()) return c.headBucket();
  if (command == "put" && (args.size() == 2 || args.size() == 3)) {
    auto in = systemFileSystem().openRead(args[1]);
    if (!in) return in.error();
    auto info = (*in)->stat();
    if (!info) return info.error();
    return c.uploadFile(args[0], **in, info->Size, args.size() == 3 ? args[2] : "");
  }
  if (command == "list" && (args.size() == 1 || args.size() == 2)) {
    std::vector<std::string> prefixes;
    auto objects = c.listObjects(args[0], args.size() == 2 ? args[1] : "", &prefixes);
    if (!objects) return objects.error();
    for (const auto& o : *objects)
      std::printf("%s %lld\n", o.Key.c_str(), static_cast<long long>(o.Size));
    for (const auto& p : prefixes) std::printf("prefix: %s\n", p.c_str());
    return {};
  }
  if (command == "delete" && !args.empty()) return c.deleteObjects(args);
  if (command == "archive") return archive(c, args);
  if (command == "uploads" && args.empty()) {
    auto uploads = c.listMultipartUploads();
    if (!uploads) return uploads.error();
    for (const auto& u : *uploads) std::printf("%s %s\n", u.Key.c_str(), u.UploadID.c_str());
    return {};
  }
  return Error::msg("bad command line");
}

}  // namespace

int main(int argc, char** argv) {
  prepareStdio();
  std::vector<std::string> args = processArgs(argc, argv);
  store::ClientOptions options;
  std::size_t i = 1;
  for (; i + 1 < args.size() && args[i].starts_with("--"); i += 2) {
    long long n = 0;
    const std::string& v = args[i + 1];
    if (std::from_chars(v.data(), v.data() + v.size(), n).ec != std::errc{}) return usage();
    const std::chrono::milliseconds ms(n);
    if (args[i] == "--connect-ms") {
      options.Time.Connect = ms;
    } else if (args[i] == "--idle-ms") {
      options.Time.Idle = ms;
    } else if (args[i] == "--retry-base-ms") {
      options.Retry.Base = ms;
    } else {
      return usage();
    }
  }
  if (args.size() < i + 2) return usage();
  auto config = store::loadConfig(systemEnvironment(), systemFileSystem());
  if (!config) return fail(config.error());
  auto client = store::Client::open(*config, args[i], options);
  if (!client) return fail(client.error());
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i + 2),
                                      args.end());
  Error err = run(**client, args[i + 1], rest);
  std::fflush(stdout);
  if (err.text() == "bad command line") return usage();
  std::printf("requests: %d\n", (*client)->requestsSent());
  if (err) return fail(err);
  return 0;
}
