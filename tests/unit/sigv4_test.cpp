// The request signer against references nobody here wrote: botocore's S3
// signer (run as a program when it is installed, and its signatures recorded
// for the builds that cannot run it) and the worked examples of the S3
// Signature Version 4 documentation.
#include "sigv4.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "digest.h"
#include "source_dir.h"
#include "testdir.h"
#include "text.h"

namespace drovlin::store {
namespace {

using namespace std::chrono;

const sys_seconds signedAt = sys_days{year{2026} / 12 / 16} + hours{10} + minutes{30};
constexpr const char* signedAtText = "20261216T103000Z";

struct signCase {
  const char* name;
  const char* method;
  const char* endpoint;  // scheme and authority
  const char* path;      // not encoded
  fieldList query;
  fieldList headers;  // Host among them
  const char* body;
  const char* token;
  const char* region;
  const char* botocore;  // botocore's Authorization header, recorded
};

Credentials keysOf(const signCase& c) {
  return {"AKIDEXAMPLE7DROVLIN", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", c.token};
}

const std::vector<signCase>& cases() {
  static const std::vector<signCase> table = {
      {"put with blanks, MD5 and type",
       "PUT",
       "http://127.0.0.1:9000",
       "/files/dir/a file  b.txt",
       {},
       {{"Host", "127.0.0.1:9000"},
        {"Content-MD5", "XUFAKrxLKna5cZ2REBfFkg=="},
        {"Content-Type", "text/plain"}},
       "hello",
       "",
       "us-east-1",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE7DROVLIN/20261216/us-east-1/s3/aws4_request, "
       "SignedHeaders=content-md5;content-type;host;x-amz-content-sha256;x-amz-date, "
       "Signature=7978843c64e209dbefaed653aa190b5cb4b5f6929ab56e504272dac34f7dd0a9"},
      {"plus, tilde, percent and non-ASCII",
       "GET",
       "http://127.0.0.1:9000",
       "/files/a+b~c%41/\xc3\xbcnic\xc3\xb8"
       "de \xe2\x82\xac.txt",
       {},
       {{"Host", "127.0.0.1:9000"}},
       "",
       "",
       "us-east-1",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE7DROVLIN/20261216/us-east-1/s3/aws4_request, "
       "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
       "Signature=687472a2ba84ecec8335b7a4b0822e2c67f217f22573fe4dc33e1490e3df7a3e"},
      {"slashes kept as written",
       "GET",
       "https://files.s3.eu-central-1.amazonaws.com",
       "/a//b/./c/../d",
       {},
       {{"Host", "files.s3.eu-central-1.amazonaws.com"}},
       "",
       "",
       "eu-central-1",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE7DROVLIN/20261216/eu-central-1/s3/aws4_request, "
       "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
       "Signature=164090fbb394383e7265d185b69a7463ae278146fbaaf508d13cf479b9cb59ba"},
      {"list with continuation and delimiter",
       "GET",
       "http://127.0.0.1:9000",
       "/files",
       {{"list-type", "2"},
        {"prefix", "web files/\xc3\xa9t\xc3\xa9+"},
        {"delimiter", "/"},
        {"continuation-token", "1/ab+c=="},
        {"max-keys", "1000"}},
       {{"Host", "127.0.0.1:9000"}},
       "",
       "",
       "us-east-1",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE7DROVLIN/20261216/us-east-1/s3/aws4_request, "
       "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
       "Signature=ff4dac17b40d5e6c87c2a407d55dc3f78789ae2f638bea1a1afc51e7c3382b75"},
      {"create multipart upload",
       "POST",
       "http://localhost:9000",
       "/files/big/file.bin",
       {{"uploads", ""}},
       {{"Host", "localhost:9000"}, {"Content-Type", "application/zip"}},
       "",
       "",
       "us-east-1",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE7DROVLIN/20261216/us-east-1/s3/aws4_request, "
       "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, "
       "Signature=e95669c38c8b0c9535479832109f5e5d1b2c952a7906e6dd3b586f8fd108c848"},
      {"upload part",
       "PUT",
       "http://localhost:9000",
       "/files/big/file.bin",
       {{"uploadId", "2~aBc/+=x"}, {"partNumber", "10"}},
       {{"Host", "localhost:9000"}, {"Content-MD5", "rL0Y20zC+Fzt72VPzMSk2A=="}},
       "part body",
       "",
       "us-east-1",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE7DROVLIN/20261216/us-east-1/s3/aws4_request, "
       "SignedHeaders=content-md5;host;x-amz-content-sha256;x-amz-date, "
       "Signature=d67f2ae3154a4c3e68039810aea1047e0320eba9aee63977b88969f700c09938"},
      {"delete objects",
       "POST",
       "https://s3.example.net",
       "/files",
       {{"delete", ""}},
       {{"Host", "s3.example.net"},
        {"Content-MD5", "1B2M2Y8AsgTpgAmY7PhCfg=="},
        {"Content-Type", "application/xml"}},
       "<Delete><Object><Key>a</Key></Object></Delete>",
       "",
       "auto",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE7DROVLIN/20261216/auto/s3/aws4_request, "
       "SignedHeaders=content-md5;content-type;host;x-amz-content-sha256;x-amz-date, "
       "Signature=27033157e8ac63404c0c67dec9c8eda32d8602cd61c76c5e1c81cfd44ba0c6ba"},
      {"session token",
       "HEAD",
       "https://files.s3.us-west-2.amazonaws.com",
       "/",
       {},
       {{"Host", "files.s3.us-west-2.amazonaws.com"}},
       "",
       "IQoJb3JpZ2luX2VjEJr//////////wEaCXVzLXdlc3QtMiJHMEUCIQ+token/==",
       "us-west-2",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE7DROVLIN/20261216/us-west-2/s3/aws4_request, "
       "SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token, "
       "Signature=b33cb596a0f868c460b778165f366fd43c8737e80a9a5ba4d0c71f079e9126a6"},
      {"header value with runs of blanks",
       "PUT",
       "http://127.0.0.1:9000",
       "/files/x",
       {},
       {{"Host", "127.0.0.1:9000"},
        {"Content-Type", "  text/html;   charset=utf-8 "},
        {"Cache-Control", "no-cache"}},
       "<p>x</p>",
       "",
       "us-east-1",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE7DROVLIN/20261216/us-east-1/s3/aws4_request, "
       "SignedHeaders=cache-control;content-type;host;x-amz-content-sha256;x-amz-date, "
       "Signature=4c7569f2599411a87cfc313aac49cada76d502a6c29b85175772523e8c4c1cd1"},
      {"list uploads, abort",
       "DELETE",
       "http://127.0.0.1:9000",
       "/files/big/file.bin",
       {{"uploadId", "VXBsb2FkIElE"}},
       {{"Host", "127.0.0.1:9000"}},
       "",
       "",
       "us-east-1",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE7DROVLIN/20261216/us-east-1/s3/aws4_request, "
       "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
       "Signature=9b7a51477d087b15223181eef0d061a963357bf32de8867d214723f9af947ca4"},
  };
  return table;
}

// The door's signature of a case, as the client would send it.
std::string ours(const signCase& c) {
  Request r;
  r.Method = c.method;
  r.Path = uriEncode(c.path, true);
  r.Query = c.query;
  r.Headers = c.headers;
  auto hash = digestSHA256(std::string_view(c.body));
  EXPECT_TRUE(hash.has_value());
  r.PayloadHash = hexDigits(*hash);
  Error err = signRequest(keysOf(c), c.region, signedAt, r);
  EXPECT_FALSE(err) << err.text();
  for (const auto& [name, value] : r.Headers)
    if (name == "Authorization") return value;
  return "";
}

std::string json(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string json(const fieldList& pairs) {
  std::string out = "[";
  for (const auto& [k, v] : pairs)
    out += (out.size() > 1 ? "," : "") + ("[" + json(k) + "," + json(v) + "]");
  return out + "]";
}

TEST(SigV4, SignsAsBotocoreRecorded) {
  for (const signCase& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ours(c), c.botocore);
  }
}

class SigV4Botocore : public testing::TempDirTest {};

// Runs botocore itself where it is installed (natively; under Wine the Linux
// python3 cannot be started, and the recorded signatures above serve).
TEST_F(SigV4Botocore, SignsAsBotocoreDoesNow) {
  const std::string in = path("cases.json"), out = path("signed.txt");
  {
    std::ofstream f(in, std::ios::binary);
    for (const signCase& c : cases()) {
      const Credentials k = keysOf(c);
      f << "{\"method\":" << json(c.method) << ",\"endpoint\":" << json(c.endpoint)
        << ",\"path\":" << json(c.path) << ",\"query\":" << json(c.query)
        << ",\"headers\":" << json(c.headers) << ",\"body\":" << json(c.body)
        << ",\"access\":" << json(k.AccessKeyID) << ",\"secret\":" << json(k.SecretAccessKey)
        << ",\"token\":" << json(c.token) << ",\"region\":" << json(c.region)
        << ",\"date\":" << json(signedAtText) << "}\n";
    }
  }
  const std::string cmd = "python3 \"" + drovlin::testing::sourceDir() +
                          "/tests/unit/sigv4_botocore.py\" \"" + in + "\" >\"" + out + "\" 2>\"" +
                          path("err.txt") + "\"";
  if (std::system(cmd.c_str()) != 0)
    GTEST_SKIP() << "botocore does not run here: " << testing::readAll(path("err.txt"));
  std::ifstream f(out);
  std::string line;
  for (const signCase& c : cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(std::getline(f, line));
    EXPECT_EQ(ours(c), line);
  }
}

// The worked examples of the S3 documentation (header-based authentication,
// bucket "examplebucket", 24 May 2013), each with the headers it signs.
TEST(SigV4, DocumentedExamples) {
  const Credentials keys{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string date = "20130524T000000Z";
  const std::string host = "examplebucket.s3.amazonaws.com";
  struct example {
    const char* name;
    Request r;
    const char* signature;
  };
  const std::vector<example> examples = {
      {"GET object",
       {"GET",
        "/test.txt",
        {},
        {{"Host", host},
         {"Range", "bytes=0-9"},
         {"x-amz-content-sha256", empty},
         {"x-amz-date", date}},
        empty},
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object",
       {"PUT",
        uriEncode("/test$file.text", true),
        {},
        {{"Host", host},
         {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
         {"x-amz-content-sha256",
          "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"},
         {"x-amz-date", date},
         {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
        "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"},
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET bucket lifecycle",
       {"GET",
        "/",
        {{"lifecycle", ""}},
        {{"Host", host}, {"x-amz-content-sha256", empty}, {"x-amz-date", date}},
        empty},
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET bucket list objects",
       {"GET",
        "/",
        {{"max-keys", "2"}, {"prefix", "J"}},
        {{"Host", host}, {"x-amz-content-sha256", empty}, {"x-amz-date", date}},
        empty},
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.name);
    auto auth = authorization(keys, "us-east-1", date, e.r);
    ASSERT_TRUE(auth.has_value()) << auth.error().text();
    EXPECT_TRUE(auth->ends_with(std::string("Signature=") + e.signature)) << *auth;
    EXPECT_TRUE(auth->starts_with(
        "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "))
        << *auth;
  }
}

}  // namespace
}  // namespace drovlin::store
