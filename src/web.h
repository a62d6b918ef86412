// Web publication: the public site address, the address of a download and
// its index page.
#pragma once

#include <string>
#include <string_view>

namespace drovlin {

/// Cleans the site address from the command line: white space at both ends
/// and every trailing "/" removed, "https://" put in front when the text holds
/// no "://". Empty when nothing is left.
std::string normalizeBaseURL(std::string_view weburl);

/// "<site>/webfiles/<user>/<hex>/" with every trailing "/" of the site removed;
/// nothing is escaped.
std::string publicURL(std::string_view site, std::string_view user, std::string_view hexName);

}  // namespace drovlin
