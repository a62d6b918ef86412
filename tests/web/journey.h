// Helpers of the callers' journeys: waiting without timed assertions, free
// loopback ports, programs that run beside a test, and the result screen as a
// person reads it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "screens.h"

namespace journey {

/// Asks `done` every 100 ms until it says yes or `limit` passes; its last answer.
bool pollUntil(const std::function<bool()>& done, std::chrono::seconds limit);

/// The port the test node wrote to `portFile`, or 0 when none came within `limit`.
int waitForPort(const std::string& portFile, std::chrono::seconds limit);

/// A loopback port that was free a moment ago (the caller binds it next).
int freeLoopbackPort();

/// True when something accepts connections on 127.0.0.1:`port`.
bool accepts(int port);

/// The whole answer of the server on 127.0.0.1:`port` to an HTTP/1.0 GET of
/// `target`, or "" when none came within 10 s.
std::string httpGet(int port, const std::string& target);

/// A program started in the background, its standard output and error going
/// to `logPath`. It is ended with SIGTERM (SIGKILL after 10 s) and reaped
/// when stop() is called or the object goes.
class backgroundProcess {
 public:
  backgroundProcess() = default;
  backgroundProcess(const backgroundProcess&) = delete;
  backgroundProcess& operator=(const backgroundProcess&) = delete;
  ~backgroundProcess() { stop(); }

  /// False when the program could not be started.
  bool start(const std::vector<std::string>& argv, const std::string& logPath);
  /// True while the program runs (a program that ended is reaped here).
  bool running();
  void stop();

 private:
  pid_t pid_ = -1;
};

/// The local S3 store of the tests, s3rver (tests/store/s3rver.js), on a
/// loopback port of the system's choice: the bucket "files", the keys S3RVER
/// and S3RVER, every signature checked, and any object served to an
/// anonymous GET at http://127.0.0.1:PORT/files/KEY. Stopped when stop() is
/// called or the object goes.
class s3Server {
 public:
  /// False when s3rver's Node package is not installed in tests/store.
  static bool installed();
  /// False (with s3rver's output in `why`) when it did not come up; its data
  /// go to `dataDir`, its output to `logPath`.
  bool start(const std::string& dataDir, const std::string& logPath, std::string& why);
  void stop() { node_.stop(); }
  /// http://127.0.0.1:PORT, the endpoint of the store's API.
  std::string endpoint() const;
  /// What the door's environment adds for this store: its endpoint and
  /// keys, every other AWS_* variable of the test's environment emptied, and
  /// no configuration or credentials file (/dev/null for both).
  std::vector<std::string> doorEnvironment() const;

 private:
  backgroundProcess node_;
  int port_ = 0;
};

/// The lines a person sees of the result screen: the screen's text without
/// its control sequences, each line without the blanks at its end.
std::vector<std::string> visibleLines(const std::string& screen);

/// `text` split into lines, each without the blanks at its end.
std::vector<std::string> trimmedLines(const std::string& text);

/// Where the screenshots of the journeys go, inside the build directory.
std::string screenshotDir();

}  // namespace journey
