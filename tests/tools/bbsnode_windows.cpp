/*
 * Does the node's socket and process work with Winsock and CreateProcessW. Winsock is started on
 * the first listenLoopback, which therefore has to come before the other socket calls. The
 * accepted socket is made inheritable just before the door starts, and an explicit handle list
 * limits what the door receives to that socket and duplicates of the standard streams. The node
 * keeps its own socket handle throughout, and hangUp closes it.
 */
#include <filesystem>
#include <memory>

#include "bbsnode.h"
#include "win32.h"

namespace bbsnode {

namespace {

Error wsaErr(const char* what) { return drovlin::sysError(WSAGetLastError()).wrap(what); }

// For the Win32 calls that report through GetLastError; the socket calls go through wsaErr.
Error winErr(const char* what) {
  return drovlin::sysError(static_cast<int>(GetLastError())).wrap(what);
}

SOCKET sockOf(sockHandle h) { return static_cast<SOCKET>(h); }

bool startWinsock() {
  // A function-local static runs the startup once, even with several threads, and remembers a
  // failure for later calls.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// One argument quoted so that the C runtime's parser gives it back unchanged.
std::wstring quoteArg(const std::wstring& a) {
  // An empty argument must be quoted, or it would vanish from the command line.
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  // No condition here: the end is tested only after the backslashes are counted, so a trailing run
  // of them is still handled.
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    while (i < a.size() && a[i] == L'\\') {
      ++i;
      ++slashes;
    }
    if (i == a.size()) {
      out.append(slashes * 2, L'\\');
      break;
    }
    if (a[i] == L'"') {
      // Each backslash before a quote is doubled and one more escapes the quote itself: one
      // backslash and a quote become three backslashes and a quote.
      out.append(slashes * 2 + 1, L'\\');
    } else {
      // Backslashes not followed by a quote are literal to the parser and stay as they are.
      out.append(slashes, L'\\');
    }
    out.push_back(a[i]);
  }
  out.push_back(L'"');
  return out;
}

// Inheritable duplicates of the node's standard handles, closed with the object.
struct stdHandles {
  // An entry stays null when the node has no such stream or it could not be duplicated; runDoor
  // leaves null entries out of the handle list.
  HANDLE h[3] = {nullptr, nullptr, nullptr};
  stdHandles() {
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
      HANDLE s = GetStdHandle(which[i]);
      if (s == nullptr || s == INVALID_HANDLE_VALUE) continue;
      // TRUE makes the duplicate inheritable, which the handle list requires, while the node's own
      // handle keeps its flags.
      if (!DuplicateHandle(GetCurrentProcess(), s, GetCurrentProcess(), &h[i], 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        h[i] = nullptr;
    }
  }
  ~stdHandles() {
    for (HANDLE x : h)
      if (x) CloseHandle(x);
  }
  // A copy would close the same handles a second time.
  stdHandles(const stdHandles&) = delete;
  stdHandles& operator=(const stdHandles&) = delete;
};

}  // namespace

std::expected<listener, Error> listenLoopback() {
  if (!startWinsock()) return std::unexpected(wsaErr("WSAStartup"));
  SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (l == INVALID_SOCKET) return std::unexpected(wsaErr("socket"));
  // Windows creates sockets inheritable, so the flag is cleared at once.
  SetHandleInformation(reinterpret_cast<HANDLE>(l), HANDLE_FLAG_INHERIT, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(l, 1) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Error err = wsaErr("bind 127.0.0.1");
    closesocket(l);
    return std::unexpected(err);
  }
  return listener{static_cast<sockHandle>(l), ntohs(addr.sin_port)};
}

std::expected<sockHandle, Error> acceptCaller(listener l, std::chrono::seconds limit) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(sockOf(l.Handle), &set);
  timeval tv{static_cast<long>(limit.count()), 0};
  // Winsock ignores the first argument, which POSIX would need as the highest descriptor plus one.
  int n = select(0, &set, nullptr, nullptr, &tv);
  if (n <= 0) {
    Error err = n == 0 ? Error::msg("no caller within " + std::to_string(limit.count()) + " s")
                       : wsaErr("select");
    closesocket(sockOf(l.Handle));
    return std::unexpected(err);
  }
  SOCKET c = accept(sockOf(l.Handle), nullptr, nullptr);
  // Built before closesocket, which may replace the last error.
  Error err = c == INVALID_SOCKET ? wsaErr("accept") : Error();
  closesocket(sockOf(l.Handle));
  if (c == INVALID_SOCKET) return std::unexpected(err);
  return static_cast<sockHandle>(c);
}

std::expected<int, Error> runDoor(const std::vector<std::string>& argv, const std::string& dir,
                                  sockHandle caller) {
  HANDLE sock = reinterpret_cast<HANDLE>(sockOf(caller));
  // A handle in the list below must also carry the inherit flag, or CreateProcessW fails.
  if (!SetHandleInformation(sock, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return std::unexpected(winErr("make the socket inheritable"));

  // A door named by a path is found from the node's directory, not the door's.
  std::wstring program = drovlin::toWide(argv.front());
  if (program.find_first_of(L"\\/") != std::wstring::npos)
    program = std::filesystem::absolute(program).wstring();
  std::wstring cmdline = quoteArg(program);
  for (std::size_t i = 1; i < argv.size(); ++i)
    cmdline += L" " + quoteArg(drovlin::toWide(argv[i]));
  // Made absolute because CreateProcessW expects a full path for the working directory.
  std::wstring cwd = std::filesystem::absolute(drovlin::toWide(dir)).wstring();

  // The door inherits the socket and its standard streams, and nothing else.
  stdHandles stdio;
  // The attribute list keeps a pointer to this array, not a copy, so the vector must stay
  // unchanged and alive until the list is deleted. Being declared before listGuard, it is
  // destroyed after it.
  std::vector<HANDLE> inherit{sock};
  for (HANDLE h : stdio.h)
    if (h) inherit.push_back(h);
  SIZE_T size = 0;
  // This first call is expected to fail; it only stores the number of bytes needed in size.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto listBuf = std::make_unique<char[]>(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuf.get());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
    return std::unexpected(winErr("attribute list"));
  // Created only after the initialization succeeded, and destroyed before the buffer the list
  // lives in.
  std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&DeleteProcThreadAttributeList)> listGuard(
      list, &DeleteProcThreadAttributeList);
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                 inherit.size() * sizeof(HANDLE), nullptr, nullptr))
    return std::unexpected(winErr("handle list"));

  STARTUPINFOEXW si{};
  // The size of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT; without the
  // two, the handle list would not be used.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = stdio.h[0];
  si.StartupInfo.hStdOutput = stdio.h[1];
  si.StartupInfo.hStdError = stdio.h[2];
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  // With no application name, the program is the first token of cmdline, hence its quoting. The
  // buffer must be writable, as CreateProcessW may modify it. TRUE turns inheritance on and the
  // list narrows it.
  if (!CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                      nullptr, cwd.c_str(), &si.StartupInfo, &pi))
    return std::unexpected(winErr("CreateProcess"));
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  BOOL ok = GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (!ok) return std::unexpected(winErr("exit code"));
  // Codes above INT_MAX come out negative: 0xC0000005 becomes -1073741819.
  return static_cast<int>(code);
}

std::expected<int, Error> recvByte(sockHandle h, char& c) {
  int n = recv(sockOf(h), &c, 1, 0);
  if (n == SOCKET_ERROR) return std::unexpected(drovlin::sysError(WSAGetLastError()));
  return n;
}

Error sendAll(sockHandle h, std::string_view data) {
  while (!data.empty()) {
    // send takes an int length, so larger data goes out in pieces of at most 1 GiB.
    int chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<int>(data.size());
    int n = send(sockOf(h), data.data(), chunk, 0);
    if (n == SOCKET_ERROR) return drovlin::sysError(WSAGetLastError());
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

void hangUp(sockHandle h, std::chrono::seconds limit) {
  shutdown(sockOf(h), SD_SEND);
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[512];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sockOf(h), &set);
    // Split into seconds and microseconds: 2,500,000 left gives 2 and 500,000.
    timeval tv{static_cast<long>(left.count() / 1000000),
               static_cast<long>(left.count() % 1000000)};
    if (select(0, &set, nullptr, nullptr, &tv) <= 0) break;
    // Zero means the caller hung up; an error ends the wait as well.
    if (recv(sockOf(h), buf, sizeof buf, 0) <= 0) break;
  }
  closesocket(sockOf(h));
}

}  // namespace bbsnode
