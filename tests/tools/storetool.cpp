// storetool: drives the object store client from a test, on both builds. The
// configuration comes from the AWS_* environment as the door's would.
//
//   storetool [--connect-ms N] [--idle-ms N] [--retry-base-ms N] BUCKET COMMAND [ARG...]
//     head                       HeadBucket
//     put KEY FILE [TYPE]        uploads FILE (multipart above one part)
//     list PREFIX [DELIMITER]    one key a line, then "prefix: P" lines
//     delete KEY...              DeleteObjects
//     uploads                    one "key uploadId" line per upload in progress
//
// Standard output carries the listings and, last, "requests: N"; an error goes
// to standard error as "storetool: <error>" with exit code 1; 2 for a bad
// command line.
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "client.h"
#include "config.h"
#include "fs.h"
#include "process.h"

namespace {

using namespace drovlin;

int usage() {
  std::fputs(
      "usage: storetool [--connect-ms N] [--idle-ms N] [--retry-base-ms N] BUCKET "
      "head|put|list|delete|uploads [ARG...]\n",
      stderr);
  return 2;
}

int fail(const Error& err) {
  std::fprintf(stderr, "storetool: %s\n", err.text().c_str());
  return 1;
}

Error run(store::Client& c, const std::string& command, const std::vector<std::string>& args) {
  if (command == "head" && args.empty()) return c.headBucket();
  if (command == "put" && (args.size() == 2 || args.size() == 3)) {
    auto in = openRead(args[1]);
    if (!in) return in.error();
    auto info = in->stat();
    if (!info) return info.error();
    return c.uploadFile(args[0], *in, info->Size, args.size() == 3 ? args[2] : "");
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
