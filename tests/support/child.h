// Runs a program as a child process with real pipes, for the end-to-end tests.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

struct childResult {
  int ExitCode = -1;  // -1 when the child was killed or did not start
  bool TimedOut = false;
  std::string Out;  // standard output, byte for byte
  std::string Err;  // standard error, byte for byte (Wine's own lines removed)
};

struct childJob {
  std::vector<std::string> Argv;             // argv[0] is looked up on PATH
  std::vector<std::string> Env;              // "NAME=value" entries added to the environment
  std::string Cwd;                           // empty: the test's working directory
  std::string Input;                         // written to standard input, which is then closed
  bool HoldInput = false;                    // standard input stays open until the child ends
  std::chrono::milliseconds Timeout{60000};  // the child is killed after this
  long long FileSizeLimit = -1;              // bytes any one file may grow to; -1: no limit
  long long OpenFilesLimit = -1;             // descriptors the child may hold; -1: no limit
};

childResult runChild(const childJob& job);

/// Removes the lines that Wine itself writes to standard error (its
/// "wine: ..." notes, debug channels and the missing-wine32 hint), so a test
/// compares only what the program wrote.
std::string stripWineNoise(const std::string& err);

}  // namespace e2e
