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
      wineprefix_ = prefix && *prefix
                        ? prefix
                        : program_.substr(0, program_.find_last_of('/') + 1) + "wineprefix";
    }
  }

  /// What progName() gives for the program as the test starts it.
  std::string programName() const {
    size_t slash = program_.find_last_of('/');
    return slash == std::string::npos ? program_ : program_.substr(slash + 1);
  }

  bool isWindowsBuild() const { return wine_; }

  /// A path on this machine as the door sees it: unchanged natively, the Z:
  /// drive form (Wine maps Z: to the root) for the Windows build.
  std::string nativePath(const std::string& linuxPath) const {
    if (!wine_) return linuxPath;
    std::string p = "Z:" + linuxPath;
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }

  /// The program as the node starts it: its own path natively, the Z: form
  /// under Wine.
  std::string nativeProgram() const { return nativePath(program_); }

  /// Runs the test BBS node of the same build (tests/tools/bbsnode beside the
  /// program) with `args` and the "NAME=value" entries of `env` added to its
  /// environment, which the door it starts inherits (under Wine too), killed
  /// after `limit`; its standard output and error, the door's included.
  childResult runNode(const std::vector<std::string>& args,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(240000),
                      std::vector<std::string> env = {}) const {
    std::string dir = program_.substr(0, program_.find_last_of('/') + 1);
    std::string node = dir + "tests/tools/bbsnode" + (wine_ ? ".exe" : "");
    return launch(node, args, {}, {}, limit, std::move(env));
  }

  /// Runs the door with `args`, `input` on standard input, in `cwd`, with the
  /// "NAME=value" entries of `env` added to its environment, and no file it
  /// writes larger than `fileSizeLimit` bytes (-1: no limit); it is killed
  /// after `limit`.
  childResult run(const std::vector<std::string>& args, std::string input = {},
                  std::string cwd = {}, std::vector<std::string> env = {},
                  long long fileSizeLimit = -1, long long openFilesLimit = -1,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) const {
    return launch(program_, args, std::move(input), std::move(cwd), limit, std::move(env),
                  fileSizeLimit, openFilesLimit);
  }

  /// Runs the door as run() does, but its standard input stays open after
  /// `input` until it ends, as a terminal whose caller has gone.
  childResult runHoldingInput(const std::vector<std::string>& args, std::string input,
                              std::string cwd, std::vector<std::string> env) const {
    return launch(program_, args, std::move(input), std::move(cwd),
                  std::chrono::milliseconds(60000), std::move(env), -1, -1, true);
  }

 private:
  childResult launch(const std::string& program, const std::vector<std::string>& args,
                     std::string input, std::string cwd, std::chrono::milliseconds timeout,
                     std::vector<std::string> env = {}, long long fileSizeLimit = -1,
                     long long openFilesLimit = -1, bool holdInput = false) const {
    childJob job;
    job.Timeout = timeout;
    job.FileSizeLimit = fileSizeLimit;
    job.OpenFilesLimit = openFilesLimit;
    job.Env = std::move(env);
    if (wine_) {
      job.Argv = {"wine", program};
      job.Env.insert(job.Env.end(), {"WINEDEBUG=-all", "WINEDLLOVERRIDES=winedbg.exe=d",
                                     "WINEPREFIX=" + wineprefix_});
    } else {
      job.Argv = {program};
    }
    job.Argv.insert(job.Argv.end(), args.begin(), args.end());
    job.Input = std::move(input);
    job.HoldInput = holdInput;
    job.Cwd = std::move(cwd);
    childResult r = runChild(job);
    if (wine_) r.Err = stripWineNoise(r.Err);
    return r;
  }

  std::string program_;
  bool wine_ = false;  // a Windows build, run by Wine
  std::string wineprefix_;
};

}  // namespace e2e
