// bbsnode: a BBS node for tests. It listens on a loopback port, accepts one
// caller, writes DOOR32.SYS for that caller, runs a door with the caller's
// socket inherited, and afterwards proves the connection is still the node's
// by sending the caller one more line.
//
//   bbsnode [--port-file F] [--node-dir D] [--minutes N] [--handle-name NAME]
//           [--baud B] -- DOOR [ARG...]
//
// The port goes to F (written whole, then renamed into place) and, with the
// line "bbsnode: listening on 127.0.0.1:PORT", to standard error. Standard
// output carries only "door exit code: N". Exit code 0 when the node did all
// of this, 1 when a step failed, 2 for a bad command line.

#include "bbsnode.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "process.h"

namespace bbsnode {
namespace {

constexpr std::chrono::seconds kAcceptLimit{120};
constexpr std::chrono::seconds kHangUpLimit{10};

struct options {
  std::string portFile;
  std::string nodeDir = ".";
  std::string minutes = "45";
  std::string handleName = "Caller";
  std::string baud = "38400";
  std::vector<std::string> door;
};

const char kUsage[] =
    "usage: bbsnode [--port-file F] [--node-dir D] [--minutes N] [--handle-name NAME]\n"
    "               [--baud B] -- DOOR [ARG...]\n";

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
    std::string* field = a == "--port-file"     ? &o.portFile
                         : a == "--node-dir"    ? &o.nodeDir
                         : a == "--minutes"     ? &o.minutes
                         : a == "--handle-name" ? &o.handleName
                         : a == "--baud"        ? &o.baud
                                                : nullptr;
    if (!field) return std::unexpected("unknown option " + a);
    if (i + 1 >= args.size()) return std::unexpected("option " + a + " needs a value");
    *field = args[++i];
  }
  o.door.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (o.door.empty()) return std::unexpected("no door program after --");
  if (!isNumber(o.minutes)) return std::unexpected("--minutes must be a whole number");
  if (!isNumber(o.baud)) return std::unexpected("--baud must be a whole number");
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
  std::cerr << "bbsnode: listening on 127.0.0.1:" << l->port << "\n";
  if (!opts->portFile.empty()) {
    if (Error err = writeFileAtomically(opts->portFile, std::to_string(l->port) + "\n"))
      return fail(err);
  }
  auto caller = acceptCaller(*l, kAcceptLimit);
  if (!caller) return fail(caller.error().wrap("accept"));

  const std::string dropPath = (std::filesystem::path(opts->nodeDir) / "DOOR32.SYS").string();
  if (Error err = writeFileAtomically(dropPath, dropFile(*opts, *caller))) {
    hangUp(*caller, kHangUpLimit);
    return fail(err);
  }
  auto code = runDoor(opts->door, opts->nodeDir, *caller);
  if (!code) {
    hangUp(*caller, kHangUpLimit);
    return fail(code.error().wrap("start door " + opts->door.front()));
  }
  std::cout << "door exit code: " << *code << "\n" << std::flush;

  Error sent = sendAll(*caller, "back at the BBS\r\n");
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
