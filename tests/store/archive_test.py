#!/usr/bin/env python3
"""End-to-end test of the archive composed in an object store: storetool (the
Linux program, or the Windows one under Wine with --wine) uploads files to
s3rver, which checks every signature, and composes their archive there as a
pass with -zip does (the big file's data copied from its object with
UploadPartCopy). The archive is read back with botocore and checked by
Python's zipfile, Info-ZIP's unzip, 7-Zip and libarchive's bsdtar, each
entry compared with its source. s3rver cannot copy from a key holding a '+'
(it decodes the copy source with decodeURI), so a file named so has its data
sent from the source instead. Prints the table; exit code 0 when every case
held, 1 otherwise, 77 when a tool the test needs is missing.

    archive_test.py STORETOOL [--wine]
"""
import hashlib
import os
import shutil
import subprocess
import sys
import time
import zipfile

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
import store_test  # noqa: E402
from store_test import SECRET  # noqa: E402

LIMIT = 300
MiB = 1 << 20
FOLDER = "webfiles/caller/0123456789abcdef/"
READERS = ("node", "unzip", "7zz", "bsdtar")


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    tool, wine = sys.argv[1], "--wine" in sys.argv[2:]
    return store_test.run_with_stores("drovlin-store-archive-", READERS + (("wine",) if wine else ()),
                                      lambda dir, stores: run_cases(tool, wine, dir, stores))


def run_cases(tool, wine, dir, stores):
    source = store_test.source_writer(dir)

    few = source("few.txt", b"hello, store\n")
    accents = source("Gr\u00fc\u00dfe aus K\u00f6ln.txt", "\u00c4pfel und Birnen\n".encode() * 300)
    big = source("big.bin", os.urandom(70 * MiB + 123))
    plus = source("a+b.bin", os.urandom(12 * MiB + 5))

    reader = stores.reader()
    env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
    env.update(AWS_ACCESS_KEY_ID="S3RVER", AWS_SECRET_ACCESS_KEY=SECRET, HOME=dir,
               AWS_CONFIG_FILE=os.path.join(dir, "none"), AWS_SHARED_CREDENTIALS_FILE=os.path.join(dir, "none"),
               AWS_ENDPOINT_URL="http://127.0.0.1:%d" % stores.s3_port)
    tool_path = (lambda p: "Z:" + p.replace("/", "\\")) if wine else (lambda p: p)
    rows, failures = [], []

    def case(name, ok, did):
        rows.append((name, "ok" if ok else "FAILED", did))
        if not ok:
            failures.append(name)

    def compose(name, files, sha):
        """Runs storetool's archive verb; gives (exit code, archive's path on
        disk or None, its printed SHA-256, the bytes sent for it, what it did)."""
        key = FOLDER + name
        cmd = (["wine", tool] if wine else [tool]) + ["--idle-ms", "120000", "--retry-base-ms", "50", "files",
                                                      "archive"] + (["--sha256"] if sha else []) + [key] + [tool_path(f) for f in files]
        start = time.monotonic()
        try:
            p = subprocess.run(cmd, env=env, capture_output=True, timeout=LIMIT, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return -1, None, "", 0, "still running after %d s" % LIMIT
        secs = time.monotonic() - start
        out = p.stdout.decode("utf-8", "replace").replace("\r\n", "\n").split("\n")
        err = [l for l in p.stderr.decode("utf-8", "replace").replace("\r\n", "\n").split("\n") if l.startswith("storetool")]
        printed = next((l.split() for l in out if l.startswith("archive ") and ":" not in l), [])
        sent = next((int(l.split()[-1]) for l in out if l.startswith("archive bytes sent: ")), -1)
        did = "exit %d, %.1f s, %d bytes sent for the archive%s" % (p.returncode, secs, sent, (": " + err[0]) if err else "")
        if p.returncode != 0:
            return p.returncode, None, "", sent, did
        path = os.path.join(dir, name)
        with open(path, "wb") as f:
            f.write(reader.get_object(Bucket="files", Key=key)["Body"].read())
        return 0, path, printed[2] if len(printed) > 2 else "", sent, did

    def readers_agree(archive, files):
        """Each reader's verdict on the archive, "" when all of them hold."""
        want = {os.path.basename(f): open(f, "rb").read() for f in files}
        problems = []
        with zipfile.ZipFile(archive) as z:
            if z.testzip() is not None or z.namelist() != [os.path.basename(f) for f in files]:
                problems.append("zipfile: %s" % z.namelist())
            elif any(z.read(n) != want[n] for n in want):
                problems.append("zipfile: an entry differs")
        utf8 = dict(os.environ, LC_ALL="C.UTF-8")
        for name, cmd in (("unzip", ["unzip", "-tq", archive]), ("7zz", ["7zz", "t", archive])):
            p = subprocess.run(cmd, capture_output=True, env=utf8, stdin=subprocess.DEVNULL)
            if p.returncode != 0:
                problems.append("%s: exit %d" % (name, p.returncode))
        out = os.path.join(dir, "x-" + os.path.basename(archive))
        os.makedirs(out)
        p = subprocess.run(["bsdtar", "-xf", archive, "-C", out], capture_output=True, env=utf8)
        got = {n: open(os.path.join(out, n), "rb").read() for n in os.listdir(out)}
        if p.returncode != 0 or got != want:
            problems.append("bsdtar: exit %d, %s" % (p.returncode, sorted(got)))
        shutil.rmtree(out)
        return "; ".join(problems)

    def stored(files):
        for f in files:
            body = reader.get_object(Bucket="files", Key=FOLDER + os.path.basename(f))["Body"].read()
            if body != open(f, "rb").read():
                return "the object of %s differs" % os.path.basename(f)
        return ""

    files = [few, accents, big]
    rc, archive, sha, sent, did = compose("download-01234567.zip", files, True)
    problems = (readers_agree(archive, files) + stored(files)) if archive else "no archive"
    digest = hashlib.sha256(open(archive, "rb").read()).hexdigest() if archive else ""
    # The big file's data is copied: what is sent is one part (5 MiB) and
    # the bytes around the data.
    case("a few bytes, a non-ASCII name and 70 MiB, with the SHA-256",
         rc == 0 and not problems and sha == digest and 5 * MiB <= sent < 5 * MiB + 64 * 1024,
         did + (", " + problems if problems else ""))

    files = [few, plus]
    rc, archive, sha, sent, did = compose("download-89abcdef.zip", files, False)
    problems = (readers_agree(archive, files) + stored(files)) if archive else "no archive"
    size = os.path.getsize(archive) if archive else 0
    # Every byte sent, and the list of the parts that joins them.
    case("a key the store cannot copy from: its data sent from the source",
         rc == 0 and not problems and size <= sent < size + 4096, did + (", " + problems if problems else ""))

    store_test.print_rows(rows, "wine" if wine else "linux", "what storetool did", 70)
    return failures


if __name__ == "__main__":
    sys.exit(main())
