// parseDoor32 on arbitrary bytes: never crashes; a parsed record keeps the
// path, has trimmed one-line texts and a non-negative whole-minute time left;
// CR LF, LF and lone CR line ends give the same result, and so does a UTF-8
// byte-order mark in front.
#include <chrono>
#include <string>

#include "door32.h"
#include "fuzz_check.h"

namespace {

using drovlin::DropFile;

bool sameRecord(const DropFile& a, const DropFile& b) {
  return a.CommType == b.CommType && a.Handle == b.Handle && a.Baud == b.Baud &&
         a.BBSID == b.BBSID && a.UserRec == b.UserRec && a.RealName == b.RealName &&
         a.HandleName == b.HandleName && a.Security == b.Security && a.TimeLeft == b.TimeLeft &&
         a.Emulation == b.Emulation && a.Node == b.Node && a.Path == b.Path;
}

bool sameResult(const std::expected<DropFile, drovlin::Error>& a,
                const std::expected<DropFile, drovlin::Error>& b) {
  if (a.has_value() != b.has_value()) return false;
  return a ? sameRecord(*a, *b) : a.error().text() == b.error().text();
}

// Every line end as LF: CR LF first, then each lone CR.
std::string lfOnly(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool oneTrimmedLine(const std::string& s) {
  if (s.find_first_of("\r\n") != std::string::npos) return false;
  return s.empty() ||
         (s.front() != ' ' && s.front() != '\t' && s.back() != ' ' && s.back() != '\t');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::bytes(data, size);
  const auto parsed = drovlin::parseDoor32("DOOR32.SYS", text);
  if (parsed) {
    fuzz::check(parsed->Path == "DOOR32.SYS", "Path is the path passed in");
    fuzz::check(parsed->TimeLeft >= std::chrono::nanoseconds(0), "TimeLeft is not negative");
    fuzz::check(parsed->TimeLeft % std::chrono::minutes(1) == std::chrono::nanoseconds(0),
                "TimeLeft is whole minutes");
    for (const std::string* s : {&parsed->BBSID, &parsed->RealName, &parsed->HandleName})
      fuzz::check(oneTrimmedLine(*s), "text fields are one trimmed line", *s);
  } else {
    fuzz::check(!parsed.error().text().empty(), "an error has a text");
  }

  fuzz::check(sameResult(parsed, drovlin::parseDoor32("DOOR32.SYS", lfOnly(text))),
              "line ends do not change the result");
  if (!text.starts_with("\xEF\xBB\xBF"))
    fuzz::check(
        sameResult(parsed, drovlin::parseDoor32("DOOR32.SYS", "\xEF\xBB\xBF" + std::string(text))),
        "a byte-order mark in front does not change the result");
  return 0;
}
