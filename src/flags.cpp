/*
 * Parses command-line options into variables owned by the caller and prints their summary. boolVar
 * and stringVar store a pointer to each target, so they must run before parse, and the targets
 * must still exist then. parse looks names up with find, writes through those pointers and keeps
 * the remaining arguments in args_. Bad input goes through fail, which prints the message and the
 * summary before returning the error.
 */
#include "flags.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "text.h"

namespace drovlin {

namespace {

// Only these exact spellings match; "yes" or "tRUE" gives nullopt, which parse turns into an
// error.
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
    } else if (isASCIIControl(c)) {
      out += "\\x";
      appendHexByte(out, static_cast<std::uint8_t>(c), hexCase::lower);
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
  // Unlike stringVar, this leaves *target untouched. The non-null pointer is what marks the option
  // as a switch.
  flag f{std::move(name), std::move(usage), *target ? "true" : "false", target, nullptr};
  flags_.push_back(std::move(f));
}

void flagSet::stringVar(std::string* target, std::string name, std::string def, std::string usage) {
  *target = def;
  // def is moved from here, so the assignment to *target has to come first.
  flag f{std::move(name), std::move(usage), std::move(def), nullptr, target};
  flags_.push_back(std::move(f));
}

const flagSet::flag* flagSet::find(std::string_view name) const {
  for (const flag& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

Error flagSet::fail(std::string message) {
  out_ << name_ + ": " + message + "\n";
  printUsage();
  return Error::msg(std::move(message));
}

bool flagSet::given(std::string_view name) const {
  return std::find(given_.begin(), given_.end(), name) != given_.end();
}

Error flagSet::parse(std::span<const std::string> args) {
  // The results of an earlier parse are cleared, but targets it wrote keep their values.
  help_ = false;
  args_.clear();
  given_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is too short to be an option and starts the positional arguments.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      ++i;
      break;
    }
    std::string_view name = arg;
    name.remove_prefix(name[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("malformed option " + arg);

    std::optional<std::string_view> value;
    // The first '=' splits: "-o=a=b" gives o the value "a=b", and "-o=" gives an empty value,
    // which differs from none.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    const flag* f = find(name);
    if (!f) {
      // Reached only when find fails, so a registered option named "h" or "help" takes precedence.
      if (name == "h" || name == "help") {
        help_ = true;
        out_ << synopsis_;
        printUsage();
        return Error::msg("the option summary was asked for");
      }
      return fail("unknown option -" + std::string(name));
    }
    // Recorded before the value is checked, so given also reports an option whose value was then
    // refused.
    given_.emplace_back(name);

    if (f->boolTarget) {
      // A switch does not consume the next argument: in "-v false", v becomes true and "false" is
      // positional.
      if (!value) {
        *f->boolTarget = true;
        continue;
      }
      std::optional<bool> b = parseBool(*value);
      if (!b)
        return fail("option -" + std::string(name) + " takes true or false, not " + quote(*value));
      *f->boolTarget = *b;
      continue;
    }

    if (!value) {
      if (i + 1 >= args.size()) return fail("option -" + std::string(name) + " needs a value");
      // The next argument is taken even if it starts with a dash: "-o -x" stores "-x".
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

  // One line an option: its form, then its help text in a column of its own.
  auto form = [](const flag* f) { return "-" + f->name + (f->stringTarget ? " <value>" : ""); };
  // Starting from the help entry's own form keeps width - left.size() below from wrapping around.
  std::size_t width = std::string_view("-h, -help").size();
  for (const flag* f : sorted) width = std::max(width, form(f).size());
  // The help text is wrapped at blanks to keep the lines within 79 columns.
  auto entry = [width](const std::string& left, std::string_view help) {
    const std::size_t column = width + 4;
    // With width 9 the column is 13 and the room 66. From column 59 on the room stays at 20, so
    // lines may then pass column 79.
    const std::size_t room = column < 59 ? 79 - column : 20;
    std::string out = "  " + left + std::string(width - left.size() + 2, ' ');
    for (;;) {
      std::size_t cut = help.size();
      if (cut > room) {
        const std::size_t blank = help.rfind(' ', room);
        // A word longer than the room is split; a blank at 0 is no use, since cutting there would
        // print an empty piece.
        cut = blank == std::string_view::npos || blank == 0 ? room : blank;
      }
      out.append(help.substr(0, cut)).append("\n");
      help.remove_prefix(cut);
      while (help.starts_with(' ')) help.remove_prefix(1);
      if (help.empty()) return out;
      out.append(column, ' ');
    }
  };
  std::string text = name_ + " options:\n";
  for (const flag* f : sorted) {
    std::string help = f->usage;
    if (f->stringTarget && !f->def.empty()) help += " (default " + quote(f->def) + ")";
    text += entry(form(f), help);
  }
  text += entry("-h, -help", "show this summary");
  out_ << text;
}

}  // namespace drovlin
