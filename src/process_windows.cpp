/*
 * Gives the program its arguments, standard streams and pipes on Windows, with HANDLE values
 * carried as stream handles. Reads return what one call delivers, while writes repeat until all is
 * written or an error stops them.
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

std::vector<std::string> processArgs(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  // The arguments come from the process's UTF-16 command line, so main's narrow argv is ignored. A
  // failure here gives an empty list.
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wargv) return args;
  for (int i = 0; i < n; ++i) args.push_back(fromWide(wargv[i]));
  // The array and its strings are one block, freed only after each string has been converted.
  LocalFree(wargv);
  return args;
}

void prepareStdio() {
  // In text mode the C runtime would turn "\n" into "\r\n" on output and take Ctrl-Z as the end of
  // input.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

streamHandle stdinHandle() { return reinterpret_cast<streamHandle>(GetStdHandle(STD_INPUT_HANDLE)); }
streamHandle stdoutHandle() {
  return reinterpret_cast<streamHandle>(GetStdHandle(STD_OUTPUT_HANDLE));
}

ioResult streamRead(streamHandle h, std::span<char> buf) {
  DWORD n = 0;
  // ReadFile counts in 32 bits; the cap of 1 GiB keeps a larger size from being cut by the cast.
  DWORD want = buf.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buf.size());
  if (!ReadFile(asHandle(h), buf.data(), want, &n, nullptr)) {
    DWORD code = GetLastError();
    // A pipe whose writer has gone reads as the end of the input.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return {0, Error::eof()};
    return {0, sysError(static_cast<int>(code))};
  }
  // A successful read of no bytes means the end of the input, unless no bytes were asked for.
  if (n > 0 || want == 0) return {n, Error()};
  return {0, Error::eof()};
}

ioResult streamWrite(streamHandle h, std::span<const char> data) {
  size_t done = 0;
  while (done < data.size()) {
    size_t left = data.size() - done;
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!WriteFile(asHandle(h), data.data() + done, chunk, &n, nullptr))
      return {done, sysError(static_cast<int>(GetLastError()))};
    done += n;
  }
  return {done, Error()};
}

std::expected<streamPipe, Error> makePipe() {
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  // Without security attributes, child processes do not inherit the handles; size 0 takes the
  // system's default buffer.
  if (!CreatePipe(&r, &w, nullptr, 0))
    return std::unexpected(sysError(static_cast<int>(GetLastError())).wrap("pipe"));
  return streamPipe{reinterpret_cast<streamHandle>(r), reinterpret_cast<streamHandle>(w)};
}

void closeStream(streamHandle h) { CloseHandle(asHandle(h)); }

}  // namespace drovlin
