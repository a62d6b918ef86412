/*
 * Expires download directories in an object store, where a directory is just the set of keys
 * sharing one prefix. storeCleanupCommand turns the web root into a bucket, configuration and
 * client, then hands over to runStoreCleanup. That lists the objects, groups them by prefix,
 * deletes the groups that are too old, and then aborts stale multipart uploads. downloadPrefix
 * decides for both halves which keys count, so an object or upload elsewhere under the listed
 * prefix is left alone. Failures are collected along the way and decide the exit code at the end.
 */
#include "cleanup_store.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>

#include "cleanup.h"
#include "config.h"
#include "files.h"

namespace drovlin {

namespace {

constexpr std::size_t hexLength = 16;

void report(std::ostream& err, std::string_view line) {
  err << "drovlin: " + std::string(line) + "\n";
}

// Upper-case digits fail, as does a view cut short because the key ended early.
bool lowerHex(std::string_view s) {
  return s.size() == hexLength && std::ranges::all_of(s, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

// The result is a view into key, so it lives no longer than key does. With webfiles "webfiles/",
// the key "webfiles/ann/0123456789abcdef/a.zip" has its slash at 3 in rest and yields the first 9
// + 3 + 1 + 16 + 1 = 30 characters.
std::optional<std::string_view> downloadPrefix(std::string_view webfiles, std::string_view user,
                                               std::string_view key) {
  if (!key.starts_with(webfiles)) return std::nullopt;
  const std::string_view rest = key.substr(webfiles.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view name = rest.substr(0, slash);
  if (name.empty() || name == "." || name == ".." || (!user.empty() && name != user))
    return std::nullopt;
  const std::string_view hex = rest.substr(slash + 1, hexLength);
  // The size test must come before the index: it guarantees that a character follows the 16
  // digits. That character must be '/', so a longer name that merely begins with 16 hex digits is
  // no match.
  if (!lowerHex(hex) || rest.size() <= slash + 1 + hexLength || rest[slash + 1 + hexLength] != '/')
    return std::nullopt;
  return key.substr(0, webfiles.size() + slash + 1 + hexLength + 1);
}

std::vector<storeDownload> groupDownloads(std::string_view webfiles, std::string_view user,
                                          const std::vector<store::ObjectEntry>& objects) {
  // The map's key order gives the sorted result, whatever order the objects arrive in.
  std::map<std::string, storeDownload, std::less<>> groups;
  std::set<std::string, std::less<>> undated;
  for (const store::ObjectEntry& o : objects) {
    const auto prefix = downloadPrefix(webfiles, user, o.Key);
    if (!prefix) continue;
    auto [it, added] = groups.try_emplace(std::string(*prefix));
    storeDownload& g = it->second;
    if (added) g.Prefix = it->first;
    g.Keys.push_back(o.Key);
    // One object without a time marks the whole group. The mark is kept apart from Newest because
    // a later dated object would otherwise set Newest again; it is applied once all objects are
    // seen.
    if (!o.LastModified) undated.insert(it->first);
    if (o.LastModified && (!g.Newest || *o.LastModified > *g.Newest)) g.Newest = o.LastModified;
  }
  std::vector<storeDownload> out;
  for (auto& [prefix, g] : groups) {
    if (undated.contains(prefix)) g.Newest.reset();
    out.push_back(std::move(g));
  }
  return out;
}

int runStoreCleanup(const store::Root& root, std::string_view user, std::ostream& err,
                    timePoint now, std::chrono::nanoseconds maxAge, store::Client& client) {
  const std::string webfiles = root.webfiles();
  // The names as the cleanup of a disk shows them: the prefixes without
  // their '/' at the end.
  const auto shown = [&](std::string_view key) {
    if (key.ends_with('/')) key.remove_suffix(1);
    return "s3://" + root.Bucket + "/" + std::string(key);
  };
  const std::string scope = webfiles + (user.empty() ? std::string("*") : std::string(user) + "/");
  report(err, "cleanup " + shown(scope) + " older than " + formatDuration(maxAge));
  // The '/' after the user keeps a listing for "ann" from also matching "anna/". For every user
  // this is the bare webfiles prefix, while the header line shows a "*".
  const std::string listed = webfiles + (user.empty() ? "" : std::string(user) + "/");

  std::vector<Error> errors;
  std::size_t removed = 0;
  auto objects = client.listObjects(listed);
  if (!objects) {
    // The listing of the uploads would fail as this one did.
    report(err, "cleanup: " + objects.error().wrap("cleanup " + shown(listed)).text());
    return 1;
  }
  {
    // The old directories' keys go in requests of up to 1,000 keys, across
    // the directories; a directory is expired when every key of it went.
    struct expiring {
      storeDownload group;
      std::chrono::nanoseconds age;
      Error failed;
      std::vector<store::DeleteFailure> stayed;
    };
    std::vector<expiring> old;
    std::vector<std::string> keys;
    std::map<std::string, std::size_t, std::less<>> owner;  // key -> index in old
    for (storeDownload& g : groupDownloads(webfiles, user, *objects)) {
      if (!g.Newest) continue;
      const std::chrono::nanoseconds age = ageAt(now, *g.Newest);
      // An age equal to maxAge stays; just one tick more expires the directory.
      if (age <= maxAge) continue;
      for (const std::string& key : g.Keys) {
        // old.size() is the index this group gets from the push_back below, so the keys must be
        // recorded before it. That push also moves g away, which is why its keys are copied first.
        owner.emplace(key, old.size());
        keys.push_back(key);
      }
      old.push_back({std::move(g), age, {}, {}});
    }
    for (std::size_t start = 0; start < keys.size(); start += store::kDeleteBatch) {
      const auto batch =
          std::span(keys).subspan(start, std::min(store::kDeleteBatch, keys.size() - start));
      auto stayed = client.deleteBatch(batch);
      // A failed request counts against each directory with a key in it, and the first error is
      // kept. With batches of 1,000 and two directories of 600 keys, the second request holds 200
      // keys of the second directory, so its failure leaves the first one expired. Later batches
      // are still sent.
      for (const std::string& key : batch)
        if (expiring& e = old[owner.at(key)]; !stayed && !e.failed) e.failed = stayed.error();
      if (!stayed) continue;
      for (store::DeleteFailure& f : *stayed) {
        const auto it = owner.find(f.Key);
        // A refused key that was not among those sent belongs to no directory, so it is reported
        // against the listed prefix.
        if (it == owner.end()) {
          errors.push_back(store::deleteError(root.Bucket, {f}).wrap("delete " + shown(listed)));
        } else {
          old[it->second].stayed.push_back(std::move(f));
        }
      }
    }
    for (const expiring& e : old) {
      if (e.failed || !e.stayed.empty()) {
        // A request error takes precedence over refusals of single keys, giving one error line per
        // directory.
        errors.push_back((e.failed ? e.failed : store::deleteError(root.Bucket, e.stayed))
                             .wrap("delete " + shown(e.group.Prefix)));
        continue;
      }
      ++removed;
      report(err, "expired " + shown(e.group.Prefix) + " (" + formatDuration(roundToMinute(e.age)) +
                      " old)");
    }
  }

  // Stores keep the parts of an unfinished upload, and bill for them, until
  // it is aborted.
  // Aborting them is a courtesy: where the store does not list them, a
  // lifecycle rule does that job, and the cleanup has still done its own.
  store::Refusal refusal;
  auto uploads = client.listMultipartUploads(listed, &refusal);
  // This refusal adds no error, so the run can still return 0; another listing failure makes it
  // return 1.
  if (!uploads && (refusal.Status == 501 || refusal.Code == "NotImplemented")) {
    report(err,
           "note: the store does not list unfinished uploads (NotImplemented); "
           "none were aborted");
  } else if (!uploads) {
    errors.push_back(uploads.error().wrap("cleanup uploads " + shown(listed)));
  } else {
    for (const store::UploadEntry& u : *uploads) {
      // An upload without a start time has no known age and is kept.
      if (!u.Initiated || !downloadPrefix(webfiles, user, u.Key)) continue;
      const std::chrono::nanoseconds age = ageAt(now, *u.Initiated);
      if (age <= maxAge) continue;
      if (Error e = client.abortMultipartUpload(u.Key, u.UploadID)) {
        errors.push_back(e.wrap("abort upload " + shown(u.Key)));
        continue;
      }
      report(err, "aborted upload " + shown(u.Key) + " (" + formatDuration(roundToMinute(age)) +
                      " old)");
    }
  }

  // Failures are printed after the "expired" and "aborted" lines, and a single one suppresses the
  // summary. Aborted uploads are not part of its count.
  for (const Error& e : errors) report(err, "cleanup: " + e.text());
  if (!errors.empty()) return 1;
  report(err, "cleanup removed " + std::to_string(removed) + " directories");
  return 0;
}

int storeCleanupCommand(std::string_view webroot, std::string_view user, std::ostream& err,
                        const passContext& ctx, std::chrono::nanoseconds maxAge) {
  auto root = store::parseRoot(webroot);
  if (!root) {
    report(err, "cleanup: " + root.error().text());
    return 1;
  }
  auto config = store::loadConfig(ctx.Env, ctx.FS);
  if (!config) {
    report(err, "cleanup: " + config.error().text());
    return 1;
  }
  auto client = store::Client::open(*config, root->Bucket);
  if (!client) {
    report(err, "cleanup: " + client.error().text());
    return 1;
  }
  // An empty user must bypass sanitizeUser, which would turn it into "user" and narrow the cleanup
  // from everyone to that one name.
  return runStoreCleanup(*root, user.empty() ? "" : sanitizeUser(user), err, ctx.Now(), maxAge,
                         **client);
}

}  // namespace drovlin
