// The WebSocket session reading whatever the caller sends: the input is the
// byte stream from the caller's side after the upgrade, then the end of the
// stream. The session is run twice, once with the stream in one piece and
// read in large pieces, once with the stream in small chunks and read a few
// bytes at a time. Each run ends with an error within a bounded number of
// reads (no hang), never hands out more bytes than a read asked for or than
// the stream held, and both runs hand out the same payload bytes and end
// with the same error. A screen written before and after the reads leaves as
// one binary frame.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "ws.h"

namespace {

using drovlin::deadlineTime;
using drovlin::Error;
using drovlin::ioResult;

// The caller's side: hands out the stream in chunks of the sizes given in
// turn, then the end of the stream; keeps what the door writes.
class fakeConn final : public drovlin::connection {
 public:
  fakeConn(std::string_view stream, std::vector<std::size_t> chunks)
      : stream_(stream), chunks_(std::move(chunks)) {}

  ioResult Read(std::span<char> buf) override {
    ++reads;
    if (pos_ >= stream_.size()) return {0, Error::eof()};
    std::size_t chunk = chunks_[next_++ % chunks_.size()];
    std::size_t n = std::min({buf.size(), chunk, stream_.size() - pos_});
    fuzz::check(n > 0, "the session reads into a buffer with room");
    stream_.copy(buf.data(), n, pos_);
    pos_ += n;
    return {n, Error()};
  }
  ioResult Write(std::span<const char> data) override {
    written.append(data.data(), data.size());
    return {data.size(), Error()};
  }
  Error Close() override { return Error(); }
  Error SetDeadline(deadlineTime) override { return Error(); }
  Error SetReadDeadline(deadlineTime) override { return Error(); }
  Error SetWriteDeadline(deadlineTime) override { return Error(); }
  std::string LocalAddr() override { return {}; }
  std::string RemoteAddr() override { return {}; }

  std::string written;
  std::size_t reads = 0;

 private:
  std::string_view stream_;
  std::vector<std::size_t> chunks_;
  std::size_t pos_ = 0;
  std::size_t next_ = 0;
};

struct outcome {
  std::string payload;  // every byte Read handed out, in order
  std::string end;      // the text of the error that ended the reads
};

// One unmasked binary frame of the server, as the door sends a short screen.
std::string serverFrame(std::string_view payload) {
  return std::string{'\x82', static_cast<char>(payload.size())} + std::string(payload);
}

outcome session(std::string_view stream, std::vector<std::size_t> chunks,
                std::vector<std::size_t> readSizes) {
  auto owned = std::make_unique<fakeConn>(stream, std::move(chunks));
  fakeConn& conn = *owned;
  auto s = drovlin::newWSSession(std::move(owned));
  fuzz::check(s.has_value(), "the upgrade in memory succeeds");
  fuzz::check(conn.written.empty(), "the upgrade's reply never reaches the caller", conn.written);
  fuzz::check(conn.reads == 0, "the upgrade reads nothing from the caller");

  const std::string screen = "\x1b[2JDownload ready\r\n";
  fuzz::check((*s)->Write(screen).Count == screen.size(), "a screen is written whole");
  fuzz::check(conn.written == serverFrame(screen), "a screen leaves as one binary frame");
  conn.written.clear();

  outcome out;
  std::vector<char> buf(*std::max_element(readSizes.begin(), readSizes.end()));
  // Each successful Read hands out at least one byte of payload, and the
  // payload bytes come from the stream: more reads than that is a hang.
  const std::size_t maxReads = stream.size() + 2;
  for (std::size_t i = 0;; ++i) {
    fuzz::check(i <= maxReads, "the reads end");
    const std::size_t want = readSizes[i % readSizes.size()];
    ioResult r = (*s)->Read(std::span<char>(buf.data(), want));
    fuzz::check(r.Count <= want, "a Read hands out no more than asked for");
    if (r.Err) {
      fuzz::check(r.Count == 0, "a failed Read hands out nothing");
      out.end = r.Err.text();
      break;
    }
    fuzz::check(r.Count > 0, "a Read without error hands out bytes");
    out.payload.append(buf.data(), r.Count);
    fuzz::check(out.payload.size() <= stream.size(), "no more payload than the stream held");
  }
  fuzz::check(conn.reads <= stream.size() + 1, "the socket is read no more than the stream allows");

  // The session can still send after its input ended (the error screen does).
  const std::size_t before = conn.written.size();
  ioResult w = (*s)->Write(screen);
  if (!w.Err)
    fuzz::check(conn.written.substr(before) == serverFrame(screen),
                "a later screen is one binary frame");
  (void)(*s)->Close();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stream = fuzz::bytes(data, size);
  const outcome whole = session(stream, {1 << 16}, {4096});
  const outcome pieces = session(stream, {1, 2, 7, 3, 64}, {1, 5, 2, 300});
  fuzz::check(whole.payload == pieces.payload, "chunking does not change the payload");
  fuzz::check(whole.end == pieces.end, "chunking does not change how the reads end",
              whole.end + " | " + pieces.end);
  return 0;
}
