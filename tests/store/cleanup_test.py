#!/usr/bin/env python3
"""End-to-end test of `drovlin -cleanup s3://...` against a local S3 store.

Runs the door (the Linux program, or drovlin.exe under Wine with --wine)
against s3rver, which checks every signature, through a proxy of the test:
s3rver has no ListMultipartUploads, so the proxy answers it from s3rver's
directory of uploads in progress, and it refuses the deletion of one download
directory's keys (one case goes to s3rver straight, to meet its answer). The
objects are written straight into s3rver's directory, their times set there,
so that some are days old. Exit code 0 when every case
held, 1 otherwise, 77 when a tool the test needs is missing.

    cleanup_test.py DROVLIN [--wine]
"""
import hashlib
import os
import re
import subprocess
import sys
import time
from urllib.parse import parse_qs, urlsplit

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
import store_test  # noqa: E402
from store_test import Proxy, SECRET, WRONG_SECRET  # noqa: E402

LIMIT = 120
HOUR = 3600

# Download directories and the keys around them: key -> age in hours.
EXPIRED_A = "door/webfiles/alice/0123456789abcdef/"
KEPT_B = "door/webfiles/alice/fedcba9876543210/"
EXPIRED_BOB = "door/webfiles/bob/1111222233334444/"
CAROL = "door/webfiles/carol/5555666677778888/"
REFUSED = "door/webfiles/dave/aaaaaaaaaaaaaaaa/"
OBJECTS = {
    EXPIRED_A + "a.txt": 30, EXPIRED_A + "index.html": 25,
    KEPT_B + "a.txt": 30, KEPT_B + "index.html": 1,  # one new object keeps it
    CAROL + "new.bin": 2,
    REFUSED + "x.bin": 48,
    "door/webfiles/alice/0123456789ABCDEF/a.txt": 48,  # not lower-case hex
    "door/webfiles/alice/notahexdirectory/a.txt": 48,
    "door/other/alice/0123456789abcdef/a.txt": 48,  # outside webfiles/
    "webfiles/alice/0123456789abcdef/a.txt": 48,  # outside the prefix
    "doorway/webfiles/alice/0123456789abcdef/a.txt": 48,
}
# More keys than one page of a listing holds (1,000), and than one
# DeleteObjects request takes.
OBJECTS.update({EXPIRED_BOB + "f%04d.bin" % i: 48 for i in range(1100)})


class CleanupProxy(Proxy):
    """Answers ListMultipartUploads from s3rver's uploads directory and refuses
    to delete the keys under REFUSED; the other keys of such a DeleteObjects
    (which may name several directories) it deletes through store, a client
    of s3rver."""

    def __init__(self, upstream, uploads, store):
        super().__init__(upstream, "pass", uploads)
        self.store = store

    def answer(self, method, target, body):
        query = parse_qs(urlsplit(target).query, keep_blank_values=True)
        if method == "GET" and "uploads" in query:
            prefix = query.get("prefix", [""])[0]
            xml = "<ListMultipartUploadsResult>"
            for upload in sorted(os.listdir(self.uploads)) if os.path.isdir(self.uploads) else []:
                d = os.path.join(self.uploads, upload)
                with open(os.path.join(d, "key")) as f:
                    key = f.read()
                if not key.startswith(prefix):
                    continue
                initiated = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(os.stat(d).st_mtime))
                xml += ("<Upload><Key>%s</Key><UploadId>%s</UploadId><Initiated>%s</Initiated></Upload>"
                        % (key, upload, initiated))
            return 200, (xml + "<IsTruncated>false</IsTruncated></ListMultipartUploadsResult>").encode()
        if method == "POST" and "delete" in query and REFUSED.encode() in body:
            keys = re.findall(rb"<Key>(.*?)</Key>", body)
            others = [{"Key": k.decode()} for k in keys if not k.startswith(REFUSED.encode())]
            if others:
                self.store.delete_objects(Bucket="files", Delete={"Objects": others, "Quiet": True})
            errors = b"".join(b"<Error><Key>%s</Key><Code>AccessDenied</Code><Message>Access Denied</Message></Error>" % k
                              for k in keys if k.startswith(REFUSED.encode()))
            return 200, b"<DeleteResult>" + errors + b"</DeleteResult>"
        return None


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    door, wine = sys.argv[1], "--wine" in sys.argv[2:]
    return store_test.run_with_stores("drovlin-store-cleanup-", ("node",) + (("wine",) if wine else ()),
                                      lambda dir, stores: run_cases(door, wine, dir, stores))


def run_cases(door, wine, dir, stores):
    bucket = os.path.join(dir, "s3rver", "files")
    uploads = os.path.join(bucket, "._S3rver_uploads")
    now = time.time()

    def put(key, hours):
        # An object as s3rver stores it: its bytes (whose time is its
        # LastModified), their MD5 and its metadata.
        path = os.path.join(bucket, key + "._S3rver_")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path + "object", "wb") as f:
            f.write(key.encode())
        with open(path + "object.md5", "w") as f:
            f.write(hashlib.md5(key.encode()).hexdigest())
        with open(path + "metadata.json", "w") as f:
            f.write('{"content-type": "application/octet-stream"}')
        os.utime(path + "object", (now - hours * HOUR, now - hours * HOUR))

    def keys():
        return {k["Key"] for page in reader.get_paginator("list_objects_v2").paginate(Bucket="files")
                for k in page.get("Contents", [])}

    for key, hours in OBJECTS.items():
        put(key, hours)
    reader = stores.reader()
    old_upload = reader.create_multipart_upload(Bucket="files", Key=EXPIRED_A + "big.zip")["UploadId"]
    new_upload = reader.create_multipart_upload(Bucket="files", Key=KEPT_B + "big.zip")["UploadId"]
    os.utime(os.path.join(uploads, old_upload), (now - 30 * HOUR, now - 30 * HOUR))

    proxy = CleanupProxy(stores.s3_port, uploads, reader)
    base = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
    base.update(AWS_ACCESS_KEY_ID="S3RVER", AWS_SECRET_ACCESS_KEY=SECRET, HOME=dir,
                AWS_ENDPOINT_URL="http://127.0.0.1:%d" % proxy.port,
                AWS_CONFIG_FILE=os.path.join(dir, "none"), AWS_SHARED_CREDENTIALS_FILE=os.path.join(dir, "none"))

    def cleanup(args, env=None):
        cmd = (["wine", door] if wine else [door]) + ["-cleanup"] + args
        start = time.monotonic()
        p = subprocess.run(cmd, env=dict(base, **(env or {})), capture_output=True, timeout=LIMIT,
                           stdin=subprocess.DEVNULL)
        out = (p.stdout + p.stderr).decode("utf-8", "replace").replace("\r\n", "\n")
        return p.returncode, out, time.monotonic() - start

    rows, failures = [], []

    def printed(out):
        # The ages to the hour: the minutes grow while the test runs.
        return [re.sub(r"h\d+m0s old\)$", "h old)", l) for l in out.strip().split("\n")]

    def case(name, ok, did):
        rows.append((name, "ok" if ok else "FAILED", did))
        if not ok:
            failures.append(name)

    before = keys()
    rc, out, t = cleanup(["s3://files/door"], {"AWS_SECRET_ACCESS_KEY": WRONG_SECRET})
    case("a wrong secret: nothing deleted, the secret nowhere",
         rc == 1 and "SignatureDoesNotMatch" in out and WRONG_SECRET not in out and "Authorization" not in out
         and keys() == before, "exit %d, %.1f s: %s" % (rc, t, out.strip().split("\n")[-1]))

    rc, out, t = cleanup(["s3://files/door/"])
    gone = before - keys()
    expected_gone = {k for k in OBJECTS if k.startswith((EXPIRED_A, EXPIRED_BOB))}
    lines = printed(out)
    want = [
        "drovlin: cleanup s3://files/door/webfiles/* older than 24h0m0s",
        "drovlin: expired s3://files/door/webfiles/alice/0123456789abcdef (25h old)",
        "drovlin: expired s3://files/door/webfiles/bob/1111222233334444 (48h old)",
        "drovlin: aborted upload s3://files/door/webfiles/alice/0123456789abcdef/big.zip (30h old)",
        "drovlin: cleanup: delete s3://files/door/webfiles/dave/aaaaaaaaaaaaaaaa: DeleteObjects files: "
        "\"door/webfiles/dave/aaaaaaaaaaaaaaaa/x.bin\": AccessDenied: Access Denied",
    ]
    left = set(os.listdir(uploads))
    case("every user: old directories (1,100 keys, two pages) deleted, the rest kept, a refused key a failure",
         rc == 1 and gone == expected_gone and lines == want and left == {new_upload},
         "exit %d, %.1f s, %d keys deleted, uploads left %d" % (rc, t, len(gone), len(left)))
    if lines != want:
        rows.append(("  printed", "", "\n".join(lines)))

    before = keys()
    rc, out, t = cleanup(["-keep", "90m", "s3://files/door", "carol"])
    gone = before - keys()
    want = [
        "drovlin: cleanup s3://files/door/webfiles/carol older than 1h30m0s",
        "drovlin: expired s3://files/door/webfiles/carol/5555666677778888 (2h old)",
        "drovlin: cleanup removed 1 directories",
    ]
    lines = printed(out)
    case("one user, -keep 90m", rc == 0 and gone == {CAROL + "new.bin"} and lines == want,
         "exit %d, %.1f s, %d keys deleted" % (rc, t, len(gone)))
    if lines != want:
        rows.append(("  printed", "", "\n".join(lines)))

    # s3rver itself answers ListMultipartUploads 501 NotImplemented: a note,
    # and the exit code of the directories expired.
    before = keys()
    rc, out, t = cleanup(["s3://files/door", "dave"], {"AWS_ENDPOINT_URL": "http://127.0.0.1:%d" % stores.s3_port})
    gone = before - keys()
    want = [
        "drovlin: cleanup s3://files/door/webfiles/dave older than 24h0m0s",
        "drovlin: expired s3://files/door/webfiles/dave/aaaaaaaaaaaaaaaa (48h old)",
        "drovlin: note: the store does not list unfinished uploads (NotImplemented); none were aborted",
        "drovlin: cleanup removed 1 directories",
    ]
    lines = printed(out)
    case("a store without ListMultipartUploads: a note, exit 0",
         rc == 0 and gone == {REFUSED + "x.bin"} and lines == want,
         "exit %d, %.1f s, %d keys deleted" % (rc, t, len(gone)))
    if lines != want:
        rows.append(("  printed", "", "\n".join(lines)))

    rc, out, t = cleanup(["s3://Files"])
    case("a bucket name the rules refuse", rc == 1 and "web root \"s3://Files\"" in out and "lower-case" in out,
         "exit %d: %s" % (rc, out.strip()))
    proxy.close()

    store_test.print_rows(rows, "wine" if wine else "linux", "what the door did")
    return failures


if __name__ == "__main__":
    sys.exit(main())
