// The transfer list: the control argument and DSZ.CTL-style control files.
#pragma once

#include <string>

namespace drovlin {

/// One file named by the transfer list.
struct CTLFile {
  std::string Dir;   // the directory part of the file's location
  std::string Name;  // the file name part
  std::string Path;  // the full path the file is read from, lexically cleaned
  int Line = 0;      // 1-based control-file line; 1 for a file named directly
};

}  // namespace drovlin
