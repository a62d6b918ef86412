#include "web.h"

#include "unicode.h"

namespace drovlin {

namespace {

std::string_view trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string normalizeBaseURL(std::string_view weburl) {
  std::string trimmed = unicode::trimSpace(weburl);
  std::string_view s = trimTrailingSlashes(trimmed);
  if (s.empty()) return {};
  if (s.find("://") != std::string_view::npos) return std::string(s);
  return "https://" + std::string(s);
}

std::string publicURL(std::string_view site, std::string_view user, std::string_view hexName) {
  std::string url(trimTrailingSlashes(site));
  url.append("/webfiles/").append(user).append("/").append(hexName).append("/");
  return url;
}

}  // namespace drovlin
