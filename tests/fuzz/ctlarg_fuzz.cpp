// The control argument on arbitrary command lines (the input split at NUL
// bytes into arguments): never crashes; the fourth and later arguments are
// read as one text joined by blanks; a single file is resolved without a
// look at the disk into one record on line 1, or a clear error.
#include <span>
#include <string>
#include <vector>

#include "dsz.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = fuzz::splitAtNul(fuzz::bytes(data, size));
  const drovlin::CtlArg arg = drovlin::ctlArgFromArgs(std::span<const std::string>(args));

  if (args.size() < 4) {
    fuzz::check(arg.List && arg.Path.empty(), "fewer than four arguments look for DSZ.CTL");
  } else {
    std::string joined = args[3];
    for (std::size_t i = 4; i < args.size(); ++i) joined += " " + args[i];
    const drovlin::CtlArg direct = drovlin::parseCtlArg(joined);
    fuzz::check(direct.List == arg.List && direct.Path == arg.Path,
                "the arguments from the fourth on are read as one text");
  }

  // Every argument on its own as the control argument.
  for (const std::string& a : args) {
    const drovlin::CtlArg one = drovlin::parseCtlArg(a);
    if (one.List) continue;  // a list is read from disk; its lines are fuzzed on their own
    auto files = drovlin::loadTaggedFiles(one, "", drovlin::systemFileSystem());
    if (files) {
      fuzz::check(files->Files.size() == 1 && files->ControlFile.empty(),
                  "a single file is one record");
      const drovlin::CTLFile& f = files->Files.front();
      fuzz::check(f.Line == 1 && !f.Path.empty(), "the record is on line 1 with a path");
    } else {
      const std::string& e = files.error().text();
      fuzz::check(e == "no file specified" || e == "empty path", "a single file's errors", e);
    }
  }
  return 0;
}
