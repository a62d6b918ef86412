// Where the checkout is, for tests that read its files (templates, the
// generators, the clients of tests/web).
#pragma once

#include <string>

namespace drovlin::testing {

/// The checkout's absolute path, without a separator at the end.
std::string sourceDir();

}  // namespace drovlin::testing
