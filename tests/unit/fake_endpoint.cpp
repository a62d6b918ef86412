/*
 * Opens transports to the fake endpoints for the tests, and runs one GET against an endpoint whose
 * answer drips in too slowly for the low-speed limit.
 */
#include "fake_endpoint.h"

namespace drovlin::store::testing {

std::unique_ptr<transport> open(const fakeEndpoint& e, Timeouts t) {
  auto opened = openTransport(e.endpoint(), "", t);
  if (!opened) {
    ADD_FAILURE() << opened.error().text();
    return nullptr;
  }
  return std::move(*opened);
}

std::expected<HttpResponse, Error> trickledAnswer(std::string_view first) {
  fakeEndpoint store([&](tcp::socket& s, int) {
    if (readRequest(s).empty()) return;
    send(s, first);
    const auto stop = std::chrono::steady_clock::now() + 20s;
    boost::system::error_code ec;
    // The write fails once the client has closed the connection, which ends the loop before the 20
    // s are up.
    while (!ec && std::chrono::steady_clock::now() < stop) {
      asio::write(s, asio::buffer("X", 1), ec);
      std::this_thread::sleep_for(10ms);
    }
  });
  Timeouts t;
  t.Idle = 60s;
  t.LowSpeed = 1024;
  t.LowSpeedTime = 200ms;
  auto tr = open(store, t);
  if (!tr) return HttpResponse{};  // the failure is reported
  return tr->roundTrip(get());
}

}  // namespace drovlin::store::testing
