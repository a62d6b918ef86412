// The cleanup command for a web root in an object store: the download
// directories are the key prefixes "[PREFIX/]webfiles/<user>/<hex>/", and a
// directory's age is that of its newest object.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "client.h"
#include "context.h"
#include "root.h"

namespace drovlin {

/// The objects of one download directory in the store.
struct storeDownload {
  /// "[PREFIX/]webfiles/<user>/<hex>/".
  std::string Prefix;
  std::vector<std::string> Keys;
  /// The newest LastModified of its objects; none when any object came
  /// without one (such a directory is never expired).
  std::optional<timePoint> Newest;
};

/// The download directory prefix ("<webfiles><user>/<16 lower-case hex
/// digits>/") that key lies in, user being one segment other than "." and
/// "..", and the given one unless it is empty; none for any other key.
std::optional<std::string_view> downloadPrefix(std::string_view webfiles, std::string_view user,
                                               std::string_view key);

/// The objects grouped by their download directory, in the order of the
/// prefixes; objects in none are left out.
std::vector<storeDownload> groupDownloads(std::string_view webfiles, std::string_view user,
                                          const std::vector<store::ObjectEntry>& objects);

/// The cleanup of root over client: deletes every object of each download
/// directory (of user, or of every user when it is "") whose newest object is
/// strictly older than maxAge at now, and aborts the multipart uploads into
/// such directories that began more than maxAge before now. Prints the lines
/// of the cleanup of a disk, with s3:// names. Returns 0, or 1 when anything
/// failed.
int runStoreCleanup(const store::Root& root, std::string_view user, std::ostream& err,
                    timePoint now, std::chrono::nanoseconds maxAge, store::Client& client);

/// The cleanup command for webroot (an s3:// address): the store's
/// configuration from the context's environment and files, then
/// runStoreCleanup at the context's time.
int storeCleanupCommand(std::string_view webroot, std::string_view user, std::ostream& err,
                        const passContext& ctx, std::chrono::nanoseconds maxAge);

}  // namespace drovlin
