#include "http.h"

#include "text.h"

namespace drovlin::store {

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : Headers)
    if (equalIgnoringASCIICase(n, name)) return v;
  return "";
}

std::string hostHeader(const Endpoint& server) {
  if (server.Port == (server.TLS ? 443 : 80)) return server.Host;
  return server.Host + ":" + std::to_string(server.Port);
}

}  // namespace drovlin::store
