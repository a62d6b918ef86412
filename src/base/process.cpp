/*
 * Serves the environment interface from the real process through one shared object, built on first
 * use.
 */
#include "process.h"

#include "paths.h"

namespace drovlin {

namespace {

class processEnvironment final : public environment {
 public:
  std::optional<std::string> getEnv(std::string_view name) const override {
    // Without the qualifier the call would find this method again and recurse.
    return drovlin::getEnv(name);
  }
  std::expected<std::string, Error> workingDir() const override { return paths::workingDir(); }
};

}  // namespace

const environment& systemEnvironment() {
  static const processEnvironment env;
  return env;
}

}  // namespace drovlin
