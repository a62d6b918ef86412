// The door under test, named by DROVLIN_PROGRAM: the native build, or a
// Windows build (a .exe) run by Wine in the prefix beside it.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "child.h"

namespace e2e {

class door {
 public:
  door() {
    const char* program = std::getenv("DROVLIN_PROGRAM");
    program_ = program ? program : "";
    wine_ = program_.ends_with(".exe");
    if (wine_) {
      const char* prefix = std::getenv("WINEPREFIX");
      wineprefix_ = prefix && *prefix ? prefix
                                      : program_.substr(0, program_.find_last_of('/') + 1) + "wineprefix";
    }
  }

  /// What progName() gives for the program as the test starts it.
  std::string programName() const {
    size_t slash = program_.find_last_of('/');
    return slash == std::string::npos ? program_ : program_.substr(slash + 1);
  }

  childResult run(const std::vector<std::string>& args, std::string input = {},
                  std::string cwd = {}) const {
    childSpec spec;
    if (wine_) {
      spec.argv = {"wine", program_};
      spec.env = {"WINEDEBUG=-all", "WINEDLLOVERRIDES=winedbg.exe=d", "WINEPREFIX=" + wineprefix_};
    } else {
      spec.argv = {program_};
    }
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.input = std::move(input);
    spec.cwd = std::move(cwd);
    childResult r = runChild(spec);
    if (wine_) r.err = stripWineNoise(r.err);
    return r;
  }

 private:
  std::string program_;
  bool wine_ = false;  // a Windows build, run by Wine
  std::string wineprefix_;
};

}  // namespace e2e
