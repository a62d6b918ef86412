// The Linux store transport (Boost.Beast) against fake endpoints, where it
// does more than WinHTTP under Wine can: Wine's WinHTTP bounds each read of
// an answer's header by the time-out, not the header as a whole, and gives
// the program no count of its bytes, so a header trickled a byte at a time
// holds it.
#include <gtest/gtest.h>

#include "fake_endpoint.h"

namespace drovlin::store {
namespace {

using namespace testing;

TEST(StoreTransportPosix, AHeaderTrickledUnderTheLowSpeedLimitFailsAsATimeOut) {
  auto answer = trickledAnswer("HTTP/1.1 200 OK\r\n");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().isTimeout()) << answer.error().text();
}

}  // namespace
}  // namespace drovlin::store
