// Runs a program as a child process with real pipes, for the end-to-end tests.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

struct childResult {
  int exitCode = -1;  // -1 when the child was killed or did not start
  bool timedOut = false;
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error, byte for byte (Wine's own lines removed)
};

struct childJob {
  std::vector<std::string> argv;             // argv[0] is looked up on PATH
  std::vector<std::string> env;              // "NAME=value" entries added to the environment
  std::string cwd;                           // empty: the test's working directory
  std::string input;                         // written to standard input, which is then closed
  bool holdInput = false;                    // standard input stays open until the child ends
  std::chrono::milliseconds timeout{60000};  // the child is killed after this
  long long fileSizeLimit = -1;              // bytes any one file may grow to; -1: no limit
  long long openFilesLimit = -1;             // descriptors the child may hold; -1: no limit
};

childResult runChild(const childJob& job);

/// Removes the lines that Wine itself writes to standard error (its
/// "wine: ..." notes, debug channels and the missing-wine32 hint), so a test
/// compares only what the program wrote.
std::string stripWineNoise(const std::string& err);

}  // namespace e2e
