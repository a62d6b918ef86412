// parseDSZData and resolveCTLLine on arbitrary text, under the Windows and
// the POSIX rules: never crash; every record has a cleaned, non-empty Path that
// is its Dir and Name joined, and the number of the line that named it; each
// record is what resolveCTLLine gives for that line alone; the whole text read
// as one path either fails or gives such a record.
#include <string>
#include <vector>

#include "dsz.h"
#include "fuzz_check.h"
#include "paths.h"

namespace {

using drovlin::CTLFile;
using drovlin::paths::Rules;

// The lines as the control file is read: CR LF, LF and a lone CR end a line;
// a UTF-8 byte-order mark at the very start is no part of the first line.
std::vector<std::string> lines(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.emplace_back();
    } else {
      out.back() += text[i];
    }
  }
  return out;
}

bool same(const CTLFile& a, const CTLFile& b) {
  return a.Dir == b.Dir && a.Name == b.Name && a.Path == b.Path;
}

void checkRecord(Rules rules, const CTLFile& f) {
  fuzz::check(!f.Path.empty(), "Path is not empty");
  fuzz::check(drovlin::paths::clean(rules, f.Path) == f.Path, "Path is cleaned", f.Path);
  // A line that names a root or a share alone has the separator as its Name.
  if (f.Name.size() == 1 && drovlin::paths::isSeparator(rules, f.Name[0])) return;
  fuzz::check(fuzz::withoutColonGuard(rules, drovlin::paths::join(rules, {f.Dir, f.Name})) ==
                  fuzz::withoutColonGuard(rules, f.Path),
              "Path is Dir and Name joined", f.Dir + " | " + f.Name + " | " + f.Path);
}

void run(Rules rules, std::string_view text) {
  const std::vector<std::string> all = lines(text);
  if (auto files = drovlin::parseDSZData(rules, "DSZ.CTL", text)) {
    fuzz::check(!files->empty(), "a parsed list is not empty");
    int previous = 0;
    for (const CTLFile& f : *files) {
      fuzz::check(f.Line > previous && static_cast<std::size_t>(f.Line) <= all.size(),
                  "Line numbers rise and name a line");
      previous = f.Line;
      checkRecord(rules, f);
      auto alone = drovlin::resolveCTLLine(rules, all[static_cast<std::size_t>(f.Line) - 1]);
      fuzz::check(alone && same(*alone, f) && alone->Line == 0,
                  "a record is what its line alone gives");
    }
  } else {
    const std::string& e = files.error().text();
    fuzz::check(e.starts_with("DSZ.CTL:"), "an error names the control file", e);
  }

  if (auto one = drovlin::resolveCTLLine(rules, text)) {
    checkRecord(rules, *one);
    fuzz::check(one->Line == 0, "resolveCTLLine leaves Line at 0");
  } else {
    fuzz::check(one.error().text() == "empty path", "the only error of one path is \"empty path\"",
                one.error().text());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::bytes(data, size);
  run(Rules::windows, text);
  run(Rules::posix, text);
  return 0;
}
