#include "http.h"

namespace drovlin::store {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : Headers)
    if (sameName(n, name)) return v;
  return "";
}

std::string hostHeader(const Endpoint& server) {
  if (server.Port == (server.TLS ? 443 : 80)) return server.Host;
  return server.Host + ":" + std::to_string(server.Port);
}

}  // namespace drovlin::store
