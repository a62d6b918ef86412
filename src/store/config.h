// Where the object store is and who the door is to it, read as the AWS
// command-line tool reads it: the AWS_* environment variables first, then the
// profile's sections of the shared credentials and config files.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "error.h"
#include "fs.h"
#include "process.h"

namespace drovlin::store {

/// The keys that sign requests. Never printed: no error text of the store's
/// modules holds any of them.
struct Credentials {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  /// Empty unless the keys are temporary ones.
  std::string SessionToken;
};

/// The store's address, taken apart.
struct Endpoint {
  bool TLS = true;
  std::string Host;
  int Port = 443;
  /// A path the endpoint's URL had before the bucket (no trailing '/').
  std::string BasePath;
  /// Buckets in the path (/bucket/key), as for any endpoint that was given;
  /// otherwise in the host name (bucket.s3.region.amazonaws.com).
  bool PathStyle = true;
};

struct Config {
  Credentials Keys;
  std::string Region;
  Endpoint Server;
  /// A file of CA certificates that replaces the system's; empty for none.
  std::string CABundle;
  /// The profile whose sections were read.
  std::string Profile;
};

/// An INI-style shared file: section name -> key -> value. A key whose value
/// is empty and is followed by indented "key = value" lines (the config
/// file's "s3 =" blocks) holds them as "<key>.<subkey>".
using sharedFile = std::map<std::string, std::map<std::string, std::string>>;

/// Parses the text of ~/.aws/credentials or ~/.aws/config. Lines starting
/// with '#' or ';' are comments; a line that fits no form is an error that
/// names its line number (never its text, which may hold a key).
std::expected<sharedFile, Error> parseSharedFile(std::string_view text);

/// "https://host[:port][/path]" or "http://..." taken apart; the port
/// defaults to 443 or 80. A user name or password, a query, a fragment or a
/// control character is refused; the error says what is wrong and never
/// quotes the address, which may hold a secret.
std::expected<Endpoint, Error> parseEndpoint(std::string_view url);

/// The largest shared file read: a larger one (or a device that never ends)
/// is an error, "<path>: larger than 16 MB".
inline constexpr std::int64_t kMaxSharedFileBytes = std::int64_t{16} << 20;

/// The configuration from the environment and the shared files, with the
/// AWS command-line tool's precedence: credentials from AWS_ACCESS_KEY_ID and
/// AWS_SECRET_ACCESS_KEY (with AWS_SESSION_TOKEN), else the profile
/// (AWS_PROFILE, else "default") in the credentials file, else in the config
/// file; the region from AWS_REGION, AWS_DEFAULT_REGION, the profile's
/// "region", else us-east-1; the endpoint from AWS_ENDPOINT_URL_S3,
/// AWS_ENDPOINT_URL, the profile's services section's s3 endpoint_url, the
/// profile's endpoint_url, else AWS's endpoint of the region; the CA bundle
/// from AWS_CA_BUNDLE, else the profile's ca_bundle. A missing shared file is
/// no error; a profile named by AWS_PROFILE that neither file has is. A key,
/// token, region or profile name holding a control character (a CR or LF
/// would start a header of its own) is refused with an error that names the
/// setting, never its value; so is an endpoint that parseEndpoint refuses,
/// named by its setting ("AWS_ENDPOINT_URL: <what is wrong>").
std::expected<Config, Error> loadConfig(const environment& env, fileSystem& fs);

/// The name of the variable that holds the user's home directory: HOME on
/// POSIX, USERPROFILE on Windows.
std::string_view homeVariable();

}  // namespace drovlin::store
