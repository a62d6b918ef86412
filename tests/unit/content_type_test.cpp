/*
 * Checks that a file's content type follows from its name alone, through a table of names and
 * expected types. Names whose extension is missing or not recognised get application/octet-stream.
 */
#include "content_type.h"

#include <gtest/gtest.h>

#include <string_view>

namespace drovlin {
namespace {

// Every extension the table knows, then the rules around it.
TEST(ContentType, ByTheNamesExtensionInAnyCase) {
  // The text after the last dot decides, and it must match as a whole: "source.tar.gz" counts as
  // gz, while "archive.zipx" is not taken for zip. A name that is nothing but an extension, such
  // as ".zip", still has one, but "trailing." has none.
  const struct {
    std::string_view name, type;
  } cases[] = {
      {"a.7z", "application/x-7z-compressed"},
      {"a.arc", "application/x-freearc"},
      {"a.avi", "video/x-msvideo"},
      {"a.bmp", "image/bmp"},
      {"a.bz2", "application/x-bzip2"},
      {"a.csv", "text/csv"},
      {"a.doc", "application/msword"},
      {"a.flac", "audio/flac"},
      {"a.gif", "image/gif"},
      {"a.iso", "application/x-iso9660-image"},
      {"a.jpg", "image/jpeg"},
      {"a.lha", "application/x-lzh-compressed"},
      {"a.lzh", "application/x-lzh-compressed"},
      {"a.mp4", "video/mp4"},
      {"a.nfo", "text/plain"},
      {"a.ogg", "audio/ogg"},
      {"a.png", "image/png"},
      {"a.rar", "application/vnd.rar"},
      {"a.tar", "application/x-tar"},
      {"a.tgz", "application/gzip"},
      {"a.wav", "audio/wav"},
      {"a.webp", "image/webp"},
      {"a.xz", "application/x-xz"},
      {"a.zoo", "application/x-zoo"},
      {"a.zst", "application/zstd"},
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
  // EXPECT lets the loop go on after a mismatch, so one run reports all wrong rows, each with its
  // name.
  for (const auto& c : cases) EXPECT_EQ(contentTypeOf(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace drovlin
