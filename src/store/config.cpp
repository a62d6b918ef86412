/*
 * Gathers what a client of the object store needs (keys, region, endpoint, CA bundle) from
 * environment variables and from the two shared AWS files, credentials and config. loadConfig
 * drives it: it settles the profile, reads both files through loadShared and parseSharedFile,
 * finds the profile's section in each, then resolves the keys, the region and the endpoint, in
 * that order, as the default endpoint is built from the region. Each setting has an order of
 * sources, the environment first, and a set but malformed value ends the load instead of falling
 * through to the next source. The section pointers passed between the helpers borrow from the
 * parsed maps, which loadConfig keeps alive until it returns.
 */
#include "config.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "paths.h"
#include "text.h"

namespace drovlin::store {

namespace {

// A '\r' does not count here, so a line that starts with one is not taken for an indented line;
// trim drops it separately.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text, valid only as long as that text. Dropping '\r' as
// well keeps the carriage return of a CRLF line end out of names and values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (isBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Gives the line's number and the reason, but not the line's text, which may hold a secret key.
Error lineError(std::size_t line, std::string_view what) {
  std::string text = "line ";
  appendDecimal(text, line);
  return Error::msg(text + ": " + std::string(what));
}

// A variable that is set and not empty.
std::optional<std::string> setVariable(const environment& env, std::string_view name) {
  std::optional<std::string> v = env.getEnv(name);
  // A variable set to "" counts as unset, so it does not hide the next source: with AWS_REGION=""
  // the region still comes from AWS_DEFAULT_REGION or the profile.
  if (v && v->empty()) return std::nullopt;
  return v;
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, hence below
// 0x20, and be refused. A tab (0x09) does count as a control character.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A value that goes into a request's header, or into a message, holds no
// control character: a CR or LF would start a header of its own. The error
// names the setting, never the value.
Error controlFault(std::string_view value, std::string_view setting) {
  if (std::none_of(value.begin(), value.end(), isControl)) return {};
  return Error::msg(std::string(setting) + " holds a control character");
}

// The first of the candidates (a value and the name of its setting) that is
// set, checked for control characters; none when no candidate is set.
std::expected<std::optional<std::string>, Error> firstSet(
    std::initializer_list<std::pair<std::optional<std::string>, std::string>> candidates) {
  for (const auto& [v, setting] : candidates) {
    if (!v) continue;
    // The first candidate that is set decides: a fault in it is returned at once, and the later
    // ones are neither used nor checked.
    if (Error e = controlFault(*v, setting)) return std::unexpected(e);
    return *v;
  }
  return std::nullopt;
}

// One shared file, read and parsed; empty when it does not exist.
struct loadedFile {
  // Stays filled when the file does not exist, so that messages can still name it; empty only when
  // there was neither a variable nor a home directory to build it from.
  std::string path;
  sharedFile sections;
};

// A shared file's bytes, at most kMaxSharedFileBytes: a device that never
// ends (/dev/zero) or a huge file is refused, not read into memory.
std::expected<std::string, Error> readBounded(const std::string& path, fileSystem& fs) {
  auto file = fs.openRead(path);
  // The error is passed on unwrapped, because loadShared tests it with isNotExist.
  if (!file) return std::unexpected(file.error());
  std::string text;
  std::string buf(65536, '\0');
  for (;;) {
    auto n = (*file)->read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return text;
    // Tested before the append, so text never grows past the limit; a file of exactly
    // kMaxSharedFileBytes is still accepted.
    if (text.size() + *n > static_cast<std::size_t>(kMaxSharedFileBytes))
      return std::unexpected(Error::msg(path + ": larger than 16 MB"));
    text.append(buf, 0, *n);
  }
}

std::expected<loadedFile, Error> loadShared(const environment& env, fileSystem& fs,
                                            std::string_view variable,
                                            std::string_view defaultName) {
  loadedFile f;
  if (std::optional<std::string> named = setVariable(env, variable)) {
    f.path = *named;
  } else if (std::optional<std::string> home = setVariable(env, homeVariable())) {
    f.path = paths::join(paths::nativeRules(), {*home, ".aws", defaultName});
  } else {
    // With neither the variable nor a home directory there is no file to look for, and that is no
    // error: the environment alone may give every setting.
    return f;
  }
  // "~" at the start means the home directory, as for the AWS tools.
  if ((f.path == "~" || f.path.starts_with("~/") ||
       (paths::nativeRules() == paths::Rules::windows && f.path.starts_with("~\\")))) {
    // Without a home directory the path keeps its "~" and is opened as it stands.
    if (std::optional<std::string> home = setVariable(env, homeVariable()))
      f.path = paths::join(paths::nativeRules(), {*home, std::string_view(f.path).substr(1)});
  }
  std::expected<std::string, Error> text = readBounded(f.path, fs);
  if (!text) {
    // A missing file counts as an empty one, even when the variable named it. Any other failure,
    // such as a file that may not be read, ends the load.
    if (isNotExist(text.error())) return f;
    return std::unexpected(text.error());
  }
  std::expected<sharedFile, Error> parsed = parseSharedFile(*text);
  if (!parsed) return std::unexpected(parsed.error().wrap(f.path));
  f.sections = std::move(*parsed);
  return f;
}

// The pointer borrows from f, which must outlive it and stay unmoved; nullptr means that there is
// no such section.
const std::map<std::string, std::string>* section(const sharedFile& f, const std::string& name) {
  auto it = f.find(name);
  return it == f.end() ? nullptr : &it->second;
}

std::optional<std::string> value(const std::map<std::string, std::string>* s,
                                 const std::string& key) {
  // Taking a null section lets callers chain a lookup onto section() without testing whether it
  // was found. An empty value counts as not set, as with the variables.
  if (s == nullptr) return std::nullopt;
  auto it = s->find(key);
  if (it == s->end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// The profile's section of the config file: [profile name], or [default]
// (also written [profile default]) for the default profile.
const std::map<std::string, std::string>* configSection(const sharedFile& f,
                                                        const std::string& profile) {
  // The "profile " form wins, and the two are not merged: when a file has both [profile default]
  // and [default], the settings of [default] are ignored.
  if (const auto* s = section(f, "profile " + profile)) return s;
  if (profile == "default") return section(f, "default");
  return nullptr;
}

bool validRegion(std::string_view r) {
  return !r.empty() && std::all_of(r.begin(), r.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

// Keys are lowercased, while section names and values keep their case. A section that appears
// twice is merged into one map, where a later setting replaces an earlier one. A '#' after a value
// is part of the value: only whole lines are comments.
std::expected<sharedFile, Error> parseSharedFile(std::string_view text) {
  sharedFile out;
  std::map<std::string, std::string>* current = nullptr;
  // The last top-level key, and whether its value was empty (a nested block
  // may follow it).
  std::string lastKey;
  bool block = false;
  std::size_t number = 0;
  for (std::string_view raw : splitLines(skipByteOrderMark(text))) {
    ++number;
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    // raw cannot be empty here, since its trimmed form is not. Indentation has to be read from raw
    // because trim has removed it from line.
    const bool indented = isBlank(raw.front());
    if (!indented && line.front() == '[') {
      if (line.back() != ']') return std::unexpected(lineError(number, "a section without ']'"));
      // A lone "[" has already failed the test for ']', so the line has at least two characters
      // and size() - 2 cannot wrap.
      std::string name(trim(line.substr(1, line.size() - 2)));
      if (name.empty()) return std::unexpected(lineError(number, "a section without a name"));
      // The pointer stays valid while further sections are added, because inserting into a
      // std::map does not move its elements.
      current = &out[name];
      // Without this, an indented line right after the header would be added to the last key of
      // the section before, now in the new section. With lastKey empty it is read as an ordinary
      // setting.
      lastKey.clear();
      continue;
    }
    if (current == nullptr)
      return std::unexpected(lineError(number, "a setting before the first section"));
    const std::size_t eq = line.find('=');
    if (indented && !lastKey.empty()) {
      if (block && eq != std::string_view::npos && eq != 0) {
        // A nested block: "s3 =" followed by indented settings.
        (*current)[lastKey + "." + toLowerASCII(trim(line.substr(0, eq)))] =
            std::string(trim(line.substr(eq + 1)));
      } else {
        // A continuation line of the value above.
        std::string& v = (*current)[lastKey];
        // "a = 1" followed by an indented "b = 2" gives a the value "1\nb = 2". The line feed is a
        // control character, so a key, a region or an endpoint continued like this is refused
        // later.
        v += '\n';
        v += line;
        // Once plain text has continued the value, it is no longer a block: indented lines that
        // follow are text too, even with a '='.
        block = false;
      }
      continue;
    }
    if (eq == std::string_view::npos || eq == 0)
      return std::unexpected(lineError(number, "neither a section nor a setting"));
    lastKey = toLowerASCII(trim(line.substr(0, eq)));
    if (lastKey.empty()) return std::unexpected(lineError(number, "a setting without a name"));
    std::string v(trim(line.substr(eq + 1)));
    // Only an empty value can open a nested block; this is decided anew at each setting.
    block = v.empty();
    (*current)[lastKey] = std::move(v);
  }
  return out;
}

std::expected<Endpoint, Error> parseEndpoint(std::string_view url) {
  // The address is never quoted: it may hold a password or a signed query.
  auto bad = [](std::string_view why) { return std::unexpected(Error::msg(std::string(why))); };
  if (std::any_of(url.begin(), url.end(), isControl)) return bad("a control character");
  Endpoint e;
  std::string_view rest = url;
  const std::size_t colon = rest.find("://");
  if (colon == std::string_view::npos) return bad("not an http:// or https:// address");
  const std::string scheme = toLowerASCII(rest.substr(0, colon));
  if (scheme == "https") {
    e.TLS = true;
    // The scheme's usual port, kept unless the address gives one of its own.
    e.Port = 443;
  } else if (scheme == "http") {
    e.TLS = false;
    e.Port = 80;
  } else {
    return bad("not an http:// or https:// address");
  }
  rest.remove_prefix(colon + 3);
  // The authority is cut off first, so that the tests for '@' and ':' below look at the host and
  // port only; a path may hold either character.
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? "" : rest.substr(end);
  if (authority.find('@') != std::string_view::npos)
    return bad("a user name or password is not taken");
  if (path.find_first_of("?#") != std::string_view::npos)
    return bad("a query or fragment is not taken");
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad("an IPv6 address without ']'");
    // The host keeps its brackets. This form is handled apart because the colons inside an IPv6
    // address would otherwise be taken for the start of the port.
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("text after the host");
      port = after.substr(1);
    }
  } else if (const std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return bad("no host");
  // The second test catches "host:", whose port is empty: from_chars finds no digits in it and the
  // address is refused, instead of the default port being used.
  if (!port.empty() || authority.ends_with(":")) {
    int n = 0;
    auto r = std::from_chars(port.data(), port.data() + port.size(), n);
    // The test of r.ptr refuses trailing text such as "80x", which from_chars would otherwise read
    // as 80. A number too large for an int is reported through r.ec.
    if (r.ec != std::errc{} || r.ptr != port.data() + port.size() || n < 1 || n > 65535)
      return bad("the port is not a number from 1 to 65535");
    e.Port = n;
  }
  e.Host = toLowerASCII(host);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  e.BasePath = std::string(path);
  // An endpoint given by a setting is addressed path-style, with the bucket in the path, so its
  // host name needs no variant for each bucket.
  e.PathStyle = true;
  return e;
}

namespace {

using profileSection = const std::map<std::string, std::string>*;

// How a message names a setting of a shared file.
std::string fileSetting(std::string_view key, std::string_view profile, std::string_view path) {
  return std::string(key) + " of the profile \"" + std::string(profile) + "\" in " +
         std::string(path);
}

// The keys: the environment's, else the profile's in the credentials file,
// else in the config file.
std::expected<Credentials, Error> credentialsOf(const environment& env, const std::string& profile,
                                                profileSection credSection,
                                                const std::string& credPath,
                                                profileSection confSection,
                                                const std::string& confPath) {
  auto checked = [](const std::optional<std::string>& v, std::string_view setting) {
    // A value that is not set passes, which lets the optional session token go through the same
    // check.
    return v ? controlFault(*v, setting) : Error();
  };
  Credentials keys;
  std::optional<std::string> id = setVariable(env, "AWS_ACCESS_KEY_ID");
  std::optional<std::string> secret = setVariable(env, "AWS_SECRET_ACCESS_KEY");
  // Either variable alone commits to the environment, so an ID from there is never paired with a
  // secret from a file. The session token likewise comes only from the source that gave the keys.
  if (id || secret) {
    if (!id || !secret)
      return std::unexpected(
          Error::msg("AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY must be set together"));
    auto token = firstSet({{setVariable(env, "AWS_SESSION_TOKEN"), "AWS_SESSION_TOKEN"},
                           {setVariable(env, "AWS_SECURITY_TOKEN"), "AWS_SECURITY_TOKEN"}});
    if (!token) return std::unexpected(token.error());
    for (Error e : {checked(id, "AWS_ACCESS_KEY_ID"), checked(secret, "AWS_SECRET_ACCESS_KEY")})
      if (e) return std::unexpected(e);
    keys.AccessKeyID = *id;
    keys.SecretAccessKey = *secret;
    keys.SessionToken = token->value_or("");
    return keys;
  }
  // The credentials file comes first. A section that is absent or has neither key is passed over,
  // but one with half a pair is an error and does not fall through to the config file.
  for (auto [s, file] : {std::pair{credSection, &credPath}, std::pair{confSection, &confPath}}) {
    std::optional<std::string> fid = value(s, "aws_access_key_id");
    std::optional<std::string> fsecret = value(s, "aws_secret_access_key");
    if (!fid && !fsecret) continue;
    if (!fid || !fsecret)
      return std::unexpected(Error::msg("the profile \"" + profile + "\" in " + *file +
                                        " has only one of aws_access_key_id and "
                                        "aws_secret_access_key"));
    std::optional<std::string> ftoken = value(s, "aws_session_token");
    for (const char* key : {"aws_access_key_id", "aws_secret_access_key", "aws_session_token"})
      if (Error e = checked(value(s, key), fileSetting(key, profile, *file)))
        return std::unexpected(e);
    keys.AccessKeyID = *fid;
    keys.SecretAccessKey = *fsecret;
    keys.SessionToken = ftoken.value_or("");
    return keys;
  }
  return std::unexpected(Error::msg(
      "no credentials for the object store: set AWS_ACCESS_KEY_ID and "
      "AWS_SECRET_ACCESS_KEY, or give the profile \"" +
      profile + "\" aws_access_key_id and aws_secret_access_key in the shared credentials file"));
}

// The endpoint: AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL, the profile's services
// section's s3 endpoint_url, its own endpoint_url; else AWS's in the region.
// An endpoint that does not parse is named by its setting, never shown.
std::expected<Endpoint, Error> endpointOf(const environment& env, const sharedFile& conf,
                                          const std::string& profile, profileSection confSection,
                                          const std::string& confPath, const std::string& region) {
  std::optional<std::string> fromServices;
  std::string servicesSetting;
  if (std::optional<std::string> services = value(confSection, "services")) {
    // The profile's "services = x" points to the section [services x] of the same config file.
    // When that section or its s3 block is missing, the candidate is simply unset and the next one
    // is tried.
    fromServices = value(section(conf, "services " + *services), "s3.endpoint_url");
    servicesSetting = "the s3 endpoint_url of the services section " + quotedForMessage(*services) +
                      " in " + confPath;
  }
  const std::pair<std::optional<std::string>, std::string> candidates[] = {
      {setVariable(env, "AWS_ENDPOINT_URL_S3"), "AWS_ENDPOINT_URL_S3"},
      {setVariable(env, "AWS_ENDPOINT_URL"), "AWS_ENDPOINT_URL"},
      {fromServices, servicesSetting},
      {value(confSection, "endpoint_url"), fileSetting("endpoint_url", profile, confPath)},
  };
  for (const auto& [url, setting] : candidates) {
    if (!url) continue;
    std::expected<Endpoint, Error> e = parseEndpoint(*url);
    // A set endpoint that does not parse ends the search, so requests do not go to another store
    // than the one that was configured.
    if (!e) return std::unexpected(e.error().wrap(setting));
    return e;
  }
  // The region is held to lowercase letters, digits and '-' only here, where it becomes part of
  // the host name: "eu-west-1" gives "s3.eu-west-1.amazonaws.com". With an endpoint of one's own,
  // other names are accepted.
  if (!validRegion(region))
    return std::unexpected(Error::msg("the region \"" + region + "\" is not a region's name"));
  Endpoint e;
  e.TLS = true;
  e.Host = "s3." + region + ".amazonaws.com";
  e.Port = 443;
  e.PathStyle = false;
  return e;
}

}  // namespace

std::expected<Config, Error> loadConfig(const environment& env, fileSystem& fs) {
  Config c;
  std::optional<std::string> profile = setVariable(env, "AWS_PROFILE");
  // Remembered because only a profile that was asked for must exist; a missing default is fine
  // when the environment gives the keys. AWS_PROFILE=default counts as asking for it.
  const bool profileNamed = profile.has_value();
  if (profile)
    if (Error e = controlFault(*profile, "AWS_PROFILE")) return std::unexpected(e);
  c.Profile = profile.value_or("default");

  // Both files are read and parsed even when the environment gives the keys, so a malformed file
  // is an error in that case too.
  std::expected<loadedFile, Error> creds =
      loadShared(env, fs, "AWS_SHARED_CREDENTIALS_FILE", "credentials");
  if (!creds) return std::unexpected(creds.error().wrap("the shared credentials file"));
  std::expected<loadedFile, Error> conf = loadShared(env, fs, "AWS_CONFIG_FILE", "config");
  if (!conf) return std::unexpected(conf.error().wrap("the shared config file"));
  // The credentials file heads its sections with the bare profile name, the config file with
  // "profile name", hence the two lookups. Both pointers refer into creds and conf, which must not
  // be moved or changed while they are in use.
  const profileSection credSection = section(creds->sections, c.Profile);
  const profileSection confSection = configSection(conf->sections, c.Profile);
  if (profileNamed && credSection == nullptr && confSection == nullptr)
    return std::unexpected(Error::msg("the profile \"" + c.Profile +
                                      "\" is in neither the shared credentials file nor the "
                                      "shared config file"));

  std::expected<Credentials, Error> keys =
      credentialsOf(env, c.Profile, credSection, creds->path, confSection, conf->path);
  if (!keys) return std::unexpected(keys.error());
  c.Keys = std::move(*keys);

  auto region =
      firstSet({{setVariable(env, "AWS_REGION"), "AWS_REGION"},
                {setVariable(env, "AWS_DEFAULT_REGION"), "AWS_DEFAULT_REGION"},
                {value(confSection, "region"), fileSetting("region", c.Profile, conf->path)}});
  if (!region) return std::unexpected(region.error());
  c.Region = region->value_or("us-east-1");
  std::expected<Endpoint, Error> server =
      endpointOf(env, conf->sections, c.Profile, confSection, conf->path, c.Region);
  if (!server) return std::unexpected(server.error());
  c.Server = std::move(*server);

  // The variable wins over the profile's ca_bundle; an empty string means that neither is set.
  c.CABundle =
      setVariable(env, "AWS_CA_BUNDLE").value_or(value(confSection, "ca_bundle").value_or(""));
  return c;
}

}  // namespace drovlin::store
