#include "flags.h"

#include <algorithm>
#include <optional>

namespace drovlin {

namespace {

std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (s == t) return true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (s == f) return false;
  return std::nullopt;
}

// Quotes a value for a message, escaping what would make it unreadable.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[(static_cast<unsigned char>(c) >> 4) & 0xf];
      out += hex[static_cast<unsigned char>(c) & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

flagSet::flagSet(std::string name, std::ostream& out) : name_(std::move(name)), out_(out) {}

void flagSet::boolVar(bool* target, std::string name, std::string usage) {
  flag f{std::move(name), std::move(usage), *target ? "true" : "false", target, nullptr};
  flags_.push_back(std::move(f));
}

void flagSet::stringVar(std::string* target, std::string name, std::string def, std::string usage) {
  *target = def;
  flag f{std::move(name), std::move(usage), std::move(def), nullptr, target};
  flags_.push_back(std::move(f));
}

const flagSet::flag* flagSet::find(std::string_view name) const {
  for (const flag& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

Error flagSet::fail(std::string message) {
  out_ << message + "\n";
  printUsage();
  return Error::msg(std::move(message));
}

Error flagSet::parse(std::span<const std::string> args) {
  help_ = false;
  args_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      ++i;
      break;
    }
    std::string_view name = arg;
    name.remove_prefix(name[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail("bad flag syntax: " + arg);

    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    const flag* f = find(name);
    if (!f) {
      if (name == "h" || name == "help") {
        help_ = true;
        printUsage();
        return Error::msg("flag: help requested");
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }

    if (f->boolTarget) {
      if (!value) {
        *f->boolTarget = true;
        continue;
      }
      std::optional<bool> b = parseBool(*value);
      if (!b)
        return fail("invalid boolean value " + quote(*value) + " for -" + std::string(name) +
                    ": parse error");
      *f->boolTarget = *b;
      continue;
    }

    if (!value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    *f->stringTarget = std::string(*value);
  }
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Error();
}

void flagSet::printUsage() const {
  std::vector<const flag*> sorted;
  for (const flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const flag* a, const flag* b) { return a->name < b->name; });

  std::string text = "Usage of " + name_ + ":\n";
  for (const flag* f : sorted) {
    std::string line = "  -" + f->name;
    if (f->stringTarget) line += " string";
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += f->usage;
    if (f->stringTarget && !f->def.empty()) line += " (default " + quote(f->def) + ")";
    text += line + "\n";
  }
  out_ << text;
}

}  // namespace drovlin
