// The one place that includes the Windows headers, in the right order and with
// the right macros, plus UTF-8 <-> UTF-16 conversion (win32_windows.cpp).
// Only *_windows.cpp files include it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <string>
#include <string_view>

namespace drovlin {

/// UTF-8 to UTF-16; an invalid byte becomes U+FFFD.
std::wstring toWide(std::string_view s);
/// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string fromWide(std::wstring_view s);

}  // namespace drovlin
