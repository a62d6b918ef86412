// Web publication: the public site address, the address of a download and
// its index page.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "fs.h"
#include "published.h"
#include "records.h"

namespace drovlin {

/// Cleans the site address from the command line: white space at both ends
/// and every trailing "/" removed, "https://" put in front when the text holds
/// no "://". Empty when nothing is left.
std::string normalizeBaseURL(std::string_view weburl);

/// "<site>/webfiles/<user>/<hex>/" with every trailing "/" of the site removed;
/// nothing is escaped.
std::string publicURL(std::string_view site, std::string_view user, std::string_view hexName);

/// s with exactly five characters replaced: & ' < > " become &amp; &#39; &lt;
/// &gt; &#34;. Every other byte passes unchanged.
std::string htmlEscape(std::string_view s);

/// Text from outside as the page shows it: htmlEscape of s with each
/// bidirectional embedding, override or isolate control (U+202A-U+202E,
/// U+2066-U+2069) shown as '?', so that a name cannot read in another order
/// than it is written. Links and download names keep the real name.
std::string htmlText(std::string_view s);

/// s as one URL path segment: the unreserved bytes (letters, digits and
/// - . _ ~) pass; every other byte (space, "/", "+", ":", each byte of a
/// non-ASCII letter) becomes %XX in upper-case hexadecimal, so that no store
/// or server reads a '+' as a blank.
std::string pathEscape(std::string_view s);

/// The page's list of files: a "<ul>" block with one download link and its
/// size (and its SHA-256, when it has one) for each copied file, in list
/// order, or the paragraph "No files were copied."; "\n" line ends.
std::string indexFileList(std::span<const CopiedFile> copied);

/// The page's link to the archive of all files: a paragraph with the link
/// (its name as the link text's end, a download attribute) and its size.
std::string indexArchiveLink(const publishedArchive& archive);

/// The page's link to the checksum file, after the list.
std::string indexSumsLink(std::string_view sumsName);

/// The bytes of index.html for look.User: the download's address (look.URL)
/// as text and indexFileList of look.Copied; "\n" line ends. The
/// title reads "<look.Title> Downloads" (kDefaultTitle when it is ""); with
/// look.ShowExpiry and look.Expires the paragraph "Your files stay online
/// until at least <expires>." follows the address; then the archive's link
/// and the checksum file's when there are ones.
std::string indexPage(const passLook& look);

/// Writes indexPage to index.html in the download directory through fs,
/// created or emptied, never through a link. Errors: "open <path>: ...",
/// "write <path>: ..." or "close <path>: ...".
Error writeIndex(std::string_view dir, std::string_view site, std::string_view user,
                 std::string_view hexName, std::span<const CopiedFile> copied, fileSystem& fs);

/// Writes page as index.html in the download directory, as writeIndex does.
Error writeIndexPage(std::string_view dir, std::string_view page, fileSystem& fs);

}  // namespace drovlin
