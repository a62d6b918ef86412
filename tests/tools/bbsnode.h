// bbsnode, a test-only BBS node: the platform calls it is built on
// (bbsnode_posix.cpp / bbsnode_windows.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace bbsnode {

using drovlin::Error;

/// A socket: a file descriptor on POSIX, a SOCKET on Windows.
using sockHandle = std::uintptr_t;

struct listener {
  sockHandle Handle = 0;
  int Port = 0;
};

/// Listens on 127.0.0.1 on an ephemeral port. The listening socket is never
/// inherited by the door.
std::expected<listener, Error> listenLoopback();

/// Accepts one caller within `limit` and closes the listener.
std::expected<sockHandle, Error> acceptCaller(listener l, std::chrono::seconds limit);

/// Starts the door (argv[0] its program, found like a shell finds it) with
/// `dir` as its working directory, the node's own standard streams and the
/// caller's socket as the only other handle it inherits; waits for it and
/// returns its exit code (128 + the signal for a door killed by one).
std::expected<int, Error> runDoor(const std::vector<std::string>& argv, const std::string& dir,
                                  sockHandle caller);

/// Receives one byte: 1, 0 at the end of the stream, or an error.
std::expected<int, Error> recvByte(sockHandle h, char& c);

/// Sends all of data.
Error sendAll(sockHandle h, std::string_view data);

/// Ends the node's sending, reads what the caller still sends until it hangs
/// up or `limit` passes (so nothing it sent is answered with a reset), closes.
void hangUp(sockHandle h, std::chrono::seconds limit);

}  // namespace bbsnode
