/*
 * Provides the process's arguments, environment and standard streams through Win32 calls. Text is
 * converted between UTF-16 and UTF-8 here, and stream handles are HANDLE values cast to integers
 * and back. Reads map the different ways an input can end onto Error::eof(), while writes go
 * through writeAll.
 */
#include "win32.h"
// clang-format off
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "process.h"

namespace drovlin {

namespace {

HANDLE asHandle(streamHandle h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

// Windows keeps no such limit below the handle table's own size.
std::int64_t openFilesLimit() { return std::int64_t{1} << 24; }

std::vector<std::string> processArgs(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  // A failed split gives an empty list, so even the program's own path may be absent.
  if (!wargv) return args;
  for (int i = 0; i < n; ++i) args.push_back(fromWide(wargv[i]));
  LocalFree(wargv);
  return args;
}

void prepareStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

streamHandle stdinHandle() {
  return reinterpret_cast<streamHandle>(GetStdHandle(STD_INPUT_HANDLE));
}
streamHandle stdoutHandle() {
  return reinterpret_cast<streamHandle>(GetStdHandle(STD_OUTPUT_HANDLE));
}

std::string_view stdinName() { return "standard input"; }
std::string_view stdoutName() { return "standard output"; }

std::optional<std::string> getEnv(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::wstring wname = toWide(name);
  std::wstring buf(256, L'\0');
  for (;;) {
    // An empty value also returns 0 and may leave the last error untouched, so a stale
    // ERROR_ENVVAR_NOT_FOUND would hide a variable that is set.
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A fit returns the length without the terminator, a short buffer the size with it: for 300
    // characters the first call gives 301, the second 300. Looping covers a value that grows in
    // between.
    if (n < buf.size()) return fromWide(std::wstring_view(buf.data(), n));
    buf.resize(n);
  }
}

ioResult streamRead(streamHandle h, std::span<char> buf) {
  DWORD n = 0;
  // ReadFile counts in a DWORD, so a larger buffer is filled only in part.
  DWORD want = buf.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buf.size());
  if (!ReadFile(asHandle(h), buf.data(), want, &n, nullptr)) {
    DWORD code = GetLastError();
    // A pipe whose writer has gone reads as the end of the input.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return {0, Error::eof()};
    return {0, sysError(static_cast<int>(code))};
  }
  // A successful read of nothing is the end of the input, unless nothing was asked for.
  if (n > 0 || want == 0) return {n, Error()};
  return {0, Error::eof()};
}

ioResult streamWrite(streamHandle h, std::span<const char> data) {
  return writeAll(static_cast<osHandle>(h), data);
}

std::expected<streamPipe, Error> makePipe() {
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0))
    return std::unexpected(sysError(static_cast<int>(GetLastError())).wrap("pipe"));
  return streamPipe{reinterpret_cast<streamHandle>(r), reinterpret_cast<streamHandle>(w)};
}

void closeStream(streamHandle h) { CloseHandle(asHandle(h)); }

}  // namespace drovlin
