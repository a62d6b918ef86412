#include "content_type.h"

#include <gtest/gtest.h>

#include <string_view>

namespace drovlin {
namespace {

TEST(ContentType, ByTheNamesExtensionInAnyCase) {
  const struct {
    std::string_view name, type;
  } cases[] = {
      {"ALL.ZIP", "application/zip"},
      {"game.arj", "application/x-arj"},
      {"source.tar.gz", "application/gzip"},
      {"file_id.diz", "text/plain"},
      {"Readme.Txt", "text/plain"},
      {"cover.JPEG", "image/jpeg"},
      {"tune.mp3", "audio/mpeg"},
      {"manual.pdf", "application/pdf"},
      {"setup.exe", "application/octet-stream"},
      {"art.ans", "application/octet-stream"},
      // What a browser would run on the store's address is only downloaded.
      {"page.html", "application/octet-stream"},
      {"logo.svg", "application/octet-stream"},
      {"run.js", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {".zip", "application/zip"},
      {"archive.zipx", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(contentTypeOf(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace drovlin
