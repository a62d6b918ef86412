// A single-dash command-line option parser: "-name", "-name value" and
// "-name=value" before the positional arguments. It reports its errors and
// the option summary on the stream it is given and never ends the process.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace drovlin {

class flagSet {
 public:
  /// `name` heads the option summary ("<name> options:") and each message
  /// ("<name>: unknown option -x"); both go to `out`.
  flagSet(std::string name, std::ostream& out);

  /// A switch: "-name" sets it, "-name=false" clears it.
  void boolVar(bool* target, std::string name, std::string usage);
  /// A text option: "-name value" or "-name=value"; `*target` starts as `def`.
  void stringVar(std::string* target, std::string name, std::string def, std::string usage);

  /// Lines that -h and -help write before the option summary (how the
  /// program is started); none unless set.
  void setSynopsis(std::string lines) { synopsis_ = std::move(lines); }

  /// Parses options up to the first argument that is not one ("--" ends them
  /// and is dropped). On an error, or on -h/-help, writes the message (for
  /// help, the synopsis) and the option summary and returns an error;
  /// helpRequested() tells the two apart.
  Error parse(std::span<const std::string> args);

  /// The arguments after the options.
  const std::vector<std::string>& args() const { return args_; }
  bool helpRequested() const { return help_; }
  /// True when the last parse met the option, with whatever value.
  bool given(std::string_view name) const;

  /// Writes "<name> options:" and one line per option, sorted by name, its
  /// form and its help text in two columns; -h and -help come last.
  void printUsage() const;

 private:
  struct flag {
    std::string name;
    std::string usage;
    std::string def;
    bool* boolTarget = nullptr;
    std::string* stringTarget = nullptr;
  };

  const flag* find(std::string_view name) const;
  Error fail(std::string message);

  std::string name_;
  std::string synopsis_;
  std::ostream& out_;
  std::vector<flag> flags_;
  std::vector<std::string> args_;
  std::vector<std::string> given_;
  bool help_ = false;
};

}  // namespace drovlin
