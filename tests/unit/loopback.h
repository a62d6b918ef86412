// A connected pair of real TCP sockets over 127.0.0.1 for socket tests, made
// with the platform's own calls (socket_<platform>_test.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace drovlin::testing {

/// Two ends of one TCP connection, as socket handles (SOCKET or fd).
struct loopbackPair {
  std::uintptr_t A = 0;
  std::uintptr_t B = 0;
};

/// Listens on an ephemeral loopback port, connects and accepts; the error text
/// names the call that failed.
std::expected<loopbackPair, std::string> makeLoopbackPair();

/// closesocket / close.
void closeTestSocket(std::uintptr_t h);

}  // namespace drovlin::testing
