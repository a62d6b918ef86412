// The lexical path operations on arbitrary text (the input split at its first
// NUL byte into two paths), under the Windows and the POSIX rules: cleaning
// is idempotent and keeps the volume; a cleaned relative path stays relative
// and climbs above its start exactly as far as the path itself does ("..")
// and no further, so joined to a directory it stays inside that directory
// unless it climbs; the directory part is clean, the last element holds no
// separator, and the two joined give the cleaned path; made absolute against
// an absolute directory, any path is absolute and clean.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "paths.h"

namespace {

using drovlin::paths::Rules;
namespace paths = drovlin::paths;

std::vector<std::string_view> elements(Rules rules, std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (paths::isSeparator(rules, s[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < s.size() && !paths::isSeparator(rules, s[end])) ++end;
    out.push_back(s.substr(i, end - i));
    i = end;
  }
  return out;
}

bool rootedOrVolume(Rules rules, std::string_view s) {
  return !paths::volumeName(rules, s).empty() || (!s.empty() && paths::isSeparator(rules, s[0]));
}

std::string withSeparators(Rules rules, std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (paths::isSeparator(rules, c)) c = paths::separator(rules);
  return out;
}

void checkRelative(Rules rules, std::string_view p, const std::string& c) {
  // How far the path climbs above its start, and how deep it ends below that.
  std::size_t climbs = 0, depth = 0;
  for (std::string_view e : elements(rules, p)) {
    if (e == ".") continue;
    if (e == "..") {
      if (depth > 0) {
        --depth;
      } else {
        ++climbs;
      }
    } else {
      ++depth;
    }
  }
  fuzz::check(!rootedOrVolume(rules, c), "a cleaned relative path stays relative", c);
  std::vector<std::string_view> e = elements(rules, c);
  // Under the Windows rules "." stays in front of a first element with ':',
  // which would otherwise read as a drive.
  if (rules == Rules::windows && e.size() >= 2 && e[0] == "." &&
      e[1].find(':') != std::string_view::npos)
    e.erase(e.begin());
  std::size_t k = 0;
  while (k < e.size() && e[k] == "..") ++k;
  if (c == ".") {
    fuzz::check(climbs == 0 && depth == 0, "\".\" only for a path that ends where it starts", c);
    return;
  }
  fuzz::check(k == climbs, "a cleaned relative path climbs exactly as far as the path", c);
  fuzz::check(e.size() - k == depth, "a cleaned relative path ends as deep as the path", c);
  for (std::size_t i = k; i < e.size(); ++i)
    fuzz::check(e[i] != "." && e[i] != "..", "no . or .. after the leading ..", c);

  if (climbs == 0) {
    const std::string top = rules == Rules::windows ? "C:\\WWW\\webfiles" : "/srv/www/webfiles";
    const std::string joined = paths::join(rules, {top, p});
    fuzz::check(joined == top || joined.starts_with(top + paths::separator(rules)),
                "a path that does not climb stays inside the directory it is joined to", joined);
  }
}

void run(Rules rules, std::string_view p, std::string_view q) {
  const std::string c = paths::clean(rules, p);
  fuzz::check(!c.empty(), "clean never gives an empty path");
  fuzz::check(paths::clean(rules, c) == c, "clean is idempotent", c);
  fuzz::check(paths::volumeName(rules, c) == withSeparators(rules, paths::volumeName(rules, p)),
              "clean keeps the volume", c);
  fuzz::check(paths::isAbs(rules, c) == paths::isAbs(rules, p),
              "clean keeps a path absolute or not", c);
  if (!rootedOrVolume(rules, p)) checkRelative(rules, p, c);

  const std::string d = paths::dir(rules, p);
  fuzz::check(paths::clean(rules, d) == d, "the directory part is clean", d);
  const std::string b = paths::base(rules, p);
  fuzz::check(!b.empty(), "the last element is not empty");
  const bool onlyRoot = b.size() == 1 && paths::isSeparator(rules, b[0]);  // a volume or root alone
  if (!onlyRoot) {
    for (char ch : b)
      fuzz::check(!paths::isSeparator(rules, ch), "the last element holds no separator", b);
  }
  if (!onlyRoot && !p.empty() && !paths::isSeparator(rules, p.back()))
    fuzz::check(fuzz::withoutColonGuard(rules, paths::join(rules, {d, b})) ==
                    fuzz::withoutColonGuard(rules, c),
                "directory part and last element join to the path", d + " | " + b + " | " + c);

  const std::string j = paths::join(rules, {p, q});
  fuzz::check(j.empty() == (p.empty() && q.empty()), "a join is empty only of empty parts", j);
  if (!j.empty()) fuzz::check(paths::clean(rules, j) == j, "a join is clean", j);

  const std::string cwd = rules == Rules::windows ? "C:\\BBS\\NODE1" : "/home/bbs/node1";
  const std::string a = paths::absFrom(rules, p, cwd);
  fuzz::check(paths::isAbs(rules, a), "made absolute, a path is absolute", a);
  fuzz::check(paths::clean(rules, a) == a, "made absolute, a path is clean", a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::bytes(data, size);
  const std::size_t nul = text.find('\0');
  const std::string_view p = text.substr(0, nul);
  const std::string_view q =
      nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
  run(Rules::windows, p, q);
  run(Rules::posix, p, q);
  return 0;
}
