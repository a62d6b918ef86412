/*
 * Picks a sysop's template or the built-in rendering, separately for the index page and the result
 * screen, so that an unreadable template costs a line on err and not the output.
 */
#include "look.h"

#include <optional>

#include "screen.h"
#include "templates.h"
#include "web.h"

namespace drovlin {

namespace {

// The template at path ("" for none); none, after a line on err saying
// what is used instead, when it cannot be read.
std::optional<std::string> sysopTemplate(std::string_view kind, const std::string& path,
                                         std::string_view instead, std::ostream& err,
                                         fileSystem& fs) {
  // No template configured is a normal case, so it falls back without a line on err.
  if (path.empty()) return std::nullopt;
  auto text = readTemplate(path, fs);
  if (text) return std::move(*text);
  err << "drovlin: " + std::string(kind) + " template " + path + ": " + text.error().text() + "; " +
             std::string(instead) + "\n";
  return std::nullopt;
}

}  // namespace

std::string indexPageOf(const sysopTemplates& templates, const passLook& look, std::ostream& err,
                        fileSystem& fs) {
  // The test is whether the optional holds a value, not whether the text is empty: an empty
  // template that was read would still be filled in.
  if (auto html = sysopTemplate("page", templates.Page, "the built-in page is written", err, fs))
    return fillPage(*html, look);
  return indexPage(look);
}

std::string resultScreenOf(const sysopTemplates& templates, const passLook& look, std::ostream& err,
                           fileSystem& fs) {
  if (auto art = sysopTemplate("screen", templates.Screen, "the built-in screen is shown", err, fs))
    return fillScreen(*art, look);
  return renderScreen(look);
}

}  // namespace drovlin
