#!/usr/bin/env python3
"""End-to-end test of a pass of the door to an object store (s3://...).

Runs the door (the Linux program, or drovlin.exe under Wine with --wine) as
a BBS would, on the console (-local, ESC on standard input), in a node
directory of its own, with s3rver (which checks every signature) as the
store, straight or through a proxy of the test that injects faults. Reads
every object back with botocore, fetches the page anonymously over HTTP from
s3rver (which serves any object to a request without a signature) and
downloads every link on it. Exit code 0 when every case held, 1 otherwise,
77 when a tool the test needs is missing.

    pass_test.py DROVLIN [--wine]
"""
import hashlib
import os
import re
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request
import zipfile

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
import store_test  # noqa: E402
from store_test import Proxy, SECRET, WRONG_SECRET  # noqa: E402

# The longest a pass may take before the test calls it hung: an endpoint that
# never answers costs the client's three attempts of one idle time-out (30 s).
LIMIT = 240
PREFIX = "door"


class FaultProxy(Proxy):
    """Passes every request on after a pause (so that the pass lasts long
    enough for its progress line), except that it cuts the body of every
    upload of a key that contains one of `cut` half-way, and answers the
    aborts of multipart uploads from s3rver's directory of uploads."""

    def __init__(self, upstream, uploads, cut, pause):
        super().__init__(upstream, "pass", uploads)
        self.cut_keys, self.pause = cut, pause

    def cuts(self, method, target):
        return method == "PUT" and any(k in target for k in self.cut_keys)

    def answer(self, method, target, body):
        time.sleep(self.pause)
        return None


class RefusingProxy(Proxy):
    """Answers every PUT 403 AccessDenied with a message of 1 MiB; passes
    everything else on."""

    def __init__(self, upstream):
        super().__init__(upstream, "pass")

    def answer(self, method, target, body):
        if method != "PUT":
            return None
        return 403, b"<Error><Code>AccessDenied</Code><Message>%s</Message></Error>" % (b"x" * (1 << 20))


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    door, wine = os.path.abspath(sys.argv[1]), "--wine" in sys.argv[2:]
    return store_test.run_with_stores("drovlin-store-pass-", ("node",) + (("wine",) if wine else ()),
                                      lambda dir, stores: run_cases(door, wine, dir, stores))


class Door:
    """Runs passes of the door from node directories under dir."""

    def __init__(self, door, wine, dir, port):
        self.door, self.wine, self.dir = door, wine, dir
        self.base = {k: v for k, v in os.environ.items()
                     if not k.startswith("AWS_") and k.lower() != "dszlog"}
        self.base.update(AWS_ACCESS_KEY_ID="S3RVER", AWS_SECRET_ACCESS_KEY=SECRET, HOME=dir,
                         AWS_ENDPOINT_URL="http://127.0.0.1:%d" % port,
                         AWS_CONFIG_FILE=os.path.join(dir, "none"),
                         AWS_SHARED_CREDENTIALS_FILE=os.path.join(dir, "none"))
        self.site = "http://127.0.0.1:%d/files/%s" % (port, PREFIX)

    def path(self, p):
        return "Z:" + p.replace("/", "\\") if self.wine else p

    def run(self, name, user, sources, options=(), env=None):
        """A pass for user over the sources (paths); (exit code, screen,
        sysop's log, seconds, node directory)."""
        node = os.path.join(self.dir, name)
        os.makedirs(node)
        with open(os.path.join(node, "DSZ.CTL"), "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write("".join(self.path(s) + "\n" for s in sources))
        cmd = (["wine", self.door] if self.wine else [self.door]) + list(options) + [
            "-local", self.site, "s3://files/" + PREFIX, user, "@DSZ.CTL"]
        start = time.monotonic()
        try:
            p = subprocess.run(cmd, env=dict(self.base, **(env or {})), cwd=node, input=b"\x1b",
                               capture_output=True, timeout=LIMIT)
        except subprocess.TimeoutExpired:
            return -1, "", "still running after %d s" % LIMIT, time.monotonic() - start, node
        return (p.returncode, p.stdout.decode("utf-8", "replace"),
                p.stderr.decode("utf-8", "replace").replace("\r\n", "\n"), time.monotonic() - start, node)


def run_cases(door, wine, dir, stores):
    bucket_dir = os.path.join(dir, "s3rver", "files")
    uploads = os.path.join(bucket_dir, "._S3rver_uploads")
    reader = stores.reader()
    d = Door(door, wine, dir, stores.s3_port)
    rows, failures = [], []

    def case(name, ok, did):
        rows.append((name, "ok" if ok else "FAILED", did))
        if not ok:
            failures.append(name)

    def keys(prefix=PREFIX + "/"):
        return {k["Key"] for page in reader.get_paginator("list_objects_v2").paginate(Bucket="files", Prefix=prefix)
                for k in page.get("Contents", [])}

    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def log_records(node):
        # The transfer log's "Z" records: (size, name) of each file credited.
        path = os.path.join(node, "DSZ.LOG")
        if not os.path.exists(path):
            return None
        records = []
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.match(r"Z +(\d+) .* \d+ (.+)$", line.rstrip("\r\n"))
                if m:
                    records.append((int(m.group(1)), m.group(2)))
        return sorted(records)

    def credits(files):
        # The records the log must hold: each file's size and its name in
        # capitals (as simple case mapping makes them: "ß" stays).
        return {(os.path.getsize(p), "".join(c if c == "ß" else c.upper() for c in n)) for n, p in files.items()}

    def published(err):
        # The download directory and its address from the sysop's log line.
        m = re.search(r"drovlin: s3://files/(%s/webfiles/[^/]+/[0-9a-f]{16}) -> (\S+)" % PREFIX, err)
        return (m.group(1) + "/", m.group(2)) if m else (None, None)

    source = store_test.source_writer(dir)

    # Stops after the client's attempts at its time-outs; runs beside the
    # other cases, which it would otherwise hold up for a minute and a half.
    silent = Proxy(stores.s3_port, "silent")
    silent_result = {}

    def run_silent():
        dd = Door(door, wine, dir, silent.port)
        silent_result["r"] = dd.run("silent", "erin", [tiny])

    tiny = source("a.txt", b"hello, store\n")
    accented = source("Grüße Übung.txt", "Grüße aus dem Übungsraum\n".encode())
    chunk = os.urandom(1 << 20)
    big = source("big.bin", b"".join(bytes([i]) + chunk[1:] for i in range(70)))
    silent_thread = threading.Thread(target=run_silent, daemon=True)
    silent_thread.start()

    # The whole pass: every object, the page over HTTP, its links, the checksums, the log.
    options = ["-sha256", "-zip"]
    rc, out, err, t, node = d.run("main", "alice", [tiny, accented, big], options)
    prefix, url = published(err)
    sources = {"a.txt": tiny, "Grüße Übung.txt": accented, "big.bin": big}
    got = keys(prefix) if prefix else set()
    archive_name = "download-%s.zip" % prefix[-17:-9] if prefix else ""
    want = {prefix + n for n in list(sources) + ["SHA256SUMS", "index.html", archive_name]} if prefix else {None}
    equal = [n for n, p in sources.items() if prefix and
             reader.get_object(Bucket="files", Key=prefix + n)["Body"].read() == read(p)]
    case("a pass with -zip -sha256: every object stored, equal to its source",
         rc == 0 and got == want and len(equal) == 3,
         "exit %d, %.1f s, %d objects, %d equal to their sources" % (rc, t, len(got), len(equal)))

    page, links, types = b"", {}, {}
    try:
        with urllib.request.urlopen(url, timeout=30) as r:
            page, types["index.html"] = r.read(), r.headers["Content-Type"]
        for href in re.findall(rb'href="([^"]+)"', page):
            link = urllib.parse.urljoin(url, href.decode())
            with urllib.request.urlopen(link, timeout=60) as r:
                name = urllib.parse.unquote(link.rsplit("/", 1)[1])
                links[name], types[name] = r.read(), r.headers["Content-Type"]
    except Exception as e:  # noqa: BLE001 -- any failure shows in the row
        links["error"] = str(e).encode()
    same = [n for n, p in sources.items() if links.get(n) == read(p)]
    # The address the page shows is the one that opens it: with index.html.
    case("the page fetched anonymously, shows its own address, every link on it downloaded and equal",
         bool(url) and url.endswith("/index.html") and ('<p class="meta">%s</p>' % url).encode() in page
         and len(same) == 3 and "SHA256SUMS" in links
         and set(links) == set(sources) | {"SHA256SUMS"} | {archive_name},
         "%s: links %s" % (url, sorted(links)))
    want_types = {"index.html": "text/html; charset=utf-8", "SHA256SUMS": "text/plain; charset=utf-8",
                  "a.txt": "text/plain", "Grüße Übung.txt": "text/plain", "big.bin": "application/octet-stream"}
    case("each object served with the Content-Type of its name",
         all(types.get(n) == v for n, v in want_types.items()), str(types))

    sums = links.get("SHA256SUMS", b"").decode("utf-8", "replace")
    want_sums = "".join("%s  %s\n" % (hashlib.sha256(read(p)).hexdigest(), n) for n, p in sources.items())
    case("SHA256SUMS holds the SHA-256 of every source, then the archive's",
         sums.startswith(want_sums) and sums.count("\n") == len(sources) + 1, repr(sums[:200]))

    records = log_records(node)
    case("the transfer log credits every file",
         records is not None and credits(sources) <= set(records), str(records))

    archive = os.path.join(dir, "archive.zip")
    with open(archive, "wb") as f:
        f.write(links.get(archive_name, b""))
    try:
        with zipfile.ZipFile(archive) as z:
            ok = all(z.read(n) == read(p) for n, p in sources.items())
    except (zipfile.BadZipFile, KeyError) as e:
        ok = False
        archive_name += ": " + str(e)
    readers = [["unzip", "-tq", archive], ["7zz", "t", archive], ["bsdtar", "-tf", archive]]
    ok = ok and all(subprocess.run(c, capture_output=True).returncode == 0 for c in readers)
    # The archive's own line in SHA256SUMS: its bytes as downloaded.
    ok = ok and ("%s  %s\n" % (hashlib.sha256(links.get(archive_name, b"")).hexdigest(), archive_name)) in sums
    case("the archive read by zipfile, unzip, 7zz and bsdtar, its SHA-256 in SHA256SUMS", ok, archive_name)

    # A wrong secret: refused at the first request; nothing published or credited.
    before = keys()
    rc, out, err, t, node = d.run("wrong", "bob", [tiny], ["-sha256"], {"AWS_SECRET_ACCESS_KEY": WRONG_SECRET})
    text = out + err
    case("a wrong secret: error screen, exit 1, nothing in the bucket or credited, the secret nowhere",
         rc == 1 and "SignatureDoesNotMatch" in out and keys() == before and log_records(node) is None
         and WRONG_SECRET not in text and SECRET not in text and "Authorization" not in text,
         "exit %d, %.1f s: %s" % (rc, t, re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", out).strip().split("\r\n")[-3:]))

    # A failure injected after two of five files: the third (two parts) and
    # the fourth (one request) have their bodies cut every time they go.
    five = [source("f%d.%s" % (i, "bin" if i == 3 else "txt"),
                   os.urandom(10 << 20) if i == 3 else b"file %d\n" % i) for i in range(1, 6)]
    proxy = FaultProxy(stores.s3_port, uploads, ["/f3.bin?partNumber=2", "/f4.txt"], 0.2)
    before_uploads = set(os.listdir(uploads)) if os.path.isdir(uploads) else set()
    dp = Door(door, wine, dir, proxy.port)
    rc, out, err, t, node = dp.run("faults", "carol", five)
    proxy.close()
    prefix, url = published(err)
    got = {k[len(prefix):] for k in keys(prefix)} if prefix else set()
    screen = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", out)
    problems = [l.strip() for l in screen.split("\r\n") if "f3.bin:" in l or "f4.txt:" in l]
    left = (set(os.listdir(uploads)) if os.path.isdir(uploads) else set()) - before_uploads
    records = log_records(node) or []
    credited = {n for _, n in records}
    case("the third and fourth of five files cut: Problems lines, the rest published, no partial object",
         rc == 0 and got == {"f1.txt", "f2.txt", "f5.txt", "index.html"} and len(problems) == 2
         and not left and credits({"f%d.txt" % i: five[i - 1] for i in (1, 2, 5)}) <= set(records)
         and "F3.BIN" not in credited and "F4.TXT" not in credited,
         "exit %d, %.1f s, objects %s, uploads left %d, problems %s" % (rc, t, sorted(got), len(left), problems))

    # The progress line of that pass, which lasted more than a second.
    progress = re.findall(r"\r\x1b\[1;37m(  Uploading [^\x1b]*)\x1b\[K\x1b\[0m", out)
    case("the progress line: in place, in the prologue's white, within 79 columns",
         any(p.startswith("  Uploading 5 of 5: f5.txt  ") for p in progress)
         and all(len(p) <= 79 for p in progress) and out.index("Copying files") < out.index("Uploading"),
         "%d updates, the last %r" % (len(progress), progress[-1] if progress else None))

    # A '+' is a blank to the store in a path: the links escape it, so that
    # each fetches its own file.
    plus = {"a+b.txt": source("a+b.txt", b"plus\n"), "a b.txt": source("a b.txt", b"blank\n"),
            "x=1&y@z$.txt": source("x=1&y@z$.txt", b"sub-delimiters\n")}
    rc, out, err, t, node = d.run("plus", "dave", list(plus.values()))
    prefix, url = published(err)
    fetched, hrefs = {}, []
    try:
        with urllib.request.urlopen(url, timeout=30) as r:
            hrefs = [h.decode() for h in re.findall(rb'href="([^"]+)"', r.read())]
        for href in hrefs:
            with urllib.request.urlopen(urllib.parse.urljoin(url, href), timeout=30) as r:
                fetched[urllib.parse.unquote(href)] = r.read()
    except Exception as e:  # noqa: BLE001 -- any failure shows in the row
        fetched["error"] = str(e).encode()
    case("names with '+', a blank and sub-delimiters: each link fetches its own file",
         rc == 0 and fetched == {n: read(p) for n, p in plus.items()}, "exit %d, links %s" % (rc, hrefs))

    # Secrets in the endpoint, from the environment or the config file: refused,
    # the setting named on the screen, the secret nowhere.
    config = os.path.join(dir, "leaky-config")
    with open(config, "w") as f:
        f.write("[default]\nendpoint_url = http://door:hunter2@127.0.0.1:%d\n" % stores.s3_port)
    for name, env, setting in [
            ("password", {"AWS_ENDPOINT_URL": "http://door:hunter2@127.0.0.1:%d" % stores.s3_port},
             "AWS_ENDPOINT_URL"),
            ("query", {"AWS_ENDPOINT_URL": "http://127.0.0.1:%d/?X-Amz-Signature=hunter2" % stores.s3_port},
             "AWS_ENDPOINT_URL"),
            ("file", {"AWS_ENDPOINT_URL": "", "AWS_CONFIG_FILE": d.path(config)}, "endpoint_url of the profile")]:
        rc, out, err, t, node = d.run("endpoint-" + name, "erin", [tiny], (), env)
        case("an endpoint with a secret (%s): the setting named, the secret nowhere" % name,
             rc == 1 and setting in out and "hunter2" not in out + err and log_records(node) is None,
             "exit %d: %r" % (rc, re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", out).strip()[-160:]))

    # A CR LF in the token would be a header line of its own: refused, naming
    # the variable, before any request.
    rc, out, err, t, node = d.run("token", "erin", [tiny], (), {"AWS_SESSION_TOKEN": "tok\r\nX-Injected: 1"})
    case("a CR LF in AWS_SESSION_TOKEN: refused by name, nothing sent",
         rc == 1 and "AWS_SESSION_TOKEN holds a control character" in out and "Injected" not in out + err
         and log_records(node) is None, "exit %d: %r" % (rc, out[-160:]))

    # Every PUT refused with a message of 1 MiB: nothing published, so no
    # address; the message cut to one line of the screen.
    refusing = RefusingProxy(stores.s3_port)
    rc, out, err, t, node = Door(door, wine, dir, refusing.port).run("refused", "erin", [tiny])
    refusing.close()
    case("every upload and the page refused: the error screen, no address, exit 1, nothing credited",
         rc == 1 and "ready on the web" not in out and "nothing could be published" in out
         and log_records(node) is None and len(out) < 4096 and len(err) < 4096,
         "exit %d, screen of %d bytes, log of %d" % (rc, len(out), len(err)))

    if not wine:
        # A name that is not UTF-8 is published under a UTF-8 one, '_' for
        # the bad byte; a shared file that never ends is refused.
        latin1 = source(os.fsdecode(b"caf\xe9.txt"), b"latin-1\n")
        rc, out, err, t, node = d.run("latin1", "erin", [latin1])
        prefix, url = published(err)
        case("a file name that is not UTF-8: published as caf_.txt",
             rc == 0 and prefix is not None and (prefix + "caf_.txt") in keys(prefix), "exit %d: %s" % (rc, err[-200:]))
        rc, out, err, t, node = d.run("zero", "erin", [tiny], (), {"AWS_SHARED_CREDENTIALS_FILE": "/dev/zero"})
        case("AWS_SHARED_CREDENTIALS_FILE=/dev/zero: refused at 16 MB",
             rc == 1 and "larger than 16 MB" in out and t < 60, "exit %d, %.1f s" % (rc, t))

    silent_thread.join(LIMIT)
    silent.close()
    rc, out, err, t, node = silent_result.get("r", (-1, "", "", 0, dir))
    case("an endpoint that never answers: exit 1 within the client's time-outs",
         rc == 1 and t < 150 and log_records(node) is None,
         "exit %d, %.1f s: %s" % (rc, t, re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", out).strip().split("\r\n")[-3:]))

    store_test.print_rows(rows, "wine" if wine else "linux", "what the door did")
    return failures


if __name__ == "__main__":
    sys.exit(main())
