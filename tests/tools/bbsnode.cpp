// bbsnode: a BBS node for tests. It listens on a loopback port, accepts one
// caller, writes DOOR32.SYS for that caller, runs a door with the caller's
// socket inherited, and afterwards proves the connection is still the node's
// by sending the caller one more line. With --websocket the node first
// completes the caller's HTTP upgrade itself, as a BBS's web gateway does,
// and its closing line goes out as a binary WebSocket message. With --telnet
// it first negotiates with a telnet client as a BBS does (WILL ECHO, WILL
// SUPPRESS-GO-AHEAD, DO NAWS) and reads the client's answers.
//
//   bbsnode [--port-file F] [--exit-file E] [--node-dir D] [--minutes N]
//           [--handle-name NAME] [--baud B] [--websocket | --telnet] -- DOOR [ARG...]
//
// The port goes to F (written whole, then renamed into place) and, with the
// line "bbsnode: listening on 127.0.0.1:PORT", to standard error. The door's
// exit code goes to E the same way as soon as the door has ended, before the
// node's line to the caller, which a caller who does not read holds up. Standard
// output carries only "door exit code: N". Exit code 0 when the node did all
// of this, 1 when a step failed, 2 for a bad command line.

#include "bbsnode.h"

#include <boost/beast/websocket/detail/hybi13.hpp>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace bbsnode {
namespace {

constexpr std::chrono::seconds kAcceptLimit{120};
constexpr std::chrono::seconds kHangUpLimit{10};

struct options {
  std::string portFile;
  std::string exitFile;
  std::string nodeDir = ".";
  std::string minutes = "45";
  std::string handleName = "Caller";
  std::string baud = "38400";
  std::string startDelayMs = "0";  // a pause before the door starts
  bool websocket = false;
  bool telnet = false;
  std::vector<std::string> door;
};

const char kUsage[] =
    "usage: bbsnode [--port-file F] [--exit-file E] [--node-dir D] [--minutes N]\n"
    "               [--handle-name NAME] [--baud B] [--start-delay-ms MS]\n"
    "               [--websocket | --telnet] -- DOOR [ARG...]\n";

bool isNumber(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::expected<options, std::string> parseArgs(const std::vector<std::string>& args) {
  options o;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--websocket") {
      o.websocket = true;
      continue;
    }
    if (a == "--telnet") {
      o.telnet = true;
      continue;
    }
    std::string* field = a == "--port-file"        ? &o.portFile
                         : a == "--exit-file"      ? &o.exitFile
                         : a == "--node-dir"       ? &o.nodeDir
                         : a == "--minutes"        ? &o.minutes
                         : a == "--handle-name"    ? &o.handleName
                         : a == "--baud"           ? &o.baud
                         : a == "--start-delay-ms" ? &o.startDelayMs
                                                   : nullptr;
    if (!field) return std::unexpected("unknown option " + a);
    if (i + 1 >= args.size()) return std::unexpected("option " + a + " needs a value");
    *field = args[++i];
  }
  o.door.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (o.door.empty()) return std::unexpected("no door program after --");
  if (o.websocket && o.telnet)
    return std::unexpected("--websocket and --telnet exclude each other");
  if (!isNumber(o.minutes)) return std::unexpected("--minutes must be a whole number");
  if (!isNumber(o.baud)) return std::unexpected("--baud must be a whole number");
  if (!isNumber(o.startDelayMs) || o.startDelayMs.size() > 6)
    return std::unexpected("--start-delay-ms must be a whole number below 1000000");
  if (o.handleName.find_first_of("\r\n") != std::string::npos)
    return std::unexpected("--handle-name must be one line");
  return o;
}

// Written whole under a temporary name, then renamed, so a reader never sees
// a part of it.
Error writeFileAtomically(const std::string& path, const std::string& content) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << content;
    f.close();
    if (!f) return Error::msg("write " + tmp + " failed");
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return Error::msg("rename " + tmp + ": " + ec.message());
  return Error();
}

// The eleven lines of DOOR32.SYS, each ended with CR LF.
std::string dropFile(const options& o, sockHandle caller) {
  const std::string lines[] = {
      "2",                     // comm type: telnet
      std::to_string(caller),  // the socket handle
      o.baud,                  // baud
      "bbsnode",               // BBS name
      "1",                     // user record
      o.handleName,            // real name
      o.handleName,            // handle
      "100",                   // security level
      o.minutes,               // minutes left
      "1",                     // emulation: ANSI
      "1",                     // node
  };
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

constexpr std::size_t kMaxRequest = 16384;

// The value of a header in an HTTP request, its name compared without case.
std::string headerValue(const std::string& request, std::string_view name) {
  std::size_t pos = 0;
  while ((pos = request.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    std::size_t colon = request.find(':', pos);
    std::size_t eol = request.find("\r\n", pos);
    if (colon == std::string::npos || eol == std::string::npos || colon > eol) continue;
    std::string key = request.substr(pos, colon - pos);
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(key[i])) !=
          std::tolower(static_cast<unsigned char>(name[i])))
        same = false;
    if (!same) continue;
    std::string value = request.substr(colon + 1, eol - colon - 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
  }
  return {};
}

// Reads the caller's upgrade request one byte at a time, so that no byte
// after it is taken from the socket, and answers it with 101.
Error completeUpgrade(sockHandle caller) {
  std::string request;
  while (!request.ends_with("\r\n\r\n")) {
    if (request.size() > kMaxRequest) return Error::msg("upgrade request too long");
    char c = 0;
    auto n = recvByte(caller, c);
    if (!n) return n.error().wrap("read upgrade request");
    if (*n == 0) return Error::msg("caller hung up during the upgrade");
    request += c;
  }
  const std::string key = headerValue(request, "Sec-WebSocket-Key");
  if (key.empty()) return Error::msg("no Sec-WebSocket-Key in the upgrade request");
  boost::beast::websocket::detail::sec_ws_accept_type accept;
  boost::beast::websocket::detail::make_sec_ws_accept(accept, key);
  return sendAll(caller,
                 "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                     std::string(accept.data(), accept.size()) + "\r\n\r\n");
}

namespace tn {
constexpr unsigned char kIAC = 255, kDONT = 254, kDO = 253, kWONT = 252, kWILL = 251, kSB = 250,
                        kSE = 240;
constexpr unsigned char kEcho = 1, kSGA = 3, kNAWS = 31;
}  // namespace tn

std::string telnetCommand(unsigned char verb, unsigned char option) {
  return {static_cast<char>(tn::kIAC), static_cast<char>(verb), static_cast<char>(option)};
}

// Offers what a BBS offers a telnet caller: the node echoes and suppresses
// go-ahead, so the client sends each key at once, and asks for the window
// size. Reads the client's answers one byte at a time, so nothing after them
// is taken from the door; an option the client offers or asks for on its own
// is refused. Returns the answers as one line of text.
std::expected<std::string, Error> negotiateTelnet(sockHandle caller) {
  using namespace tn;
  if (Error err = sendAll(caller, telnetCommand(kWILL, kEcho) + telnetCommand(kWILL, kSGA) +
                                      telnetCommand(kDO, kNAWS)))
    return std::unexpected(err.wrap("send telnet options"));
  auto next = [caller]() -> std::expected<unsigned char, Error> {
    char c = 0;
    auto n = recvByte(caller, c);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(Error::msg("the caller hung up during the negotiation"));
    return static_cast<unsigned char>(c);
  };
  std::string echo, sga, naws, window;
  bool nawsRefused = false;
  while (echo.empty() || sga.empty() || naws.empty() || (!nawsRefused && window.empty())) {
    auto b = next();
    if (!b) return std::unexpected(b.error().wrap("read telnet answers"));
    if (*b != kIAC) continue;  // a key typed before the door starts is dropped
    auto verb = next();
    if (!verb) return std::unexpected(verb.error().wrap("read telnet answers"));
    if (*verb == kSB) {
      std::string data;
      for (bool iac = false;;) {
        auto c = next();
        if (!c) return std::unexpected(c.error().wrap("read telnet answers"));
        if (iac && *c == kSE) break;
        if (iac || *c != kIAC) data += static_cast<char>(*c);
        iac = !iac && *c == kIAC;
      }
      if (data.size() == 5 && static_cast<unsigned char>(data[0]) == kNAWS) {
        auto at = [&data](std::size_t i) { return static_cast<unsigned char>(data[i]); };
        window = std::to_string(at(1) * 256 + at(2)) + "x" + std::to_string(at(3) * 256 + at(4));
      }
      continue;
    }
    if (*verb < kWILL) continue;  // a two-byte command
    auto opt = next();
    if (!opt) return std::unexpected(opt.error().wrap("read telnet answers"));
    const bool yes = *verb == kDO || *verb == kWILL;
    const std::string word = *verb == kDO     ? "DO"
                             : *verb == kDONT ? "DONT"
                             : *verb == kWILL ? "WILL"
                                              : "WONT";
    if ((*opt == kEcho || *opt == kSGA) && (*verb == kDO || *verb == kDONT)) {
      (*opt == kEcho ? echo : sga) = word;
    } else if (*opt == kNAWS && (*verb == kWILL || *verb == kWONT)) {
      naws = word;
      nawsRefused = !yes;
    } else if (yes) {
      if (Error err = sendAll(caller, telnetCommand(*verb == kDO ? kWONT : kDONT, *opt)))
        return std::unexpected(err.wrap("refuse telnet option"));
    }
  }
  return echo + " ECHO, " + sga + " SUPPRESS-GO-AHEAD, " + naws + " NAWS" +
         (window.empty() ? "" : ", window " + window);
}

// A server's unmasked binary message (payloads under 126 bytes).
std::string binaryMessage(const std::string& payload) {
  return std::string(1, '\x82') + static_cast<char>(payload.size()) + payload;
}

int fail(const Error& err) {
  std::cerr << "bbsnode: " << err.text() << "\n";
  return 1;
}

int run(const std::vector<std::string>& args) {
  auto opts = parseArgs(args);
  if (!opts) {
    std::cerr << "bbsnode: " << opts.error() << "\n" << kUsage;
    return 2;
  }
  auto l = listenLoopback();
  if (!l) return fail(l.error().wrap("listen"));
  std::cerr << "bbsnode: listening on 127.0.0.1:" << l->Port << "\n";
  if (!opts->portFile.empty()) {
    if (Error err = writeFileAtomically(opts->portFile, std::to_string(l->Port) + "\n"))
      return fail(err);
  }
  auto caller = acceptCaller(*l, kAcceptLimit);
  if (!caller) return fail(caller.error().wrap("accept"));
  if (opts->websocket) {
    if (Error err = completeUpgrade(*caller)) {
      hangUp(*caller, kHangUpLimit);
      return fail(err.wrap("websocket upgrade"));
    }
  }
  if (opts->telnet) {
    auto answers = negotiateTelnet(*caller);
    if (!answers) {
      hangUp(*caller, kHangUpLimit);
      return fail(answers.error());
    }
    std::cerr << "bbsnode: telnet client: " << *answers << "\n" << std::flush;
  }

  const std::string dropPath = (std::filesystem::path(opts->nodeDir) / "DOOR32.SYS").string();
  if (Error err = writeFileAtomically(dropPath, dropFile(*opts, *caller))) {
    hangUp(*caller, kHangUpLimit);
    return fail(err);
  }
  // The caller may type while the BBS is still starting the door.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(opts->startDelayMs)));
  auto code = runDoor(opts->door, opts->nodeDir, *caller);
  if (!code) {
    hangUp(*caller, kHangUpLimit);
    return fail(code.error().wrap("start door " + opts->door.front()));
  }
  std::cout << "door exit code: " << *code << "\n" << std::flush;
  if (!opts->exitFile.empty()) {
    if (Error err = writeFileAtomically(opts->exitFile, std::to_string(*code) + "\n")) {
      hangUp(*caller, kHangUpLimit);
      return fail(err);
    }
  }

  const std::string back = "back at the BBS\r\n";
  Error sent = sendAll(*caller, opts->websocket ? binaryMessage(back) : back);
  hangUp(*caller, kHangUpLimit);
  if (sent) return fail(sent.wrap("write to caller"));
  return 0;
}

}  // namespace
}  // namespace bbsnode

int main(int argc, char** argv) {
  drovlin::prepareStdio();
  std::vector<std::string> args = drovlin::processArgs(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  return bbsnode::run(args);
}
