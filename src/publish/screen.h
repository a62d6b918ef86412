// The screens the caller sees: the prologue while the files are copied, the
// result screen and the error screen. ANSI text with "\r\n" line ends, each
// built whole so that it goes out in one write.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "published.h"
#include "records.h"

namespace drovlin {

/// Reset, clear, home and the title with "Copying files..."; exactly 75 bytes.
inline constexpr std::string_view screenPrologue =
    "\x1b[0m\x1b[2J\x1b[H\x1b[1;36m  MVX BBS Web Download\r\n\r\n"
    "\x1b[1;37m  Copying files...\r\n\x1b[0m";

/// The longest title the result screen's box holds, in terminal columns.
inline constexpr std::size_t kMaxTitleWidth = 46;

/// Text from outside as a screen shows it: each C0 and C1 control character,
/// DEL, lone byte 0x80-0x9F and bidirectional embedding, override or isolate
/// control (U+202A-U+202E, U+2066-U+2069) becomes '?'; other bytes pass
/// unchanged.
std::string screenText(std::string_view text);

/// The columns UTF-8 screen text takes on the caller's terminal: wide and
/// full-width characters two, combining marks and format characters none
/// (unicode::columnWidth), each invalid byte one. In code page 437 every
/// character is one column.
std::size_t screenColumns(std::string_view text, screenCharset charset = screenCharset::utf8);

/// The caller's terminal as the result screen is laid out for it.
inline constexpr std::size_t kScreenRows = 24;
inline constexpr std::size_t kScreenColumns = 80;

/// The rows a screen takes on a terminal of kScreenColumns columns, from its
/// first line to the row the cursor ends on: each line ("\r\n" ends one) at
/// least one row, a longer one as many as it wraps to; escape sequences
/// ("\x1b[" ... a final byte) take no column.
std::size_t screenRows(std::string_view screen, screenCharset charset = screenCharset::utf8);

/// screenText of text, cut on a character boundary to at most `columns`
/// columns (screenColumns; the marks that combine with the last character
/// kept stay).
std::string screenCut(std::string_view text, std::size_t columns,
                      screenCharset charset = screenCharset::utf8);

/// The title as the screens show it: screenText of it, cut on a character
/// boundary to at most kMaxTitleWidth columns (screenColumns; the marks that
/// combine with the last character kept stay); kDefaultTitle when it is
/// empty.
std::string screenTitle(std::string_view title, screenCharset charset = screenCharset::utf8);

/// screenPrologue with the given title in place of "MVX BBS" (in `charset`);
/// the prologue itself for "" or "MVX BBS".
std::string prologueScreen(std::string_view title, screenCharset charset = screenCharset::utf8);

/// The file lines of the result screen without their colour: "    <name>"
/// padded to 32 characters, two blanks and the size, each ending in "\r\n";
/// "    (none copied)\r\n" when there are none.
std::string screenFileLines(std::span<const CopiedFile> copied);

/// The archive's line on the result screen, laid out as a file line, with
/// "  (all files)" after the size; no colour.
std::string screenArchiveLine(const publishedArchive& archive);

/// "  Problems:\r\n" and one "    <problem>\r\n" line each, without colour;
/// "" when there are none.
std::string screenProblemLines(std::span<const Error> problems);

/// The error screen: the message in bright red as it is, then the line telling
/// the caller to press ESCAPE or Ctrl-X; 83 bytes plus the message (in
/// `charset`, one byte a character for code page 437).
std::string errorScreen(std::string_view message, screenCharset charset = screenCharset::utf8);

/// The address as a QR code: qrLines, each after `indent` and ending in
/// "\r\n"; in UTF-8. For an address too long for any symbol, one line
/// saying so.
std::string screenQrLines(std::string_view url, std::string_view indent);

/// The result screen: the boxed banner, look.User, look.URL, each copied
/// file with its size (names padded to 32 characters, never cut) or "(none
/// copied)", the archive, the problems when there are any, and the closing
/// lines. Nothing is escaped. The title in the box is look.Title (or
/// kDefaultTitle); with look.ShowExpiry and look.Expires a line "Your files
/// stay online until at least <expires>." follows the address. With look.QR
/// the files come first, then the address, its QR code (screenQrLines) and
/// the line about ESC, so that the address and the code end the screen
/// together; the code of an address of up to 78 bytes (version 4) fits in 24
/// lines with them. A screen taller than kScreenRows (screenRows) shows the
/// address again on the line above the one about ESC, after "Download from
/// this URL:" in place of "Download from the URL above."; with look.QR that
/// happens when the address, its code and the ESC line are taller. With look.Charset cp437 the
/// inserted text is in code page 437 (the screen's own text is ASCII) and the code drawn in its
/// block characters.
std::string renderScreen(const passLook& look);

}  // namespace drovlin
