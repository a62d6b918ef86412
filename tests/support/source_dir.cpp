// The only source compiled with the checkout's path (DROVLIN_SOURCE_DIR), so
// that the compiler cache shares every other one between checkouts.
#include "source_dir.h"

namespace drovlin::testing {

std::string sourceDir() { return DROVLIN_SOURCE_DIR; }

}  // namespace drovlin::testing
