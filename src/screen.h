// The screens the caller sees: the prologue while the files are copied, the
// result screen and the error screen. ANSI text with "\r\n" line ends, each
// built whole so that it goes out in one write.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "records.h"

namespace drovlin {

/// Reset, clear, home and the title with "Copying files..."; exactly 75 bytes.
inline constexpr std::string_view screenPrologue =
    "\x1b[0m\x1b[2J\x1b[H\x1b[1;36m  MVX BBS Web Download\r\n\r\n"
    "\x1b[1;37m  Copying files...\r\n\x1b[0m";

/// The error screen: the message in bright red as it is, then the line telling
/// the caller to press ESCAPE or Ctrl-X; 83 bytes plus the message.
std::string errorScreen(std::string_view message);

/// The result screen: the boxed banner, the user, the public address, each
/// copied file with its size (names padded to 32 characters, never cut) or
/// "(none copied)", the problems when there are any, and the closing lines.
/// Nothing is escaped.
std::string renderScreen(std::string_view user, std::string_view url,
                         std::span<const CopiedFile> copied, std::span<const Error> problems);

}  // namespace drovlin
