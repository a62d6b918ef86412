#include "run.h"

#include <optional>
#include <vector>

#include "cleanup.h"
#include "cleanup_store.h"
#include "door32.h"
#include "dsz.h"
#include "escape.h"
#include "files.h"
#include "flags.h"
#include "fs.h"
#include "keep.h"
#include "look.h"
#include "screen.h"
#include "stop.h"
#include "sums.h"
#include "target.h"
#include "target_store.h"
#include "templates.h"
#include "text.h"
#include "unicode.h"
#include "version.h"
#include "web.h"

namespace drovlin {

namespace {

std::string& programPath() {
  static std::string path;
  return path;
}

const char* const kExampleSite = "https://bbs.example.com";

void writeUsage(std::ostream& err) {
  const std::string name = progName();
  std::string text;
  text += "usage: " + name + " [options] <weburl> <webdir> <username> [ctlfile]\n";
  text += "       " + name + " -cleanup <webdir> [username]\n";
  text += std::string("  Windows: drovlin.exe ") + kExampleSite +
          " C:\\WWW %handle @C:\\NODE\\DSZ.CTL\n";
  text += std::string("  Linux:   ./drovlin ") + kExampleSite +
          " /var/www/bbs \"$LOGNAME\" @/node/dsz.ctl\n";
  text += std::string("  weburl is the public site, e.g. ") + kExampleSite + "\n";
  text += "  A ctlfile starting with @ is a list of files (DSZ.CTL). Without @ it is one file.\n";
  text += "  If omitted, DSZ.CTL beside DOOR32.SYS is used as a list.\n";
  err << text;
}

// How the program is started, above the option summary of -h.
std::string helpSynopsis() {
  const std::string name = progName();
  return "usage: " + name + " [options] <weburl> <webdir> <username> [ctlfile]\n" + "       " +
         name + " -cleanup [-keep <time>] <webdir> [username]\n" + "       " + name +
         " -version\n\n";
}

void writeCleanupUsage(std::ostream& err) {
  err << "usage: " + progName() + " -cleanup <webdir> [username]\n" +
             "  omit username to clean every account under webdir/webfiles\n";
}

void report(std::ostream& err, std::string_view line) {
  err << "drovlin: " + std::string(line) + "\n";
}

// A web root that reads like a mistyped store ("S3://", "s3:/") is a local
// directory, as written; the sysop is told so.
void warnMistypedStore(std::string_view webdir, std::ostream& err) {
  if (store::looksLikeStoreRoot(webdir))
    report(err, "web root " + quotedForMessage(webdir) +
                    " is a local directory: an object store is written s3://BUCKET");
}

struct options {
  std::string door32;
  bool local = false;
  bool ws = false;
  bool cleanup = false;
  bool zip = false;      // one archive of all the files beside them
  bool sha256 = false;   // SHA256SUMS beside them
  bool qr = false;       // the address as a QR code on the result screen
  bool cp437 = false;    // the screens' inserted text in code page 437
  bool version = false;  // the version, then exit
  std::string title;
  sysopTemplates templates;  // -screen and -page
  std::string keepText;
  // -keep as a time; none without the option.
  std::optional<std::chrono::minutes> keep;
  std::string waitText;
  // -wait as a time; none without the option.
  std::optional<std::chrono::seconds> wait;
};

// An option's time, parsed when the option was given; false after the
// message on err when its text is not such a time.
template <typename Time>
bool timeOption(const flagSet& flags, std::string_view name, const std::string& text,
                std::expected<Time, Error> (*parse)(std::string_view), std::optional<Time>& out,
                std::ostream& err) {
  if (!flags.given(name)) return true;
  auto time = parse(text);
  if (!time) {
    report(err, time.error().text());
    return false;
  }
  out = *time;
  return true;
}

// What the command line asks for: the options and the positional arguments.
struct commandLine {
  options opt;
  std::vector<std::string> pos;
};

// The options and arguments, or the exit code when the parser has already
// answered (help, a bad option).
std::expected<commandLine, int> parseCommandLine(std::span<const std::string> args,
                                                 std::ostream& err) {
  commandLine cmd;
  options& opt = cmd.opt;
  flagSet flags("drovlin", err);
  flags.setSynopsis(helpSynopsis());
  flags.stringVar(&opt.door32, "door32", "",
                  "path to DOOR32.SYS (default: look in the current directory)");
  flags.boolVar(&opt.local, "local", "use stdin/stdout instead of the Door32 socket");
  flags.boolVar(&opt.ws, "ws",
                "frame the ANSI output as WebSocket messages (web terminal callers)");
  flags.boolVar(&opt.cleanup, "cleanup",
                "expire download dirs under webdir\\webfiles older than 24 hours (or -keep), "
                "then exit");
  flags.boolVar(&opt.zip, "zip", "publish one archive (ZIP, stored) of all the files too");
  flags.boolVar(&opt.sha256, "sha256", "publish SHA256SUMS too, the SHA-256 of every file");
  flags.boolVar(&opt.qr, "qr", "show the address as a QR code on the result screen, too");
  flags.boolVar(&opt.cp437, "cp437",
                "send names and texts on the screens in code page 437 (DOS, SyncTERM callers)");
  flags.stringVar(&opt.title, "title", "", "the BBS's name on the screens, in place of MVX BBS");
  flags.stringVar(&opt.templates.Screen, "screen", "",
                  "draw the result screen from this template (ANSI art with @CODES@)");
  flags.stringVar(&opt.templates.Page, "page", "",
                  "draw index.html from this HTML template (with @CODES@)");
  flags.boolVar(&opt.version, "version", "print the program's name and version, then exit");
  flags.stringVar(&opt.keepText, "keep", "",
                  "how long download dirs stay online: 90m, 36h, 7d, 1d12h (default 24h); "
                  "give the same to the pass and to -cleanup");
  flags.stringVar(&opt.waitText, "wait", "",
                  "the longest wait for ESC at the end: 30s, 5m, 1h30m (default: the "
                  "caller's time left in DOOR32.SYS, none with -local)");
  if (flags.parse(args)) return std::unexpected(2);
  if (!timeOption(flags, "keep", opt.keepText, parseKeep, opt.keep, err) ||
      !timeOption(flags, "wait", opt.waitText, parseWait, opt.wait, err))
    return std::unexpected(2);
  cmd.pos = flags.args();
  return cmd;
}

int cleanupCommand(const commandLine& cmd, std::ostream& err, const passContext& ctx) {
  const std::vector<std::string>& pos = cmd.pos;
  if (pos.empty() || pos.size() > 2) {
    writeCleanupUsage(err);
    return 2;
  }
  const std::string webdir = unicode::trimWhiteSpace(pos[0]);
  const std::string user = pos.size() > 1 ? unicode::trimWhiteSpace(pos[1]) : "";
  const std::chrono::nanoseconds keep = cmd.opt.keep.value_or(kDefaultKeep);
  if (store::isStoreRoot(webdir)) return storeCleanupCommand(webdir, user, err, ctx, keep);
  warnMistypedStore(webdir, err);
  return runCleanup(webdir, user, err, ctx, keep);
}

// What the pass has settled before the session opens.
struct passInput {
  std::string site;  // the cleaned public site address
  std::string webdir;
  std::string userArg;  // the user name argument, trimmed
  std::string user;     // the sanitized user name
  std::string dropPath;
  std::optional<DropFile> drop;
  CtlArg ctlArg;
  // The object store that webdir names; none for a directory.
  std::optional<store::Root> store;
  // Why webdir, which names a store, names none that can be; the pass shows
  // it on the error screen.
  Error rootFault;
};

// The positional arguments of a pass, or the exit code for a command line
// that cannot make one.
std::expected<passInput, int> passArguments(std::span<const std::string> pos, std::ostream& err) {
  if (pos.size() < 3) {
    writeUsage(err);
    return std::unexpected(2);
  }
  passInput in;
  in.site = normalizeBaseURL(pos[0]);
  in.webdir = unicode::trimWhiteSpace(pos[1]);
  in.userArg = unicode::trimWhiteSpace(pos[2]);
  if (in.site.empty()) {
    report(err, "web address is required");
    return std::unexpected(2);
  }
  in.ctlArg = ctlArgFromArgs(pos);
  if (store::isStoreRoot(in.webdir)) {
    auto root = store::parseRoot(in.webdir);
    if (!root) {
      report(err, root.error().text());
      in.rootFault = root.error();
    } else {
      in.store = std::move(*root);
    }
  }
  warnMistypedStore(in.webdir, err);
  return in;
}

// Finds and reads DOOR32.SYS, except with -local, where the drop file path is
// the -door32 value as written.
Error readDropFile(const options& opt, passInput& in, fileSystem& fs) {
  in.dropPath = opt.door32;
  if (opt.local) return {};
  auto found = findDoor32(opt.door32, fs);
  if (!found) return found.error();
  in.dropPath = *found;
  auto read = readDoor32(in.dropPath, fs);
  if (!read) return read.error();
  in.drop = std::move(*read);
  return {};
}

// The user name for the download directory: the argument, or the drop file's
// handle for "" and "*", or "user"; sanitized.
std::string passUser(std::string_view userArg, const std::optional<DropFile>& drop) {
  std::string user(userArg);
  if (user.empty() || user == "*")
    user = drop && !drop->HandleName.empty() ? drop->HandleName : "user";
  return sanitizeUser(user);
}

screenCharset charsetOf(const options& opt) {
  return opt.cp437 ? screenCharset::cp437 : screenCharset::utf8;
}

// What bounds the escape wait: the caller's time left and -wait.
std::chrono::nanoseconds waitBound(const options& opt, const passInput& in) {
  return escapeBound(in.drop ? in.drop->TimeLeft : std::chrono::nanoseconds::zero(), opt.wait);
}

sessionMode sessionModeOf(const options& opt) {
  if (opt.local) return sessionMode::console;
  return opt.ws ? sessionMode::webSocket : sessionMode::socket;
}

// The transfer log, written before the result screen so the BBS credits the
// download even when the caller is gone; a failed target is reported once,
// with its name, and changes nothing else.
void transferLog(const passInput& in, std::string_view controlFile,
                 std::span<const CopiedFile> copied, std::string_view webFiles, std::ostream& err,
                 const passContext& ctx) {
  const std::int64_t baud = in.drop && in.drop->Baud > 0 ? in.drop->Baud : kDefaultBaud;
  (void)appendDSZLog(paths::nativeRules(), copied, baud, controlFile, in.dropPath, webFiles, err,
                     ctx.Env, ctx.FS);
}

// Writes one screen. The write gets the pass's bound (waitBound) as its
// deadline, as the escape wait's reads do, so a caller whose client or
// terminal stops reading cannot hold the node for ever.
ioResult writeScreen(session& s, std::string_view screen, std::chrono::nanoseconds bound) {
  // A session whose writes cannot time out ignores it.
  if (bound > std::chrono::nanoseconds::zero())
    (void)s.SetWriteDeadline(deadlineAfter(std::chrono::steady_clock::now(), bound));
  return s.Write(screen);
}

// What the publishing stages made: the files, the archive, the checksum file
// and every problem on the way.
struct publication {
  copyResult files;
  std::size_t unpublished = 0;  // files that could not be published
  std::vector<Error> problems;
  std::optional<publishedArchive> archive;
  std::string sums;  // the checksum file's name; "" for none
};

// Publishes the files, then the archive and the checksum file when asked for;
// a failed archive or checksum file is a problem, and the files stay
// published and credited.
publication publishFiles(const options& opt, publishTarget& target, std::span<sourceFile> sources) {
  publication p;
  p.files = target.putFiles(sources);
  std::vector<CopiedFile>& copied = p.files.Copied;
  p.unpublished = p.files.Errors.size();
  p.problems = std::move(p.files.Errors);
  if (copied.empty()) return p;
  // The archive's read of each file for its checksum gives its digest too.
  std::optional<entryDigests> digests;
  if (opt.sha256) digests.emplace(copied.size());
  if (opt.zip) {
    auto made = target.putArchive(copied, digests ? &*digests : nullptr);
    if (made) {
      p.archive = std::move(*made);
    } else {
      p.problems.push_back(made.error());
    }
  }
  if (opt.sha256) {
    auto written = target.putSums(copied, p.archive ? &*p.archive : nullptr, &*digests);
    if (written) {
      p.sums = std::move(*written);
    } else {
      p.problems.push_back(written.error());
    }
  }
  return p;
}

// What the page and the result screen show of a publication.
passLook lookOf(const options& opt, const passInput& in, const publishTarget& target,
                const publication& p, timePoint created) {
  const std::chrono::minutes keep = opt.keep.value_or(kDefaultKeep);
  const std::vector<CopiedFile>& copied = p.files.Copied;
  return passLook{
      .User = in.user,
      .URL = target.address(in.site, in.user),
      .Title = opt.title,
      .Keep = keepInWords(keep),
      .Expires = formatExpiry(created + keep),
      .ShowExpiry = opt.keep.has_value(),
      .Copied = copied,
      .Problems = p.problems,
      .Archive = p.archive,
      .Sums = p.sums,
      .QR = opt.qr,
      .Charset = charsetOf(opt),
      .Unpublished = p.unpublished,
      .ArchiveFailed = opt.zip && !copied.empty() && !p.archive,
      .SumsFailed = opt.sha256 && !copied.empty() && p.sums.empty(),
  };
}

// Where the pass publishes: the web root's disk, or the object store it
// names. A pass to a store shows the caller how its uploads go.
std::unique_ptr<publishTarget> targetOf(const options& opt, const passInput& in, session& s,
                                        const passContext& ctx) {
  if (!in.store) return diskTarget(in.webdir, ctx.FS);
  uploadProgress progress{// A caller who is gone is noticed at the result screen.
                          [&s, bound = waitBound(opt, in)](std::string_view line) {
                            (void)writeScreen(s, line, bound);
                          },
                          charsetOf(opt),
                          progressPacer::clock::now(),
                          {}};
  // The store's work ends within the caller's time.
  auto deadline = std::chrono::steady_clock::time_point::max();
  if (in.drop && in.drop->TimeLeft > std::chrono::nanoseconds::zero())
    deadline = deadlineAfter(std::chrono::steady_clock::now(), in.drop->TimeLeft);
  return storeTarget(
      {*in.store, configuredStore(in.store->Bucket, ctx.Env, ctx.FS, deadline),
       opt.sha256 ? fileDigests::sha256 : fileDigests::none, std::move(progress), ctx.Now},
      ctx.FS);
}

int publish(const options& opt, const passInput& in, session& s, std::ostream& err,
            const passContext& ctx) {
  // A caller who is gone already is noticed at the result screen, after the
  // files are published and credited.
  (void)writeScreen(s, prologueScreen(opt.title, charsetOf(opt)), waitBound(opt, in));

  auto fail = [&](const Error& e) {
    s.markTypedAhead();
    // The wait after it notices a caller who is gone.
    (void)writeScreen(s, errorScreen(e.text(), charsetOf(opt)), waitBound(opt, in));
    awaitEscape(waitBound(opt, in), s, err);
    return 1;
  };
  if (in.rootFault) return fail(in.rootFault);
  auto tagged = loadTaggedFiles(in.ctlArg, in.dropPath, ctx.FS);
  if (!tagged) return fail(tagged.error());
  // The sources stay open from the size check to their copy; a pass that
  // ends before the copy closes them before its error screen.
  sizeTotal sized = totalCTLSize(ctlPaths(tagged->Files), ctx.FS);
  auto failClosing = [&](const Error& e) {
    sized.Sources.clear();
    return fail(e);
  };
  if (sized.Err) return failClosing(sized.Err);
  // The directory expires its keep time after it was made, or later: files
  // written into it make it younger.
  const timePoint created = ctx.Now();
  std::unique_ptr<publishTarget> target = targetOf(opt, in, s, ctx);
  auto dl = target->prepare(in.user, ctx.HexName);
  if (!dl) return failClosing(dl.error());

  publication p;
  {
    // Asked to end meanwhile, the pass stops the copy and takes its download
    // back; the program then ends by that signal (main).
    const stopDeferral deferred;
    p = publishFiles(opt, *target, sized.Sources);
  }
  if (const int sig = stopRequested()) {
    if (Error e = target->discard()) report(err, e.text());
    report(err, "asked to end by signal " + std::to_string(sig) + ": the download was taken back");
    return 1;
  }
  passLook look = lookOf(opt, in, *target, p, created);
  if (Error e = target->putPage(indexPageOf(opt.templates, look, err, ctx.FS))) {
    p.problems.push_back(e);
    // Neither a file nor the page: there is no address to give and nothing
    // to credit.
    if (p.files.Copied.empty()) {
      const Error nothing = p.problems.front().wrap("nothing could be published");
      report(err, target->where() + ": " + nothing.text());
      return fail(nothing);
    }
  }
  look.Problems = p.problems;
  transferLog(in, tagged->ControlFile, p.files.Copied, target->webFiles(), err, ctx);

  report(err, target->where() + " -> " + look.URL);
  // Keys pressed during the copy must not take the caller away from the
  // address the moment it is shown.
  s.markTypedAhead();
  if (ioResult w =
          writeScreen(s, resultScreenOf(opt.templates, look, err, ctx.FS), waitBound(opt, in));
      w.Err) {
    report(err, "write screen: " + w.Err.text());
    return 1;
  }
  awaitEscape(waitBound(opt, in), s, err);
  return 0;
}

}  // namespace

void setProgramPath(std::string path) { programPath() = std::move(path); }

std::string progName() { return progNameOf(programPath()); }

std::string progNameOf(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  if (size_t sep = path.find_last_of("\\/"); sep != std::string_view::npos) {
    path.remove_prefix(sep + 1);
  } else if (path.size() >= 2 && path[1] == ':' &&
             ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  if (path.empty() || path == ".") return "drovlin";
  return std::string(path);
}

passContext systemContext() {
  return passContext{
      systemFileSystem(),
      systemEnvironment(),
      [] { return std::chrono::system_clock::now(); },
      randomHexDir,
      [](sessionMode mode, const std::optional<DropFile>& drop) {
        return drop ? openSession(mode, drop->CommType, drop->Handle) : openSession(mode, 0, 0);
      },
  };
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const passContext& ctx) {
  auto cmd = parseCommandLine(args, err);
  if (!cmd) return cmd.error();
  if (cmd->opt.version) {
    out << "drovlin " + std::string(kVersion) + "\n";
    if (!out.flush()) {
      report(err, "the version could not be written to standard output");
      return 1;
    }
    return 0;
  }
  if (cmd->opt.cleanup) return cleanupCommand(*cmd, err, ctx);

  auto in = passArguments(cmd->pos, err);
  if (!in) return in.error();
  if (Error e = readDropFile(cmd->opt, *in, ctx.FS)) {
    report(err, e.text());
    return 1;
  }
  in->user = passUser(in->userArg, in->drop);

  auto sess = ctx.OpenSession(sessionModeOf(cmd->opt), in->drop);
  if (!sess) {
    report(err, "session: " + sess.error().text());
    return 1;
  }
  const int code = publish(cmd->opt, *in, **sess, err, ctx);
  // Closing leaves the BBS's socket open and restores the console; there is
  // nothing left to tell the caller.
  (void)(*sess)->Close();
  return code;
}

}  // namespace drovlin
