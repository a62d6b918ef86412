// Built into the end-to-end suite of a sanitizer build. Every program a test
// starts (the door, the test BBS node) inherits ASAN_OPTIONS with a log_path
// in a directory of this test process's own, so an AddressSanitizer or leak
// report is kept even when the program's standard error goes to a terminal
// or through the node. Any report found there when the tests end fails the
// run, whatever the program's exit code was. (UndefinedBehaviorSanitizer
// ignores log_path in g++'s combined build and writes to standard error;
// runChild looks there.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class sanitizerReports : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("drovlin-sanitizer-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const char* old = std::getenv("ASAN_OPTIONS");
    std::string options = old && *old ? std::string(old) + ":" : std::string();
    options += "log_path=" + (dir_ / "report").string();
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
  }

  void TearDown() override {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_, ec)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      ADD_FAILURE() << "sanitizer report " << e.path().filename().string() << ":\n" << text.str();
    }
    fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new sanitizerReports);

}  // namespace
