// The object store's configuration: the AWS tools' precedence between the
// environment and the shared files, their syntax, the endpoint's forms, and
// errors that never show a key.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config.h"
#include "testdir.h"

namespace drovlin::store {
namespace {

class mapEnvironment : public environment {
 public:
  std::map<std::string, std::string> vars;
  std::optional<std::string> getEnv(std::string_view name) const override {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  std::expected<std::string, Error> workingDir() const override { return "/"; }
};

constexpr const char* credentialsFile =
    "# the keys\n"
    "[default]\n"
    "aws_access_key_id = AKIDFILE\n"
    "aws_secret_access_key = file/default+s3cr3t\n"
    "\n"
    "[board]\n"
    "AWS_Access_Key_ID=AKIDBOARD\n"
    "aws_secret_access_key=board/s3cr3t\n"
    "aws_session_token = board-token\n";

constexpr const char* configFile =
    "[default]\n"
    "region = eu-west-3\n"
    "[profile board]\n"
    "region = auto\n"
    "endpoint_url = https://board.example.net\n"
    "ca_bundle = /etc/board-ca.pem\n"
    "[profile r2]\n"
    "; keys in the config file, and an endpoint for s3 alone\n"
    "aws_access_key_id = AKIDR2\n"
    "aws_secret_access_key = r2s3cr3t\n"
    "services = r2-services\n"
    "endpoint_url = https://other.example.net\n"
    "[services r2-services]\n"
    "s3 =\n"
    "  endpoint_url = http://minio.lan:9000/base/\n"
    "[profile cut]\n"
    "aws_access_key_id = AKIDCUT\n";

class StoreConfig : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    writeFile(".aws/credentials", credentialsFile);
    writeFile(".aws/config", configFile);
    env.vars[std::string(homeVariable())] = dir();
  }
  std::expected<Config, Error> load() { return loadConfig(env, systemFileSystem()); }
  // The error of a load with vars (and the home directory) as the
  // environment and credentials, when not null, as the credentials file.
  std::string failureOf(const std::map<std::string, std::string>& vars, const char* credentials) {
    writeFile(".aws/credentials", credentials ? credentials : credentialsFile);
    env.vars = vars;
    env.vars[std::string(homeVariable())] = dir();
    auto c = load();
    EXPECT_FALSE(c.has_value());
    return c ? "" : c.error().text();
  }
  mapEnvironment env;
};

TEST_F(StoreConfig, Precedence) {
  struct row {
    const char* name;
    std::map<std::string, std::string> vars;
    const char* id;
    const char* secret;
    const char* token;
    const char* region;
    const char* host;
    int port;
    bool tls, pathStyle;
    const char* caBundle;
  };
  const std::vector<row> rows = {
      {"default profile, region from its config section",
       {},
       "AKIDFILE",
       "file/default+s3cr3t",
       "",
       "eu-west-3",
       "s3.eu-west-3.amazonaws.com",
       443,
       true,
       false,
       ""},
      {"the environment's keys before the profile's",
       {{"AWS_ACCESS_KEY_ID", "AKIDENV"},
        {"AWS_SECRET_ACCESS_KEY", "envs3cr3t"},
        {"AWS_SESSION_TOKEN", "env-token"},
        {"AWS_PROFILE", "board"}},
       "AKIDENV",
       "envs3cr3t",
       "env-token",
       "auto",
       "board.example.net",
       443,
       true,
       true,
       "/etc/board-ca.pem"},
      {"a named profile: keys, region, endpoint, CA bundle",
       {{"AWS_PROFILE", "board"}},
       "AKIDBOARD",
       "board/s3cr3t",
       "board-token",
       "auto",
       "board.example.net",
       443,
       true,
       true,
       "/etc/board-ca.pem"},
      {"AWS_REGION before AWS_DEFAULT_REGION before the file",
       {{"AWS_REGION", "ap-south-1"}, {"AWS_DEFAULT_REGION", "us-west-1"}},
       "AKIDFILE",
       "file/default+s3cr3t",
       "",
       "ap-south-1",
       "s3.ap-south-1.amazonaws.com",
       443,
       true,
       false,
       ""},
      {"AWS_DEFAULT_REGION before the file",
       {{"AWS_DEFAULT_REGION", "us-west-1"}},
       "AKIDFILE",
       "file/default+s3cr3t",
       "",
       "us-west-1",
       "s3.us-west-1.amazonaws.com",
       443,
       true,
       false,
       ""},
      {"keys from the config file; the services section's s3 endpoint first",
       {{"AWS_PROFILE", "r2"}},
       "AKIDR2",
       "r2s3cr3t",
       "",
       "us-east-1",
       "minio.lan",
       9000,
       false,
       true,
       ""},
      {"AWS_ENDPOINT_URL before the files",
       {{"AWS_PROFILE", "r2"}, {"AWS_ENDPOINT_URL", "http://127.0.0.1:9001"}},
       "AKIDR2",
       "r2s3cr3t",
       "",
       "us-east-1",
       "127.0.0.1",
       9001,
       false,
       true,
       ""},
      {"AWS_ENDPOINT_URL_S3 before AWS_ENDPOINT_URL, AWS_CA_BUNDLE before the file",
       {{"AWS_PROFILE", "board"},
        {"AWS_ENDPOINT_URL", "http://127.0.0.1:9001"},
        {"AWS_ENDPOINT_URL_S3", "https://[::1]:9443"},
        {"AWS_CA_BUNDLE", "/tmp/ca.pem"}},
       "AKIDBOARD",
       "board/s3cr3t",
       "board-token",
       "auto",
       "[::1]",
       9443,
       true,
       true,
       "/tmp/ca.pem"},
      {"other files named by the environment; default region",
       {{"AWS_SHARED_CREDENTIALS_FILE", "~/elsewhere/creds"},
        {"AWS_CONFIG_FILE", "/nonexistent/config"}},
       "AKIDELSE",
       "elsewheres3cr3t",
       "",
       "us-east-1",
       "s3.us-east-1.amazonaws.com",
       443,
       true,
       false,
       ""},
  };
  writeFile("elsewhere/creds",
            "[default]\naws_access_key_id=AKIDELSE\naws_secret_access_key=elsewheres3cr3t\n");
  const std::string home = dir();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    env.vars = r.vars;
    env.vars[std::string(homeVariable())] = home;
    auto c = load();
    ASSERT_TRUE(c.has_value()) << c.error().text();
    EXPECT_EQ(c->Keys.AccessKeyID, r.id);
    EXPECT_EQ(c->Keys.SecretAccessKey, r.secret);
    EXPECT_EQ(c->Keys.SessionToken, r.token);
    EXPECT_EQ(c->Region, r.region);
    EXPECT_EQ(c->Server.Host, r.host);
    EXPECT_EQ(c->Server.Port, r.port);
    EXPECT_EQ(c->Server.TLS, r.tls);
    EXPECT_EQ(c->Server.PathStyle, r.pathStyle);
    EXPECT_EQ(c->CABundle, r.caBundle);
  }
  env.vars = {{std::string(homeVariable()), home}, {"AWS_PROFILE", "r2"}};
  auto c = load();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Server.BasePath, "/base");
}

// Every failure names what is wrong and where, and never a key.
TEST_F(StoreConfig, ErrorsNameTheProblemNeverAKey) {
  struct row {
    const char* name;
    std::map<std::string, std::string> vars;
    const char* credentials;  // replaces the credentials file when not null
    const char* wanted;
  };
  const std::vector<row> rows = {
      {"a profile in neither file",
       {{"AWS_PROFILE", "nosuch"}},
       nullptr,
       "the profile \"nosuch\" is in neither"},
      {"half the keys in the environment",
       {{"AWS_SECRET_ACCESS_KEY", "envs3cr3t"}},
       nullptr,
       "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY must be set together"},
      {"half the keys in a profile",
       {{"AWS_PROFILE", "cut"}},
       nullptr,
       "has only one of aws_access_key_id and aws_secret_access_key"},
      {"no keys anywhere", {}, "[other]\nregion=x\n", "no credentials for the object store"},
      {"a line that is no setting",
       {},
       "[default]\naws_secret_access_key brokens3cr3t\n",
       "line 2: neither a section nor a setting"},
      {"a setting before any section",
       {},
       "aws_secret_access_key=brokens3cr3t\n",
       "line 1: a setting before the first section"},
      {"an endpoint that is no address",
       {{"AWS_ENDPOINT_URL", "ftp://x"}},
       nullptr,
       "not an http:// or https:// address"},
      {"a region that is no host name",
       {{"AWS_REGION", "us east"}},
       nullptr,
       "the region \"us east\" is not a region's name"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string text = failureOf(r.vars, r.credentials);
    EXPECT_NE(text.find(r.wanted), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_EQ(text.find("AKID"), std::string::npos) << text;
  }
}

// An endpoint is refused by the name of its setting and what is wrong with
// it; its user information and its query (a password, a signature) never
// reach a message.
TEST_F(StoreConfig, EndpointFaultsNameTheSettingNeverTheAddress) {
  struct row {
    const char* name;
    const char* endpoint;
  };
  const std::vector<row> endpoints = {
      {"a user and a password", "https://user:hunter2@s3.example.net"},
      {"a signed query", "https://s3.example.net/?X-Amz-Signature=hunter2"},
      {"a query without a path", "https://s3.example.net?token=hunter2"},
  };
  struct source {
    const char* setting;  // what the message names
    const char* variable;
    const char* config;  // what follows "[profile leak]", with @ for the endpoint
  };
  const std::vector<source> sources = {
      {"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL_S3", ""},
      {"AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL", ""},
      {"endpoint_url of the profile \"leak\" in ", nullptr, "endpoint_url = @\n"},
      {"the s3 endpoint_url of the services section \"svc\" in ", nullptr,
       "services = svc\n[services svc]\ns3 =\n  endpoint_url = @\n"},
  };
  const std::string home = dir();
  for (const source& from : sources) {
    for (const row& r : endpoints) {
      SCOPED_TRACE(std::string(from.setting) + ", " + r.name);
      std::string config = from.config;
      if (std::size_t at = config.find('@'); at != std::string::npos)
        config.replace(at, 1, r.endpoint);
      writeFile(".aws/config", "[profile leak]\n" + config);
      env.vars = {{std::string(homeVariable()), home},
                  {"AWS_PROFILE", "leak"},
                  {"AWS_ACCESS_KEY_ID", "AKIDENV"},
                  {"AWS_SECRET_ACCESS_KEY", "envs3cr3t"}};
      if (from.variable) env.vars[from.variable] = r.endpoint;
      auto c = load();
      ASSERT_FALSE(c.has_value());
      const std::string text = c.error().text();
      EXPECT_TRUE(text.starts_with(from.setting)) << text;
      EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
      EXPECT_EQ(text.find("user:"), std::string::npos) << text;
      EXPECT_TRUE(text.ends_with(" is not taken")) << text;
    }
  }
}

// A key, a token, a region or a profile name with a control character would
// write header lines of its own into every request: refused before anything
// is sent, by the setting's name alone, in one line.
TEST_F(StoreConfig, ControlCharactersAreRefusedBySetting) {
  struct row {
    std::map<std::string, std::string> vars;
    const char* credentials;  // replaces the credentials file when not null
    const char* wanted;
  };
  const std::map<std::string, std::string> envKeys = {{"AWS_ACCESS_KEY_ID", "AKIDENV"},
                                                      {"AWS_SECRET_ACCESS_KEY", "envs3cr3t"}};
  auto with = [&](std::map<std::string, std::string> more) {
    more.insert(envKeys.begin(), envKeys.end());
    return more;
  };
  const std::vector<row> rows = {
      {with({{"AWS_SESSION_TOKEN", "tok\r\nX-Injected: 1"}}), nullptr,
       "AWS_SESSION_TOKEN holds a control character"},
      {with({{"AWS_SECURITY_TOKEN", "tok\nX-Injected: 1"}}), nullptr,
       "AWS_SECURITY_TOKEN holds a control character"},
      {{{"AWS_ACCESS_KEY_ID", "AKID\r\nX-Injected: 1"}, {"AWS_SECRET_ACCESS_KEY", "envs3cr3t"}},
       nullptr,
       "AWS_ACCESS_KEY_ID holds a control character"},
      {{{"AWS_ACCESS_KEY_ID", "AKIDENV"}, {"AWS_SECRET_ACCESS_KEY", "env\x7fs3cr3t"}},
       nullptr,
       "AWS_SECRET_ACCESS_KEY holds a control character"},
      {with({{"AWS_REGION", "us-east-1\r\nX-Injected: 1"}}), nullptr,
       "AWS_REGION holds a control character"},
      {with({{"AWS_DEFAULT_REGION", "us-east-1\nX-Injected: 1"}}), nullptr,
       "AWS_DEFAULT_REGION holds a control character"},
      {with({{"AWS_ENDPOINT_URL", "https://s3.example.net\r\nX-Injected: 1"}}), nullptr,
       "AWS_ENDPOINT_URL: a control character"},
      {{{"AWS_PROFILE", "board\nX-Injected: 1"}}, nullptr, "AWS_PROFILE holds a control character"},
      {{},
       "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = s3cr3t\n"
       "aws_session_token =\n  tok\n  X-Injected: 1\n",
       "aws_session_token of the profile \"default\" in "},
      {{},
       "[default]\naws_access_key_id = AKID\x01FILE\naws_secret_access_key = s3cr3t\n",
       "aws_access_key_id of the profile \"default\" in "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.wanted);
    const std::string text = failureOf(r.vars, r.credentials);
    EXPECT_TRUE(text.starts_with(r.wanted)) << text;
    EXPECT_EQ(text.find("Injected"), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  // A file written with CR LF line ends gives its values without the CR.
  writeFile(".aws/credentials",
            "[default]\r\naws_access_key_id = AKIDCRLF\r\naws_secret_access_key = s3\r\n"
            "aws_session_token = tok\r\n");
  env.vars = {{std::string(homeVariable()), dir()}};
  auto c = load();
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_EQ(c->Keys.AccessKeyID, "AKIDCRLF");
  EXPECT_EQ(c->Keys.SessionToken, "tok");
}

// A shared file is read up to 16 MiB: a larger one, or a device that never
// ends, is refused before it fills the memory.
TEST_F(StoreConfig, SharedFilesAreBounded) {
  std::string huge = "[default]\naws_access_key_id = AKIDHUGE\naws_secret_access_key = s3\n";
  huge.resize(static_cast<std::size_t>(kMaxSharedFileBytes) + 1, '#');
  std::vector<std::string> files = {writeFile("huge", huge)};
#ifndef _WIN32
  files.push_back("/dev/zero");
#endif
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    env.vars["AWS_SHARED_CREDENTIALS_FILE"] = file;
    auto c = load();
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().text(), "the shared credentials file: " + file + ": larger than 16 MB");
  }
  huge.resize(static_cast<std::size_t>(kMaxSharedFileBytes));
  env.vars["AWS_SHARED_CREDENTIALS_FILE"] = writeFile("huge", huge);
  auto c = load();
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_EQ(c->Keys.AccessKeyID, "AKIDHUGE");
}

TEST(StoreEndpoint, Forms) {
  struct row {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    int port;
    const char* base;
  };
  const std::vector<row> rows = {
      {"https://s3.example.net", true, true, "s3.example.net", 443, ""},
      {"HTTP://MinIO.lan:9000/", true, false, "minio.lan", 9000, ""},
      {"http://10.0.0.2/store/api//", true, false, "10.0.0.2", 80, "/store/api"},
      {"https://[::1]:8443", true, true, "[::1]", 8443, ""},
      {"s3.example.net", false, false, "", 0, ""},
      {"https://user:pw@s3.example.net", false, false, "", 0, ""},
      {"https://s3.example.net:0", false, false, "", 0, ""},
      {"https://s3.example.net:70000", false, false, "", 0, ""},
      {"https://s3.example.net:", false, false, "", 0, ""},
      {"https://:9000", false, false, "", 0, ""},
      {"https://s3.example.net/?x=1", false, false, "", 0, ""},
      {"https://s3.example.net?x=1", false, false, "", 0, ""},
      {"https://s3.example.net#top", false, false, "", 0, ""},
      {"https://s3.exa\nmple.net", false, false, "", 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.url);
    auto e = parseEndpoint(r.url);
    ASSERT_EQ(e.has_value(), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(e->TLS, r.tls);
    EXPECT_EQ(e->Host, r.host);
    EXPECT_EQ(e->Port, r.port);
    EXPECT_EQ(e->BasePath, r.base);
  }
}

}  // namespace
}  // namespace drovlin::store
