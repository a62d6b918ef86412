/*
 * Looks up a file's Content-Type in a fixed table by the lower-cased text after the last dot of
 * its name. The lookup is a binary search, so the table must stay sorted, and whatever it does not
 * list gets the default type.
 */
#include "content_type.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "text.h"

namespace drovlin {
namespace {

constexpr std::string_view kDefault = "application/octet-stream";

// Sorted by extension, lower case.
constexpr std::array<std::pair<std::string_view, std::string_view>, 33> kTypes{{
    {"7z", "application/x-7z-compressed"},
    {"arc", "application/x-freearc"},
    {"arj", "application/x-arj"},
    {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"csv", "text/csv"},
    {"diz", "text/plain"},
    {"doc", "application/msword"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"iso", "application/x-iso9660-image"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"lha", "application/x-lzh-compressed"},
    {"lzh", "application/x-lzh-compressed"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"nfo", "text/plain"},
    {"ogg", "audio/ogg"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"rar", "application/vnd.rar"},
    {"tar", "application/x-tar"},
    {"tgz", "application/gzip"},
    {"txt", "text/plain"},
    {"wav", "audio/wav"},
    {"webp", "image/webp"},
    {"xz", "application/x-xz"},
    {"zip", "application/zip"},
    {"zoo", "application/x-zoo"},
    {"zst", "application/zstd"},
}};

// An entry added out of order would be missed by the binary search; this stops the build instead.
static_assert(std::ranges::is_sorted(kTypes, {},
                                     &std::pair<std::string_view, std::string_view>::first));

}  // namespace

std::string_view contentTypeOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // Only the last dot counts: "a.tar.gz" is looked up as "gz". A name without a dot, or ending in
  // one, has no extension.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return kDefault;
  // The longest extensions in the table have 4 characters, such as "jpeg". Adding a longer one
  // means raising this limit.
  if (name.size() - dot - 1 > 4) return kDefault;
  const std::string ext = toLowerASCII(name.substr(dot + 1));
  const auto it = std::ranges::lower_bound(kTypes, std::string_view(ext), {},
                                           &std::pair<std::string_view, std::string_view>::first);
  // lower_bound gives the first entry not below ext, which may be another one: "htm" lands on
  // "iso". Hence the test for equality.
  return it != kTypes.end() && it->first == ext ? it->second : kDefault;
}

}  // namespace drovlin
