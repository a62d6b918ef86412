/*
 * Implements sockSys with Winsock functions that are looked up in ws2_32.dll at run time. A call
 * goes from a winsockSys method through callProc, which has ws2() load the library and start
 * Winsock on first use, then has a lazyProc find the export, and pairs the result with the
 * thread's last error. The library and the export addresses are shared by all winsockSys objects
 * in the process. adopt is where a failed load or start is reported as such, so it comes before
 * the other calls.
 */
#include <atomic>
#include <climits>

#include "socket.h"
#include "win32.h"

namespace drovlin {

// winsockCodes() spells its codes as plain numbers; a difference between the passing or time-out
// codes and the Windows headers stops the build here.
static_assert(WSAEINTR == 10004 && WSAEWOULDBLOCK == 10035 && WSAEINPROGRESS == 10036 &&
              WSAETIMEDOUT == 10060);

namespace {

// ws2_32.dll, loaded from the system directory only, with Winsock started.
struct ws2Library {
  HMODULE dll = nullptr;
  // Set when the load, the lookup of WSAStartup or the start itself failed. After a failed start
  // dll is still set, so this field, not dll, tells whether Winsock can be used.
  Error err;
};

// An export of ws2_32.dll, looked up by name at its first use.
class lazyProc {
 public:
  explicit lazyProc(const char* name) : name_(name) {}

  template <typename Fn>
  Fn get(HMODULE dll) {
    // Two threads may both find null here and look the name up; they then store the same address.
    // A failed lookup stores null, so the next call tries again.
    void (*p)() = addr_.load();
    if (!p && dll) {
      p = reinterpret_cast<void (*)()>(GetProcAddress(dll, name_));
      addr_.store(p);
    }
    return reinterpret_cast<Fn>(p);
  }

 private:
  const char* name_;
  std::atomic<void (*)()> addr_{nullptr};
};

using recvFn = int(WSAAPI*)(SOCKET, char*, int, int);
using sendFn = int(WSAAPI*)(SOCKET, const char*, int, int);
using ioctlsocketFn = int(WSAAPI*)(SOCKET, long, u_long*);
using setsockoptFn = int(WSAAPI*)(SOCKET, int, int, const char*, int);
using getsockoptFn = int(WSAAPI*)(SOCKET, int, int, char*, int*);
using wsaGetLastErrorFn = int(WSAAPI*)();
using wsaStartupFn = int(WSAAPI*)(WORD, LPWSADATA);
using wsaDuplicateSocketWFn = int(WSAAPI*)(SOCKET, DWORD, LPWSAPROTOCOL_INFOW);
using wsaSocketWFn = SOCKET(WSAAPI*)(int, int, int, LPWSAPROTOCOL_INFOW, GROUP, DWORD);

lazyProc procRecv("recv");
lazyProc procSend("send");
lazyProc procIoctlsocket("ioctlsocket");
lazyProc procSetsockopt("setsockopt");
lazyProc procGetsockopt("getsockopt");
lazyProc procWSAGetLastError("WSAGetLastError");
lazyProc procWSAStartup("WSAStartup");
lazyProc procWSADuplicateSocketW("WSADuplicateSocketW");
lazyProc procWSASocketW("WSASocketW");

const ws2Library& ws2() {
  // The initialiser of a local static runs once even when several threads arrive together. A
  // failure is kept as well: the load is not tried again in this process.
  static ws2Library lib = [] {
    ws2Library l;
    l.dll = LoadLibraryExW(L"ws2_32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!l.dll && GetLastError() == ERROR_INVALID_PARAMETER) {
      // Windows 7 without update KB2533623 knows no search flags: the
      // library by its full path in the system directory instead.
      wchar_t system[MAX_PATH];
      const UINT n = GetSystemDirectoryW(system, MAX_PATH);
      // A result of MAX_PATH or more is the size needed, not a length written, so the buffer holds
      // no path then.
      if (n > 0 && n < MAX_PATH)
        l.dll = LoadLibraryW((std::wstring(system, n) + L"\\ws2_32.dll").c_str());
    }
    if (!l.dll) {
      l.err = sysError(static_cast<int>(GetLastError())).wrap("load ws2_32.dll");
      return l;
    }
    // The handle comes from l, since calling ws2() here would enter the initialisation of lib a
    // second time.
    auto startup = procWSAStartup.get<wsaStartupFn>(l.dll);
    if (!startup) {
      l.err = sysError(static_cast<int>(GetLastError())).wrap("WSAStartup");
      return l;
    }
    WSADATA data;
    // WSAStartup returns its error code directly, so the last error is not consulted.
    if (int rc = startup(MAKEWORD(2, 2), &data); rc != 0) l.err = sysError(rc).wrap("WSAStartup");
    return l;
  }();
  return lib;
}

// Calls an export and reads the thread's last error right after it; an export
// that cannot be found fails with the lookup's error.
template <typename Fn, typename... Args>
sockCall callProc(lazyProc& proc, Args... args) {
  Fn fn = proc.template get<Fn>(ws2().dll);
  if (!fn) return {kSocketError, static_cast<std::uint32_t>(GetLastError())};
  auto r = fn(args...);
  // Nothing may come between the call and this line, or the code could be overwritten. After a
  // success the value may be left over from earlier, so it has meaning only when the result shows
  // a failure.
  DWORD e = GetLastError();
  return {static_cast<std::int64_t>(r), static_cast<std::uint32_t>(e)};
}

// A length above INT_MAX would turn negative or wrap in a plain cast. The shortened call is an
// ordinary partial transfer to the caller.
int clampLen(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

class winsockSys final : public sockSys {
 public:
  // Under Wine a socket inherited from another process answers send and
  // getsockopt with WSAENOTSOCK while recv works; a descriptor of the same
  // connection made for this process works fully. The inherited handle is
  // never closed, so the BBS keeps its connection either way.
  std::expected<std::uintptr_t, Error> adopt(std::uintptr_t handle) override {
    if (ws2().err) return std::unexpected(ws2().err);
    SOCKET s = static_cast<SOCKET>(handle);
    int type = 0;
    int len = sizeof type;
    sockCall probe = callProc<getsockoptFn>(procGetsockopt, s, SOL_SOCKET, SO_TYPE,
                                            reinterpret_cast<char*>(&type), &len);
    // Only WSAENOTSOCK leads on to the duplicate. Any other outcome keeps the inherited handle, as
    // does each failed step below, so a handle that is really unusable shows its error at a later
    // call.
    if (probe.Result != SOCKET_ERROR || lastSockErr(*this, probe) != WSAENOTSOCK) return handle;
    WSAPROTOCOL_INFOW info{};
    sockCall dup =
        callProc<wsaDuplicateSocketWFn>(procWSADuplicateSocketW, s, GetCurrentProcessId(), &info);
    if (dup.Result != 0) return handle;
    auto socketW = procWSASocketW.get<wsaSocketWFn>(ws2().dll);
    if (!socketW) return handle;
    // FROM_PROTOCOL_INFO takes the address family, type and protocol from info, which the
    // duplication filled in for this process.
    SOCKET local = socketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, 0);
    if (local == INVALID_SOCKET) return handle;
    return static_cast<std::uintptr_t>(local);
  }

  sockCall recv(std::uintptr_t h, std::span<char> buf) override {
    return callProc<recvFn>(procRecv, static_cast<SOCKET>(h), buf.data(), clampLen(buf.size()), 0);
  }

  sockCall send(std::uintptr_t h, std::span<const char> data) override {
    return callProc<sendFn>(procSend, static_cast<SOCKET>(h), data.data(), clampLen(data.size()),
                            0);
  }

  sockCall bytesReady(std::uintptr_t h) override {
    u_long n = 0;
    sockCall c = callProc<ioctlsocketFn>(procIoctlsocket, static_cast<SOCKET>(h),
                                         static_cast<long>(FIONREAD), &n);
    // ioctlsocket returns 0 on success and puts the count in n. With 12 bytes waiting, Result
    // changes from 0 to 12; a failure keeps its negative result.
    if (c.Result == 0) c.Result = static_cast<std::int64_t>(n);
    return c;
  }

  sockCall ioctlNonBlocking(std::uintptr_t h, std::uint32_t mode) override {
    // The call takes the mode through a pointer, so it needs a variable of its own.
    u_long m = mode;
    return callProc<ioctlsocketFn>(procIoctlsocket, static_cast<SOCKET>(h),
                                   static_cast<long>(FIONBIO), &m);
  }

  sockCall setsockopt(std::uintptr_t h, sockOpt opt, std::int32_t value) override {
    // The starting values are those of recvTimeout; the other two options replace what differs.
    // Only noDelay changes the level as well.
    int level = SOL_SOCKET;
    int name = SO_RCVTIMEO;
    if (opt == sockOpt::sendTimeout) name = SO_SNDTIMEO;
    if (opt == sockOpt::noDelay) {
      level = IPPROTO_TCP;
      name = TCP_NODELAY;
    }
    DWORD v = static_cast<DWORD>(value);
    return callProc<setsockoptFn>(procSetsockopt, static_cast<SOCKET>(h), level, name,
                                  reinterpret_cast<const char*>(&v), static_cast<int>(sizeof v));
  }

  std::uint32_t wsaGetLastError() override {
    auto fn = procWSAGetLastError.get<wsaGetLastErrorFn>(ws2().dll);
    // Without the export there is no code to give, and 0 stands for none.
    return fn ? static_cast<std::uint32_t>(fn()) : 0;
  }

  const sockCodes& codes() override { return nativeSockCodes(); }
};

}  // namespace

const sockCodes& nativeSockCodes() {
  static const sockCodes codes = winsockCodes();
  return codes;
}

std::unique_ptr<sockSys> nativeSockSys() { return std::make_unique<winsockSys>(); }

}  // namespace drovlin
