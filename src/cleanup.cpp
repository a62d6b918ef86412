/*
 * Deletes directories that have passed a given age from the per-user directories under a web
 * root's "webfiles", and reports the outcome line by line. runCleanup reads the clock once, takes
 * the one-user or the all-users path and prints what comes back. Both paths end in expireSubdirs,
 * which lists one user's directory and hands its subdirectories to expireDirIfOld for the age test
 * and the removal. Errors are collected beside the deletions in an expiryResult, so a directory
 * that can't be removed doesn't stop the rest.
 */
#include "cleanup.h"

#include <cstdint>
#include <string>

#include "files.h"
#include "paths.h"

namespace drovlin {

namespace {

void report(std::ostream& err, std::string_view line) {
  err << "drovlin: " + std::string(line) + "\n";
}

void append(expiryResult& to, expiryResult&& from) {
  for (expiredDir& d : from.Expired) to.Expired.push_back(std::move(d));
  for (Error& e : from.Errors) to.Errors.push_back(std::move(e));
}

}  // namespace

std::chrono::nanoseconds ageAt(timePoint now, timePoint then) {
  const auto a = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  const auto b = std::chrono::duration_cast<std::chrono::nanoseconds>(then.time_since_epoch());
  std::int64_t age = 0;
  // A difference that doesn't fit 64 bits is pinned to the nearest limit: a "then" far in the
  // future gives the minimum, one far in the past the maximum, so the age keeps its sign.
  if (__builtin_sub_overflow(a.count(), b.count(), &age))
    return b > a ? std::chrono::nanoseconds::min() : std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(age);
}

// Three outcomes: an error, an empty optional when the entry is kept, or the deleted directory
// with its age.
std::expected<std::optional<expiredDir>, Error> expireDirIfOld(std::string_view path, timePoint now,
                                                               std::chrono::nanoseconds maxAge,
                                                               fileSystem& fs) {
  const std::string p(path);
  auto st = fs.statEntry(p);
  if (!st) return std::unexpected(st.error().wrap("stat " + p));
  if (st->Kind != fileKind::directory) return std::nullopt;
  const std::chrono::nanoseconds age = ageAt(now, st->ModTime);
  // An age equal to maxAge is still kept. A modification time in the future gives a negative age,
  // so with a maxAge of zero or more that directory stays too.
  if (age <= maxAge) return std::nullopt;
  if (Error err = fs.removeDirTree(p)) return std::unexpected(err.wrap("delete " + p));
  return expiredDir{p, age};
}

expiryResult expireSubdirs(std::string_view dir, timePoint now, std::chrono::nanoseconds maxAge,
                           fileSystem& fs) {
  expiryResult result;
  auto entries = fs.listDir(dir);
  if (!entries) {
    // A directory that doesn't exist has nothing to expire, so it gives an empty result and no
    // error.
    if (!isNotExist(entries.error()))
      result.Errors.push_back(entries.error().wrap("cleanup " + std::string(dir)));
    return result;
  }
  for (const dirEntry& e : *entries) {
    if (e.Kind != fileKind::directory) continue;
    auto expired = expireDirIfOld(paths::join({dir, e.Name}), now, maxAge, fs);
    if (!expired) {
      // The error is recorded and the loop goes on to the next entry.
      result.Errors.push_back(expired.error());
    } else if (*expired) {
      result.Expired.push_back(std::move(**expired));
    }
  }
  return result;
}

expiryResult cleanupUserDir(std::string_view webdir, std::string_view user, timePoint now,
                            std::chrono::nanoseconds maxAge, fileSystem& fs) {
  const std::string dir = userWebfilesDir(paths::nativeRules(), webdir, user);
  // A link in a user's place is left alone with what it points at, as the
  // cleanup of all users passes it over.
  if (auto st = fs.statEntry(dir); st && st->Kind == fileKind::link) return {};
  return expireSubdirs(dir, now, maxAge, fs);
}

expiryResult cleanupAllUsers(std::string_view webdir, timePoint now,
                             std::chrono::nanoseconds maxAge, fileSystem& fs) {
  const std::string root = paths::join({paths::clean(webdir), "webfiles"});
  expiryResult result;
  auto users = fs.listDir(root);
  if (!users) {
    if (!isNotExist(users.error())) result.Errors.push_back(users.error().wrap("cleanup " + root));
    return result;
  }
  for (const dirEntry& e : *users) {
    // Only real directories are entered; plain files and links directly under the root are passed
    // over.
    if (e.Kind != fileKind::directory) continue;
    append(result, expireSubdirs(paths::join({root, e.Name}), now, maxAge, fs));
  }
  return result;
}

// Rounds to the nearest minute, with halves going up: 90 s becomes 2 min, and -90 s becomes -1
// min.
std::chrono::nanoseconds roundToMinute(std::chrono::nanoseconds d) {
  constexpr std::int64_t minute = std::chrono::nanoseconds(std::chrono::minutes(1)).count();
  std::int64_t q = d.count() / minute;
  std::int64_t r = d.count() % minute;
  // Division truncates toward zero, so a negative remainder is shifted into 0 up to a minute: -90
  // s starts as q -1, r -30 s and becomes q -2, r 30 s.
  if (r < 0) {
    r += minute;
    --q;
  }
  if (2 * r >= minute) ++q;
  return std::chrono::nanoseconds(q * minute);
}

// Fractions of a second are dropped and leading zero units left out: 90 s gives "1m30s", 3600 s
// gives "1h0m0s".
std::string formatDuration(std::chrono::nanoseconds d) {
  std::string out;
  std::uint64_t total;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (secs < 0) {
    out = "-";
    // Subtracting in unsigned arithmetic gives the magnitude without negating a signed value,
    // which could overflow.
    total = 0 - static_cast<std::uint64_t>(secs);
  } else {
    total = static_cast<std::uint64_t>(secs);
  }
  const std::uint64_t hours = total / 3600;
  const std::uint64_t minutes = total / 60 % 60;
  if (hours > 0) {
    out += std::to_string(hours) + "h" + std::to_string(minutes) + "m";
  } else if (minutes > 0) {
    out += std::to_string(minutes) + "m";
  }
  out += std::to_string(total % 60) + "s";
  return out;
}

int runCleanup(std::string_view webdir, std::string_view user, std::ostream& err,
               const passContext& ctx, std::chrono::nanoseconds maxAge) {
  const timePoint now = ctx.Now();
  const std::string sep(1, paths::separator(paths::nativeRules()));
  const std::string older = " older than " + formatDuration(maxAge);
  // An empty web root is the working directory, and reads as one.
  const std::string shown = webdir.empty() ? "." : std::string(webdir);
  expiryResult result;
  if (!user.empty()) {
    // The report and the deletion share the sanitized name, so the line shows the directory name
    // in use.
    const std::string name = sanitizeUser(user);
    report(err, "cleanup " + shown + sep + "webfiles" + sep + name + older);
    result = cleanupUserDir(webdir, name, now, maxAge, ctx.FS);
  } else {
    report(err, "cleanup " + shown + sep + "webfiles" + sep + "*" + older);
    result = cleanupAllUsers(webdir, now, maxAge, ctx.FS);
  }
  for (const expiredDir& d : result.Expired)
    report(err, "expired " + d.Path + " (" + formatDuration(roundToMinute(d.Age)) + " old)");
  for (const Error& e : result.Errors) report(err, "cleanup: " + e.text());
  // Any error makes the exit code 1 and suppresses the closing count, though directories already
  // removed have been listed above.
  if (!result.Errors.empty()) return 1;
  report(err, "cleanup removed " + std::to_string(result.Expired.size()) + " directories");
  return 0;
}

}  // namespace drovlin
