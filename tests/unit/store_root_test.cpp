// Web roots in an object store.
#include <gtest/gtest.h>

#include <string>

#include "root.h"

namespace drovlin::store {
namespace {

TEST(StoreRoot, OnlyTheExactSchemeIsAStore) {
  EXPECT_TRUE(isStoreRoot("s3://files"));
  for (const char* local : {"./s3://files", "s3:/files", "S3://files", "s3:", " s3://files", ""})
    EXPECT_FALSE(isStoreRoot(local)) << local;
}

// A root that reads like a mistyped store is still a local directory, but
// the sysop is told.
TEST(StoreRoot, MistypedStoresAreToldApart) {
  for (const char* mistyped : {"S3://files", "s3:/files", "S3:/files", "s3:\\files"})
    EXPECT_TRUE(looksLikeStoreRoot(mistyped)) << mistyped;
  for (const char* other : {"s3://files", "./s3:/files", "s3:", "s3:files", "s3x:/files",
                            "/var/www/s3:/x", "C:/www", ""})
    EXPECT_FALSE(looksLikeStoreRoot(other)) << other;
}

TEST(StoreRoot, ParsesBucketAndPrefix) {
  struct row {
    const char* text;
    const char* bucket;
    const char* prefix;
  };
  for (const row& r : {
           row{"s3://files", "files", ""},
           row{"s3://files/", "files", ""},
           row{"s3://my.bbs-01/door", "my.bbs-01", "door"},
           row{"s3://abc/a/b c/ü/", "abc", "a/b c/ü"},
           row{"s3://abc/..a/.b", "abc", "..a/.b"},
       }) {
    auto root = parseRoot(r.text);
    ASSERT_TRUE(root) << r.text << ": " << root.error().text();
    EXPECT_EQ(root->Bucket, r.bucket) << r.text;
    EXPECT_EQ(root->Prefix, r.prefix) << r.text;
  }
  auto bare = parseRoot("s3://files");
  EXPECT_EQ(bare->text(), "s3://files");
  EXPECT_EQ(bare->webfiles(), "webfiles/");
  auto deep = parseRoot("s3://files/a/b/");
  EXPECT_EQ(deep->text(), "s3://files/a/b");
  EXPECT_EQ(deep->webfiles(), "a/b/webfiles/");
}

TEST(StoreRoot, RefusesBadBucketsAndPrefixes) {
  struct row {
    const char* text;
    const char* why;
  };
  for (const row& r : {
           row{"s3://", "no bucket name"},
           row{"s3:///door", "no bucket name"},
           row{"s3://ab", "3 to 63"},
           row{"s3://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "3 to 63"},
           row{"s3://Files", "lower-case"},
           row{"s3://fi_les", "lower-case"},
           row{"s3://files:9000", "lower-case"},
           row{"s3://-files", "starts and ends"},
           row{"s3://files.", "starts and ends"},
           row{"s3://fi..les", "\"..\""},
           row{"s3://192.168.5.4", "IP address"},
           row{"s3://files//door", "empty segment"},
           row{"s3://files//", "empty segment"},
           row{"s3://files/a//b", "empty segment"},
           row{"s3://files/door//", "empty segment"},
           row{"s3://files/./door", "\".\" or \"..\""},
           row{"s3://files/a/..", "\".\" or \"..\""},
           row{"s3://files/../other", "\".\" or \"..\""},
           row{"./s3://files", "not an s3:// address"},
       }) {
    auto root = parseRoot(r.text);
    ASSERT_FALSE(root) << r.text;
    const std::string text = root.error().text();
    EXPECT_TRUE(text.starts_with("web root \"")) << text;
    EXPECT_NE(text.find(r.why), std::string::npos) << r.text << ": " << text;
  }
  // The longest bucket name passes.
  EXPECT_TRUE(parseRoot("s3://" + std::string(63, 'a')));
}

}  // namespace
}  // namespace drovlin::store
