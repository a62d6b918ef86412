/*
 * Speaks the server side of WebSocket to a caller whose handshake is already done, and offers the
 * messages as a plain byte stream. wrapWebSocket feeds the library a request made up here and
 * discardHandshakeConn swallows the reply, so that the library enters its open state without the
 * caller seeing anything. After that wsSession::Write sends each call's data as one binary
 * message, and wsSession::Read hands out message bytes from a buffer. Both reach the socket
 * through transportStream, which leaves a socket failure in wsConn for takeError to pick up.
 */
#include "ws.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/error_code.hpp>
#include <exception>
#include <string_view>
#include <utility>

namespace drovlin {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

// The fixed sample key of the handshake examples in RFC 6455.
constexpr const char* kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::size_t kFrameBuffer = 4096;

// The library's transport: a synchronous stream over the discardHandshakeConn.
// A failed Read or Write keeps the program's Error in `failure` so that the
// session can hand it on with its cause; the library only sees an error_code.
class transportStream {
 public:
  using executor_type = net::system_executor;

  // failure is borrowed, not owned, and has to outlive the stream.
  transportStream(std::unique_ptr<discardHandshakeConn> c, Error* failure)
      : c_(std::move(c)), failure_(failure) {}

  // The calls are synchronous, so no I/O context has to be run for them.
  executor_type get_executor() const noexcept { return {}; }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      net::mutable_buffer b = *it;
      // Empty buffers are skipped, as a read into one would return 0 bytes without waiting. The
      // first buffer with room gets one Read and the rest stay untouched: read_some may return
      // less than asked, and going on could block although bytes are already there.
      if (b.size() == 0) continue;
      ioResult r = c_->Read(std::span<char>(static_cast<char*>(b.data()), b.size()));
      ec = fail(r.Err);
      return r.Count;
    }
    ec = {};
    return 0;
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, error_code& ec) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      net::const_buffer b = *it;
      // As in read_some, one non-empty buffer is served per call; the library calls again with
      // what remains.
      if (b.size() == 0) continue;
      ioResult r = c_->Write(std::span<const char>(static_cast<const char*>(b.data()), b.size()));
      ec = fail(r.Err);
      return r.Count;
    }
    ec = {};
    return 0;
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  discardHandshakeConn& conn() { return *c_; }

 private:
  error_code fail(const Error& err) {
    // A success leaves an earlier failure in place. On an error the library gets one of two codes:
    // a receive time-out, say, reaches it as connection_aborted, while takeError later returns the
    // time-out itself.
    if (!err) return {};
    *failure_ = err;
    if (err.isEOF()) return net::error::eof;
    return net::error::connection_aborted;
  }

  std::unique_ptr<discardHandshakeConn> c_;
  Error* failure_;
};

// Closing the WebSocket never closes the socket: it belongs to the BBS.
void teardown(beast::role_type, transportStream&, error_code& ec) { ec = {}; }

template <class TeardownHandler>
void async_teardown(beast::role_type, transportStream&, TeardownHandler&& handler) {
  // There is nothing to wait for, so the handler runs at once, inside this call.
  std::forward<TeardownHandler>(handler)(error_code{});
}

}  // namespace

class wsConn {
 public:
  explicit wsConn(std::unique_ptr<discardHandshakeConn> c) : ws(std::move(c), &failure) {}

  // The socket's own error when the socket failed, else the library's in the
  // program's words. A connection the library no longer has open is over:
  // that is the end of the input.
  Error takeError(const error_code& ec) {
    // Taking the error also clears it, so that a later protocol error is not reported as this old
    // socket failure.
    Error err = std::exchange(failure, Error());
    if (err) return err;
    if (ec == websocket::error::closed) return Error::eof().wrap("the caller closed the WebSocket");
    std::string what = ec == websocket::error::message_too_big
                           ? "a WebSocket message over 1 MiB"
                           : "WebSocket protocol error (" + ec.message() + ")";
    if (!ws.is_open()) return Error::eof().wrap(what);
    return Error::msg(what);
  }

  // Declared before ws, which holds a pointer to it: members are built in this order and destroyed
  // in reverse.
  Error failure;
  websocket::stream<transportStream> ws;
  beast::flat_buffer in;
};

void wsConnDeleter::operator()(wsConn* c) const { delete c; }

ioResult discardHandshakeConn::Write(std::span<const char> data) {
  if (discarded_) return c_->Write(data);
  buf_.append(data.data(), data.size());
  // The search covers all that was gathered, so a blank line split between two writes is still
  // found.
  std::size_t end = buf_.find("\r\n\r\n");
  // The bytes count as written although they went nowhere; otherwise the library would send them
  // again or fail.
  if (end == std::string::npos) return {data.size(), Error()};
  // If the reply and a first frame arrive together, as in "...\r\n\r\nAB", only "AB" goes on to
  // the socket.
  std::string rest = buf_.substr(end + 4);
  std::string().swap(buf_);
  // Set before the rest is written, so that a failure there does not start the gathering anew.
  discarded_ = true;
  if (!rest.empty()) {
    ioResult r = c_->Write(rest);
    if (r.Err) return {data.size(), r.Err};
  }
  return {data.size(), Error()};
}

std::expected<wsConnPtr, Error> wrapWebSocket(connection& conn) {
  try {
    wsHijacker hijacker(conn);
    http::request<http::empty_body> req{http::verb::get, "/bbs", 11};
    req.set(http::field::host, "bbs");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::sec_websocket_version, "13");
    // The key only shapes the accept value in the reply, and that reply is thrown away, so a
    // constant will do.
    req.set(http::field::sec_websocket_key, kSampleKey);

    wsConnPtr c(new wsConn(hijacker.Hijack()));
    websocket::permessage_deflate pmd;
    // The reply never reaches the caller, so no compression could be agreed on with it; frames
    // have to stay uncompressed.
    pmd.server_enable = false;
    pmd.client_enable = false;
    c->ws.set_option(pmd);
    // Each write goes out as a single frame instead of being split at the write buffer's size.
    c->ws.auto_fragment(false);
    c->ws.write_buffer_bytes(kFrameBuffer);
    c->ws.read_message_max(kMaxWSMessage);
    (void)c->ws.next_layer().conn().SetDeadline(deadlineTime{});
    error_code ec;
    // Given a ready request, accept reads none from the socket; it checks this one and writes the
    // reply.
    c->ws.accept(req, ec);
    if (ec) return std::unexpected(c->takeError(ec).wrap("websocket wrap"));
    return c;
  } catch (const std::exception& e) {
    return std::unexpected(Error::msg(e.what()).wrap("websocket wrap"));
  }
}

wsSession::wsSession(std::unique_ptr<connection> raw, wsConnPtr ws)
    : raw_(std::move(raw)), ws_(std::move(ws)) {}

wsSession::~wsSession() = default;

// No WebSocket close frame is sent; only the raw connection's Close runs.
Error wsSession::Close() { return raw_->Close(); }

ioResult wsSession::Write(std::span<const char> data) {
  if (data.empty()) return {};
  std::lock_guard lock(mu_);
  try {
    // The socket keeps a duration, not a point in time, so the deadline is converted afresh for
    // each message: with one set 10 s ahead, a write 4 s later gets 6 s.
    if (writeDeadline_ != deadlineTime{}) (void)raw_->SetWriteDeadline(writeDeadline_);
    error_code ec;
    ws_->ws.binary(true);
    ws_->ws.write(net::const_buffer(data.data(), data.size()), ec);
    if (ec) return {0, ws_->takeError(ec)};
    return {data.size(), Error()};
  } catch (const std::exception& e) {
    return {0, Error::msg(e.what())};
  }
}

ioResult wsSession::Read(std::span<char> buf) {
  if (buf.empty()) return {};
  try {
    // A message without content leaves buf_ empty; the loop then reads on, since 0 bytes without
    // an error would tell the caller nothing.
    while (buf_.empty()) {
      // read appends to the buffer, so the previous message has to go first.
      ws_->in.clear();
      error_code ec;
      ws_->ws.read(ws_->in, ec);
      if (ec) return {0, ws_->takeError(ec)};
      auto data = ws_->in.data();
      buf_.assign(static_cast<const char*>(data.data()), data.size());
      // The socket gives typed-ahead bytes apart from later ones, so a
      // message that needed no later byte ends with a typed-ahead read.
      bufTypedAhead_ = raw_->typedAhead();
    }
  } catch (const std::exception& e) {
    return {0, Error::msg(e.what())};
  }
  // A 10-byte message read through a 4-byte buffer comes out as 4, 4 and 2 bytes. The socket is
  // not touched until buf_ is empty, and bufTypedAhead_ holds for all three parts.
  std::size_t n = std::min(buf.size(), buf_.size());
  buf_.copy(buf.data(), n);
  buf_.erase(0, n);
  return {n, Error()};
}

Error wsSession::SetReadDeadline(deadlineTime t) { return raw_->SetReadDeadline(t); }

Error wsSession::SetWriteDeadline(deadlineTime t) {
  std::lock_guard lock(mu_);
  // Only stored here, under the lock that Write also takes; it reaches the socket with the next
  // non-empty Write.
  writeDeadline_ = t;
  return Error();
}

std::expected<std::unique_ptr<wsSession>, Error> newWSSession(std::unique_ptr<connection> conn) {
  auto ws = wrapWebSocket(*conn);
  if (!ws) return std::unexpected(ws.error());
  // Moving the pointer leaves the connection object at its address, so references taken while
  // wrapping still hold.
  return std::make_unique<wsSession>(std::move(conn), std::move(*ws));
}

}  // namespace drovlin
