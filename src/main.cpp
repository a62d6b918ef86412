#include <iostream>
#include <string>
#include <vector>

#include "process.h"
#include "run.h"
#include "stop.h"

int main(int argc, char** argv) {
  drovlin::prepareStdio();
  std::vector<std::string> args = drovlin::processArgs(argc, argv);
  if (!args.empty()) {
    drovlin::setProgramPath(args.front());
    args.erase(args.begin());
  }
  const int code = drovlin::run(args, std::cout, std::cerr, drovlin::systemContext());
  // A pass that was asked to end by a signal ends by it, after it cleaned up.
  drovlin::endByRequestedStop();
  return code;
}
