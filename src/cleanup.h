// The cleanup command: expiring download directories older than a maximum
// age, for one user or for every user under <webdir>/webfiles.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"
#include "error.h"
#include "fs.h"
#include "keep.h"

namespace drovlin {

/// One download directory the expiry removed.
struct expiredDir {
  std::string Path;              // the user directory joined with the entry's name
  std::chrono::nanoseconds Age;  // the time of the pass minus its modification time, unrounded
};

/// What an expiry did: the removed directories and the failures, each in the
/// order the entries were visited.
struct expiryResult {
  std::vector<expiredDir> Expired;
  std::vector<Error> Errors;
};

/// now minus then, held to the range of a duration: a time that lies beyond
/// the clock's range on either side never overflows the age.
std::chrono::nanoseconds ageAt(timePoint now, timePoint then);

/// Removes the directory at path when it is strictly older than maxAge at
/// `now`; nothing (and no error) when it stays or is no longer a directory
/// of its own. Errors: "stat <path>: <cause>", "delete <path>: <cause>"
/// (part of the tree may be gone then).
std::expected<std::optional<expiredDir>, Error> expireDirIfOld(std::string_view path, timePoint now,
                                                               std::chrono::nanoseconds maxAge,
                                                               fileSystem& fs);

/// Expires every subdirectory of dir (not files, not links) in byte order of
/// the names; a missing dir is no error, one that cannot be listed gives
/// only "cleanup <dir>: <cause>". Never stops at a failed entry.
expiryResult expireSubdirs(std::string_view dir, timePoint now, std::chrono::nanoseconds maxAge,
                           fileSystem& fs);

/// Expires the user directory <webdir>/webfiles/<user>; user as sanitizeUser
/// gave it. A link in its place is left alone, with what it points at.
expiryResult cleanupUserDir(std::string_view webdir, std::string_view user, timePoint now,
                            std::chrono::nanoseconds maxAge, fileSystem& fs);

/// Expires every user directory under <webdir>/webfiles (names as they are on
/// disk); a missing webfiles is no error, one that cannot be listed gives only
/// "cleanup <webfiles>: <cause>".
expiryResult cleanupAllUsers(std::string_view webdir, timePoint now,
                             std::chrono::nanoseconds maxAge, fileSystem& fs);

/// d rounded to the nearest whole minute; exactly half a minute rounds up.
std::chrono::nanoseconds roundToMinute(std::chrono::nanoseconds d);

/// d as hours, minutes and whole seconds without leading zero units:
/// "24h0m0s", "5m0s", "7s", "0s"; a negative d starts with "-".
std::string formatDuration(std::chrono::nanoseconds d);

/// The cleanup command: the header line, one "expired" line per removed
/// directory, one line per failure, then the summary when nothing failed, all
/// on err. webdir and user come trimmed; user "" means every user. The clock
/// and the file system are the context's; directories strictly older than
/// maxAge go. Returns 0, or 1 when anything failed.
int runCleanup(std::string_view webdir, std::string_view user, std::ostream& err,
               const passContext& ctx, std::chrono::nanoseconds maxAge = kDefaultKeep);

}  // namespace drovlin
