// HTTP/1.1 over TCP or TLS with WinHTTP: Schannel and the system's
// certificate store. Windows 7 leaves TLS 1.1 and 1.2 off in WinHTTP unless
// the program switches them on, which it does here.
#include "win32.h"
// clang-format off
#include <winhttp.h>
// clang-format on

#include <algorithm>

#include "http.h"
#include "text.h"

namespace drovlin::store {

namespace {

// Answers are small XML documents; an object is never read back.
constexpr std::size_t maxBody = 16u << 20;

struct handle {
  HINTERNET h = nullptr;
  handle() = default;
  explicit handle(HINTERNET v) : h(v) {}
  handle(handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  handle& operator=(handle&& o) noexcept {
    std::swap(h, o.h);
    return *this;
  }
  ~handle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
  explicit operator bool() const { return h != nullptr; }
};

bool certificateFault(DWORD code) {
  return code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_INVALID_CA ||
         code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID ||
         code == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID ||
         code == ERROR_WINHTTP_SECURE_INVALID_CERT || code == ERROR_WINHTTP_SECURE_CERT_REVOKED ||
         code == ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE;
}

// The last WinHTTP error: a time-out, a plain error for the certificate
// (not worth another attempt), else a system code.
Error lastError(std::string_view what) {
  const DWORD code = GetLastError();
  const std::string text(what);
  // Wine's WinHTTP passes some Winsock codes through as they are.
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return Error::timeout(text + ": i/o timeout");
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return Error::sys(static_cast<int>(code), text + ": the connection was refused");
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return Error::sys(static_cast<int>(code), text + ": the connection was cut");
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return Error::msg(text +
                        ": the TLS handshake failed or the certificate is not trusted (WinHTTP "
                        "error 12157)");
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return Error::sys(static_cast<int>(code), text + ": the host name is unknown");
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return Error::sys(static_cast<int>(code), text + ": the answer is not HTTP");
    default:
      break;
  }
  if (certificateFault(code))
    return Error::msg(text + ": the certificate is not trusted (WinHTTP error " +
                      std::to_string(code) + ")");
  return Error::sys(static_cast<int>(code), text + ": WinHTTP error " + std::to_string(code));
}

// Reads the answer's body to its end into body, at most maxBody bytes, under
// the low-speed limit (checked as each read returns; the receive time-out
// bounds each read). moved counts the request's bytes.
Error readBody(HINTERNET request, std::string& body, const std::string& where,
               lowSpeedWindow& window, std::uint64_t moved) {
  for (;;) {
    if (window.tooSlow(lowSpeedWindow::clock::now(), moved + body.size()))
      return window.error("receive " + where);
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) return lastError("receive " + where);
    if (available == 0) return {};
    if (body.size() + available > maxBody)
      return Error::msg("receive " + where + ": the answer is too large");
    const std::size_t at = body.size();
    body.resize(at + available);
    DWORD got = 0;
    if (!WinHttpReadData(request, body.data() + at, available, &got))
      return lastError("receive " + where);
    body.resize(at + got);
  }
}

// Whether the answer came whole. Every answer of a store says where its
// body ends, but WinHTTP takes a connection closed inside the header for
// the end of a header without a length, and one closed inside the body for
// the body's end: such an answer was cut short.
bool whole(const HttpResponse& r, const std::string& method) {
  if (method == "HEAD" || r.Status < 200 || r.Status == 204 || r.Status == 304) return true;
  if (toLowerASCII(r.header("Transfer-Encoding")).find("chunked") != std::string::npos) return true;
  const std::string length = r.header("Content-Length");
  return !length.empty() && length == std::to_string(r.Body.size());
}

class winhttpTransport final : public transport {
 public:
  winhttpTransport(const Endpoint& server, Timeouts timeouts)
      : server_(server), timeouts_(timeouts) {}

  Error setUp() {
    session_ = handle(WinHttpOpen(L"drovlin", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_) return lastError("WinHttpOpen");
    // A redirect is an answer like any other: followed, it would take the
    // request, its signature and its body to another host.
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(session_.h, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects))
      return lastError("WinHTTP: redirects");
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!WinHttpSetOption(session_.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols))
      return lastError("WinHTTP: TLS 1.2");
    const int connect = static_cast<int>(timeouts_.Connect.count());
    const int idle = static_cast<int>(timeouts_.Idle.count());
    // Resolving, connecting, each send and each receive. The receive
    // time-out does not cover the body on its way out: the send time-out
    // does, for a peer that stops reading and, under Wine, for a reset that
    // arrives while a send waits for room in the socket, which Wine can miss.
    if (!WinHttpSetTimeouts(session_.h, connect, connect, idle, idle))
      return lastError("WinHttpSetTimeouts");
    std::string host = server_.Host;
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    connection_ = handle(WinHttpConnect(session_.h, toWide(host).c_str(),
                                        static_cast<INTERNET_PORT>(server_.Port), 0));
    if (!connection_) return lastError("WinHttpConnect " + server_.Host);
    return {};
  }

  std::expected<HttpResponse, Error> roundTrip(const HttpRequest& r) override {
    const std::string where = r.Method + " " + server_.Host;
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (server_.TLS) flags |= WINHTTP_FLAG_SECURE;
    handle request(WinHttpOpenRequest(connection_.h, toWide(r.Method).c_str(),
                                      toWide(r.Target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request) return std::unexpected(lastError("WinHttpOpenRequest " + where));
    // The wait for the answer's headers has a time-out of its own (90 s
    // unless set), apart from the receive time-out of each read.
    DWORD idle = static_cast<DWORD>(timeouts_.capped(timeouts_.Idle).count());
    if (idle == 0)
      return std::unexpected(Error::timeout(where + ": i/o timeout (no time is left)"));
    if (!WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &idle, sizeof idle))
      return std::unexpected(lastError("WinHTTP: the answer's time-out"));
    // Each wait ends by the deadline too.
    if (timeouts_.Deadline != std::chrono::steady_clock::time_point::max()) {
      const int connect = static_cast<int>(timeouts_.capped(timeouts_.Connect).count());
      if (!WinHttpSetTimeouts(request.h, connect, connect, static_cast<int>(idle),
                              static_cast<int>(idle)))
        return std::unexpected(lastError("WinHttpSetTimeouts"));
    }
    // WinHTTP writes Host (the same text) and Content-Length itself.
    std::wstring headers;
    for (const auto& [name, value] : r.Headers) {
      if (name == "Host") continue;
      headers += toWide(name) + L": " + toWide(value) + L"\r\n";
    }
    lowSpeedWindow window(timeouts_);
    window.start(lowSpeedWindow::clock::now(), 0);
    const auto length = static_cast<DWORD>(r.Body.size());
    if (!WinHttpSendRequest(request.h, headers.c_str(), static_cast<DWORD>(-1L),
                            const_cast<char*>(r.Body.data()), length, length, 0))
      return std::unexpected(lastError("send " + where));
    if (!WinHttpReceiveResponse(request.h, nullptr))
      return std::unexpected(lastError("receive " + where));

    HttpResponse response;
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return std::unexpected(lastError("receive " + where));
    response.Status = static_cast<int>(status);
    size = 0;
    WinHttpQueryHeaders(request.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(size / sizeof(wchar_t));
      response.Headers = headerFields(fromWide(raw));
    }
    if (r.Method != "HEAD") {
      const std::uint64_t moved = r.Body.size() + raw.size();
      if (Error err = readBody(request.h, response.Body, where, window, moved))
        return std::unexpected(err);
    }
    if (!whole(response, r.Method))
      return std::unexpected(
          Error::sys(WSAECONNRESET, "receive " + where + ": the answer was cut short"));
    return response;
  }

 private:
  Endpoint server_;
  Timeouts timeouts_;
  handle session_;
  handle connection_;
};

}  // namespace

std::expected<std::unique_ptr<transport>, Error> openTransport(const Endpoint& server,
                                                               const std::string& caBundle,
                                                               Timeouts timeouts) {
  // WinHTTP trusts the system's certificate store and takes no file of CA
  // certificates; a private CA belongs in the store (certutil -addstore Root).
  // Plain HTTP uses no certificate, so the setting does not matter there.
  if (server.TLS && !caBundle.empty())
    return std::unexpected(Error::msg(
        "AWS_CA_BUNDLE (or ca_bundle) is not supported on Windows: add the CA certificate to the "
        "Windows certificate store instead"));
  auto t = std::make_unique<winhttpTransport>(server, timeouts);
  if (Error err = t->setUp()) return std::unexpected(err);
  return t;
}

}  // namespace drovlin::store
