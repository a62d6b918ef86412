// Random bytes from the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "error.h"

namespace drovlin {

/// `count` bytes from the system's cryptographically secure source.
std::expected<std::vector<std::uint8_t>, Error> secureRandomBytes(std::size_t count);

}  // namespace drovlin
