#include "paths.h"

#include <cstddef>

#include "text.h"

namespace drovlin::paths {

namespace {

bool isSep(Rules rules, char c) { return c == '/' || (rules == Rules::windows && c == '\\'); }

// Whether s starts with prefix, where a separator in prefix matches either
// separator and letters match in any case, and the prefix is followed by a
// separator or the end of s.
bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const bool match = isSep(Rules::windows, prefix[i])
                           ? isSep(Rules::windows, s[i])
                           : toUpperASCII(prefix[i]) == toUpperASCII(s[i]);
    if (!match) return false;
  }
  return s.size() == prefix.size() || isSep(Rules::windows, s[prefix.size()]);
}

// The length of "host\share" after a UNC prefix of prefixLen characters: up to
// the separator that ends the share, or the whole path.
std::size_t uncLen(std::string_view path, std::size_t prefixLen) {
  int seps = 0;
  for (std::size_t i = prefixLen; i < path.size(); ++i) {
    if (isSep(Rules::windows, path[i]) && ++seps == 2) return i;
  }
  return path.size();
}

std::size_t volumeLen(Rules rules, std::string_view path) {
  if (rules == Rules::posix) return 0;
  // A drive is any character but a separator, then ':'; "\:" is a rooted path.
  if (path.size() >= 2 && path[1] == ':' && !isSep(rules, path[0])) return 2;
  if (path.empty() || !isSep(rules, path[0])) return 0;
  if (hasPrefixFold(path, R"(\\.\UNC)") || hasPrefixFold(path, R"(\\?\UNC)")) {
    return uncLen(path, 8);
  }
  if (hasPrefixFold(path, R"(\\.)") || hasPrefixFold(path, R"(\\?)") ||
      hasPrefixFold(path, R"(\??)")) {
    if (path.size() == 3) return 3;
    std::size_t i = 4;
    while (i < path.size() && !isSep(rules, path[i])) ++i;
    return i;
  }
  if (path.size() >= 2 && isSep(rules, path[1])) return uncLen(path, 2);
  return 0;
}

std::string withSeparators(Rules rules, std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (isSep(rules, c)) c = separator(rules);
  }
  return out;
}

// The cleaned output of a path after its volume, which remembers whether it
// still equals a prefix of the input.
class Output {
 public:
  explicit Output(std::string_view in) : in_(in) {}

  void put(char c) {
    if (!changed_ && (out_.size() >= in_.size() || in_[out_.size()] != c)) changed_ = true;
    out_.push_back(c);
  }
  void truncate(std::size_t n) { out_.resize(n); }
  std::size_t size() const { return out_.size(); }
  char operator[](std::size_t i) const { return out_[i]; }
  bool changed() const { return changed_; }
  std::string& str() { return out_; }

 private:
  std::string_view in_;
  std::string out_;
  bool changed_ = false;
};

// Cleans rest, the non-empty part of a path that follows its volume.
std::string cleanRest(Rules rules, std::string_view rest, bool hasVolume) {
  const char sep = separator(rules);
  const bool rooted = isSep(rules, rest[0]);
  Output out(rest);
  std::size_t i = 0;
  std::size_t dotdot = 0;  // output before this index is never removed by ".."
  if (rooted) {
    out.put(sep);
    i = dotdot = 1;
  }
  while (i < rest.size()) {
    if (isSep(rules, rest[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < rest.size() && !isSep(rules, rest[end])) ++end;
    const std::string_view elem = rest.substr(i, end - i);
    i = end;
    if (elem == ".") continue;
    if (elem == "..") {
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && !isSep(rules, out[w])) --w;
        out.truncate(w);
      } else if (!rooted) {
        if (out.size() > 0) out.put(sep);
        out.put('.');
        out.put('.');
        dotdot = out.size();
      }
      continue;
    }
    if (out.size() != (rooted ? 1u : 0u)) out.put(sep);
    for (char c : elem) out.put(c);
  }
  if (out.size() == 0) out.put('.');

  std::string& s = out.str();
  if (rules == Rules::windows && !hasVolume) {
    // Removing elements must not make a relative path start with a drive
    // ("a\..\c:" is not "c:") nor a plain rooted one with the NT "\??\" prefix
    // ("\??x\..\??" is not "\??", though the output is the input's start).
    const bool removed = out.changed() || s.size() != rest.size();
    const std::string_view first = std::string_view(s).substr(0, s.find(sep));
    if (out.changed() && first.find(':') != std::string_view::npos) {
      s.insert(0, ".\\");
    } else if (removed && s.size() >= 3 && s[0] == sep && s[1] == '?' && s[2] == '?' &&
               (s.size() == 3 || s[3] == sep)) {
      s.insert(0, "\\.");
    }
  }
  return s;
}

std::string cleanWithVolume(Rules rules, std::string_view path, std::size_t volLen) {
  const std::string_view rest = path.substr(volLen);
  std::string out = withSeparators(rules, path.substr(0, volLen));
  if (rest.empty()) {
    // A UNC or device volume alone is itself a directory; a drive alone is
    // the drive's current directory.
    if (volLen > 0 && isSep(rules, path[0])) return out;
    return out + '.';
  }
  return out + cleanRest(rules, rest, volLen != 0);
}

template <class Parts>
std::string joinParts(Rules rules, const Parts& parts) {
  std::string s;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (s.empty()) {
      s = part;
      continue;
    }
    if (isSep(rules, s.back())) {
      // Adding another separator after a leading one would make "\" + "x" a
      // UNC prefix, and "\" + "??" the NT prefix.
      while (!part.empty() && isSep(rules, part.front())) part.remove_prefix(1);
      if (rules == Rules::windows && s.size() == 1 && part.starts_with("??") &&
          (part.size() == 2 || isSep(rules, part[2]))) {
        s += ".\\";
      }
    } else {
      s += separator(rules);
    }
    s += part;
  }
  return s.empty() ? s : clean(rules, s);
}

}  // namespace

char separator(Rules rules) { return rules == Rules::windows ? '\\' : '/'; }

bool isSeparator(Rules rules, char c) { return isSep(rules, c); }

std::string_view volumeName(Rules rules, std::string_view path) {
  return path.substr(0, volumeLen(rules, path));
}

std::string clean(Rules rules, std::string_view path) {
  return cleanWithVolume(rules, path, volumeLen(rules, path));
}

std::string join(Rules rules, std::initializer_list<std::string_view> parts) {
  return joinParts(rules, parts);
}

std::string join(Rules rules, std::span<const std::string_view> parts) {
  return joinParts(rules, parts);
}

std::string join(Rules rules, std::span<const std::string> parts) {
  return joinParts(rules, parts);
}

std::string dir(Rules rules, std::string_view path) {
  const std::size_t volLen = volumeLen(rules, path);
  std::size_t end = path.size();
  while (end > volLen && !isSep(rules, path[end - 1])) --end;
  if (end == volLen) {
    // No separator after the volume: a drive gives "C:.", a UNC or device
    // volume is itself the directory.
    std::string vol = withSeparators(rules, path.substr(0, volLen));
    return volLen > 2 ? vol : vol + '.';
  }
  return withSeparators(rules, path.substr(0, volLen)) +
         cleanRest(rules, path.substr(volLen, end - volLen), volLen != 0);
}

std::string_view lastElement(Rules rules, std::string_view path) {
  path.remove_prefix(volumeName(rules, path).size());
  while (!path.empty() && isSeparator(rules, path.back())) path.remove_suffix(1);
  std::size_t i = path.size();
  while (i > 0 && !isSeparator(rules, path[i - 1])) --i;
  return path.substr(i);
}

std::string base(Rules rules, std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSep(rules, path.back())) path.remove_suffix(1);
  path.remove_prefix(volumeLen(rules, path));
  std::size_t start = path.size();
  while (start > 0 && !isSep(rules, path[start - 1])) --start;
  path.remove_prefix(start);
  if (path.empty()) return std::string(1, separator(rules));
  return std::string(path);
}

bool isAbs(Rules rules, std::string_view path) {
  if (rules == Rules::posix) return path.starts_with('/');
  const std::size_t volLen = volumeLen(rules, path);
  if (volLen == 0) return false;
  if (isSep(rules, path[0]) && isSep(rules, path[1])) return true;
  return path.size() > volLen && isSep(rules, path[volLen]);
}

std::string absFrom(Rules rules, std::string_view path, std::string_view cwd) {
  if (isAbs(rules, path)) return clean(rules, path);
  if (rules == Rules::windows) {
    if (!path.empty() && isSep(rules, path[0])) {
      return clean(rules, std::string(volumeName(rules, cwd)) + std::string(path));
    }
    if (path.size() >= 2 && path[1] == ':') {
      const std::string_view cwdVol = volumeName(rules, cwd);
      const std::string_view rest = path.substr(2);
      if (cwdVol.size() == 2 && cwdVol[1] == ':' &&
          toUpperASCII(cwdVol[0]) == toUpperASCII(path[0])) {
        return join(rules, {cwd, rest});
      }
      return clean(rules, std::string(path.substr(0, 2)) + '\\' + std::string(rest));
    }
  }
  return join(rules, {cwd, path});
}

std::expected<std::string, Error> makeAbs(std::string_view path) {
  const Rules rules = nativeRules();
  if (isAbs(rules, path)) return clean(rules, path);
  auto cwd = workingDir();
  if (!cwd) return std::unexpected(cwd.error().wrap("abs " + std::string(path)));
  return absFrom(rules, path, *cwd);
}

std::string clean(std::string_view path) { return clean(nativeRules(), path); }

std::string join(std::initializer_list<std::string_view> parts) {
  return join(nativeRules(), parts);
}

std::string dir(std::string_view path) { return dir(nativeRules(), path); }

std::string base(std::string_view path) { return base(nativeRules(), path); }

bool isAbs(std::string_view path) { return isAbs(nativeRules(), path); }

}  // namespace drovlin::paths
