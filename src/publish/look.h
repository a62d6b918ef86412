// The result screen and the index page of a pass: the sysop's templates
// filled in, or the built-in ones.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "fs.h"
#include "published.h"

namespace drovlin {

/// The sysop's own templates: the paths -screen and -page give, "" for the
/// built-in screen and page.
struct sysopTemplates {
  std::string Screen;
  std::string Page;
};

/// The index page: the sysop's page template filled in (fillPage), or the
/// built-in page (indexPage) when there is none or it cannot be read; then a
/// line on err says why and that the built-in page is written.
std::string indexPageOf(const sysopTemplates& templates, const passLook& look, std::ostream& err,
                        fileSystem& fs);

/// The result screen: the sysop's screen template filled in (fillScreen), or
/// the built-in screen (renderScreen) when there is none or it cannot be
/// read; then a line on err says why and that the built-in screen is shown.
std::string resultScreenOf(const sysopTemplates& templates, const passLook& look, std::ostream& err,
                           fileSystem& fs);

}  // namespace drovlin
