#include <iostream>
#include <string>
#include <vector>

#include "process.h"
#include "run.h"

int main(int argc, char** argv) {
  drovlin::prepareStdio();
  std::vector<std::string> args = drovlin::processArgs(argc, argv);
  if (!args.empty()) {
    drovlin::setProgramPath(args.front());
    args.erase(args.begin());
  }
  return drovlin::run(args, std::cout, std::cerr, drovlin::systemContext());
}
