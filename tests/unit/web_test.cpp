#include "web.h"

#include <gtest/gtest.h>

namespace drovlin {
namespace {

TEST(Web, NormalizeBaseURL) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"https://bbs.example.com", "https://bbs.example.com"},
      {"bbs.example.com", "https://bbs.example.com"},
      {"  bbs.example.com///  ", "https://bbs.example.com"},
      {"http://bbs.example.com/", "http://bbs.example.com"},
      {"ftp://x/a/b//", "ftp://x/a/b"},
      {"host/path://odd", "host/path://odd"},
      {"\t\u00a0/files/\u3000", "https:///files"},
      {"", ""},
      {"   ", ""},
      {"////", ""},
      {" / / ", "https:/// "},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeBaseURL(c.in), c.want) << "in: [" << c.in << "]";
}

TEST(Web, PublicURL) {
  EXPECT_EQ(publicURL("https://bbs.example.com", "bob", "0123456789abcdef"),
            "https://bbs.example.com/webfiles/bob/0123456789abcdef/");
  EXPECT_EQ(publicURL("https://x//", "Zo\xc3\xab", "ab"), "https://x/webfiles/Zo\xc3\xab/ab/");
}

}  // namespace
}  // namespace drovlin
