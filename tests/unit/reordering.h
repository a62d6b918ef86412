// Text holding the bidirectional controls that reorder what follows them,
// and their neighbours that must stay, as the screens and the page show it.
#pragma once

#include <vector>

namespace drovlin::testing {

struct reorderingCase {
  const char* In;
  const char* Shown;  // the controls as '?', everything else unchanged
};

/// Each embedding, override and isolate control (U+202A-U+202E,
/// U+2066-U+2069) becomes '?'; the next code points (U+2065 unassigned,
/// U+206A inhibit symmetric swapping), the paragraph separator, the narrow
/// no-break space, the marks LRM, RLM and ALM, Arabic and Hebrew letters and
/// invalid bytes stay.
inline const std::vector<reorderingCase> kReorderingCases = {
    {"invoice\u202Egnp.exe", "invoice?gnp.exe"},
    {"\u202Aa\u202Bb\u202Cc\u202Dd", "?a?b?c?d"},
    {"x\u2066y\u2067z\u2068w\u2069.txt", "x?y?z?w?.txt"},
    {"a\u206Ab\u2029c\u202Fd\u2065", "a\u206Ab\u2029c\u202Fd\u2065"},
    {"a\u200Eb\u200Fc\u061Cd", "a\u200Eb\u200Fc\u061Cd"},
    {"\u0645\u0631\u062D\u0628\u0627 \u05E9\u05DC\u05D5\u05DD.txt",
     "\u0645\u0631\u062D\u0628\u0627 \u05E9\u05DC\u05D5\u05DD.txt"},
    {"a\xe2\xa0!\xe2\x80\xae", "a\xe2\xa0!?"},
};

}  // namespace drovlin::testing
