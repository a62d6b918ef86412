#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session.h"
#include "win32.h"

namespace drovlin {

namespace {

constexpr DWORD kVirtualTerminalProcessing = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING

struct savedConsole {
  HANDLE in = nullptr;
  DWORD inMode = 0;
  bool inSaved = false;
  HANDLE out = nullptr;
  DWORD outMode = 0;
  UINT outCodePage = 0;
  bool outSaved = false;
};

savedConsole console;

void putBackConsole() {
  if (console.inSaved) SetConsoleMode(console.in, console.inMode);
  if (console.outSaved) {
    SetConsoleMode(console.out, console.outMode);
    SetConsoleOutputCP(console.outCodePage);
  }
}

// A console closed, a logoff or a shutdown ends the program: put the modes
// back first, then let the default handling go on.
BOOL WINAPI onConsoleEvent(DWORD) {
  putBackConsole();
  return FALSE;
}

void onExit() { putBackConsole(); }

void guardConsole() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  (void)atexit(onExit);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace

void keyInputMode(streamHandle in) {
  HANDLE h = reinterpret_cast<HANDLE>(in);
  DWORD mode = 0;
  if (console.inSaved || !GetConsoleMode(h, &mode)) return;
  console.in = h;
  console.inMode = mode;
  console.inSaved = true;
  guardConsole();
  if (!SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                    ENABLE_PROCESSED_INPUT)))
    console.inSaved = false;
}

void guardSignals() {}

void dropTypedKeys(streamHandle in) {
  HANDLE h = reinterpret_cast<HANDLE>(in);
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) FlushConsoleInputBuffer(h);
}

ioResult writeWithin(streamHandle out, std::span<const char> data, deadlineTime) {
  return streamWrite(out, data);
}

namespace {

// One UTF-16 unit as UTF-8; a lone surrogate half becomes '?'.
void appendUTF8(std::string& out, wchar_t ch) {
  const auto c = static_cast<unsigned>(ch);
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    out += '?';
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Wine's console reports the ESC key with no character; Windows with 0x1B.
// Reading key events gives the same bytes on both.
ioResult readKeys(streamHandle in, std::span<char> buf) {
  HANDLE h = reinterpret_cast<HANDLE>(in);
  if (!console.inSaved || h != console.in || buf.empty()) return streamRead(in, buf);
  std::string keys;
  while (keys.empty()) {
    INPUT_RECORD rec[16];
    DWORD n = 0;
    if (!ReadConsoleInputW(h, rec, 16, &n)) return {0, sysError(static_cast<int>(GetLastError()))};
    for (DWORD i = 0; i < n; ++i) {
      if (rec[i].EventType != KEY_EVENT || !rec[i].Event.KeyEvent.bKeyDown) continue;
      const KEY_EVENT_RECORD& k = rec[i].Event.KeyEvent;
      wchar_t ch = k.uChar.UnicodeChar;
      if (ch == 0 && k.wVirtualKeyCode == VK_ESCAPE) ch = 0x1B;
      if (ch == 0) continue;
      for (WORD r = 0; r < (k.wRepeatCount ? k.wRepeatCount : 1); ++r) appendUTF8(keys, ch);
    }
  }
  // The wait only looks for end keys; what does not fit is dropped.
  const std::size_t n = std::min(keys.size(), buf.size());
  keys.copy(buf.data(), n);
  return {n, Error()};
}

namespace {

// The read of a pipe or file that readKeysWithin runs in a thread of its
// own, and what it gave that is not handed out yet. One at a time: the
// session reads standard input only.
struct backgroundRead {
  std::mutex m;
  std::condition_variable cv;
  bool running = false;  // a read is under way
  bool done = false;     // its bytes (from `offset` on) or its error wait here
  std::vector<char> data;
  std::size_t offset = 0;
  Error err;
};

// Never destroyed: a read still waiting at exit must not outlive it.
backgroundRead& pendingRead() {
  static backgroundRead* r = new backgroundRead;
  return *r;
}

constexpr std::size_t kBackgroundReadSize = 4096;

}  // namespace

ioResult readKeysWithin(streamHandle in, std::span<char> buf, std::chrono::milliseconds wait) {
  HANDLE h = reinterpret_cast<HANDLE>(in);
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    // The console's handle is signalled while input events wait in it.
    const auto ms = std::clamp<std::int64_t>(wait.count(), 0, INFINITE - 1);
    if (WaitForSingleObject(h, static_cast<DWORD>(ms)) == WAIT_TIMEOUT)
      return {0, Error::timeout()};
    return readKeys(in, buf);
  }
  backgroundRead& r = pendingRead();
  std::unique_lock lock(r.m);
  if (!r.running && !r.done) {
    r.running = true;
    std::thread([&r, in] {
      std::vector<char> data(kBackgroundReadSize);
      ioResult got = streamRead(in, data);
      data.resize(got.Count);
      std::lock_guard done(r.m);
      r.data = std::move(data);
      r.offset = 0;
      r.err = std::move(got.Err);
      r.running = false;
      r.done = true;
      r.cv.notify_all();
    }).detach();
  }
  if (!r.cv.wait_for(lock, wait, [&r] { return r.done; })) return {0, Error::timeout()};
  const std::size_t n = std::min(buf.size(), r.data.size() - r.offset);
  std::copy_n(r.data.data() + r.offset, n, buf.data());
  r.offset += n;
  ioResult out{n, n > 0 ? Error() : r.err};
  if (r.offset == r.data.size()) r.done = false;
  return out;
}

void consoleOutputMode(streamHandle out) {
  HANDLE h = reinterpret_cast<HANDLE>(out);
  DWORD mode = 0;
  if (console.outSaved || !GetConsoleMode(h, &mode)) return;
  console.out = h;
  console.outMode = mode;
  console.outCodePage = GetConsoleOutputCP();
  console.outSaved = true;
  guardConsole();
  SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | kVirtualTerminalProcessing);
  SetConsoleOutputCP(CP_UTF8);
}

void restoreConsole() {
  putBackConsole();
  console.inSaved = false;
  console.outSaved = false;
}

}  // namespace drovlin
