/*
 * Gives the Windows build its name for the home variable.
 */
#include "config.h"

namespace drovlin::store {

std::string_view homeVariable() { return "USERPROFILE"; }

}  // namespace drovlin::store
