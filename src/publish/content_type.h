// The Content-Type a web server gives a published file, for a web root that
// is an object store: the store answers with whatever the upload said.
#pragma once
#include <string_view>

namespace drovlin {

/// The page the door writes.
inline constexpr std::string_view kPageContentType = "text/html; charset=utf-8";
/// The checksum file.
inline constexpr std::string_view kSumsContentType = "text/plain; charset=utf-8";

/// The type of a published file or of the archive, by its name's extension
/// (any case): the archives, pictures, sounds, documents and texts that
/// BBSes carry, else application/octet-stream. A text file gets no charset,
/// since a BBS's texts are seldom UTF-8; a page, a script or a picture that
/// runs script (HTML, SVG, JavaScript) is sent as application/octet-stream,
/// so that a caller's upload never runs in a browser on the store's address.
std::string_view contentTypeOf(std::string_view name);

}  // namespace drovlin
