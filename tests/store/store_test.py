#!/usr/bin/env python3
"""End-to-end tests of the object store client against a local S3 store.

Runs storetool (the Linux program, or the Windows one under Wine with
--wine) against s3rver, which checks every signature: over HTTP, over HTTPS
through nginx with a CA this test makes with openssl, and through a proxy of
the test that injects faults (503 SlowDown, a part's connection cut half-way,
a part's peer that stops reading half-way, every part failing, an endpoint
that refuses, one that never answers). Objects are read back with botocore
and compared with their sources. Prints the fault table; exit code 0 when
every case held, 1 otherwise, 77 when a tool the test needs is missing.

    store_test.py STORETOOL [--wine] [--loop N]

--loop N runs only the cases that break a multipart upload's connections,
N rounds, and prints each run's time: a reset the client missed shows as a
run that took one idle time-out (10 s) longer than the others.
"""
import grp
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
SECRET = "S3RVER"  # s3rver's fixed keys
WRONG_SECRET = "wrong-secret-0123456789abcdef"


# How long the test waits for one run of the client before it calls it hung.
# Each request the client sends ends within its connect and idle time-outs
# (at most 120 s here), so a run that stalls once still ends well inside it.
LIMIT = 300

# The cases that break a multipart upload's connections run with short
# time-outs: under Wine a reset that arrives while a send waits for room in
# the socket can go unnoticed, and that send then ends only at the idle
# time-out (the send time-out); with 120 s, one such send was a hung test.
BROKEN = ["--connect-ms", "2000", "--idle-ms", "10000", "--retry-base-ms", "50"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class Proxy:
    """HTTP/1.1 between the client and s3rver, connection by connection, with
    a fault: "slowdown" answers the first two requests 503 SlowDown; "cut"
    closes the connection half-way through the first body of part 2 (a
    reset); "stall" stops reading there instead and keeps the connection
    open, as a peer that went away without a word; "fail" cuts every part;
    "lost" passes the first CompleteMultipartUpload on and cuts the
    connection instead of answering it; "silent" accepts and never answers. Logs (method, target, status) of
    what it passed on."""

    def __init__(self, upstream, mode, uploads=None):
        self.upstream, self.mode, self.uploads = upstream, mode, uploads
        self.log, self.lock = [], threading.Lock()
        self.slowdowns = 0
        self.cut_done = False
        self.held = []
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def close(self):
        self.server.close()
        for c in self.held:
            c.close()

    def accept(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            if self.mode == "silent":
                self.held.append(conn)
                continue
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def answer(self, method, target, body):
        """A subclass's own answer to a request, as (status, body); None passes
        it on."""
        return None

    def cuts(self, method, target):
        """Whether the request's connection is cut half-way through its body."""
        return "partNumber=" in target and (
            self.mode == "fail" or (self.mode == "cut" and "partNumber=2&" in target and not self.cut_done))

    @staticmethod
    def read_head(conn, buf):
        while b"\r\n\r\n" not in buf:
            chunk = conn.recv(65536)
            if not chunk:
                return None, b""
            buf += chunk
        head, rest = buf.split(b"\r\n\r\n", 1)
        return head.decode("latin-1"), rest

    @staticmethod
    def read_body(conn, rest, length):
        while len(rest) < length:
            chunk = conn.recv(min(1 << 20, length - len(rest)))
            if not chunk:
                return None
            rest += chunk
        return rest[:length], rest[length:]

    def serve(self, conn):
        import http.client
        buf = b""
        try:
            while True:
                head, buf = self.read_head(conn, buf)
                if head is None:
                    return
                lines = head.split("\r\n")
                method, target, _ = lines[0].split(" ", 2)
                headers = [tuple(x.strip() for x in l.split(":", 1)) for l in lines[1:] if l]
                length = int(next((v for k, v in headers if k.lower() == "content-length"), "0"))
                part = "partNumber=" in target
                first2 = "partNumber=2&" in target and not self.cut_done
                if part and self.mode == "stall" and first2:
                    self.cut_done = True
                    self.read_body(conn, buf, length // 2)
                    with self.lock:
                        self.log.append((method, target, "stalled"))
                    self.held.append(conn)
                    conn = None
                    return
                if self.cuts(method, target):
                    self.cut_done = True
                    self.read_body(conn, buf, length // 2)
                    with self.lock:
                        self.log.append((method, target, "cut"))
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                    conn.close()
                    return
                got = self.read_body(conn, buf, length)
                if got is None:
                    return
                body, buf = got
                canned = self.answer(method, target, body)
                if canned is not None:
                    status, answer = canned
                    with self.lock:
                        self.log.append((method, target, status))
                    conn.sendall(b"HTTP/1.1 %d Canned\r\nContent-Type: application/xml\r\n"
                                 b"Content-Length: %d\r\n\r\n%s" % (status, len(answer), answer))
                    continue
                if method == "DELETE" and "uploadId=" in target and self.uploads:
                    # s3rver 4.0.3 has no AbortMultipartUpload (it answers
                    # 405): the proxy does what the store would, on s3rver's
                    # own directory of uploads in progress.
                    from urllib.parse import parse_qs, urlsplit
                    upload = parse_qs(urlsplit(target).query)["uploadId"][0]
                    path = os.path.join(self.uploads, os.path.basename(upload))
                    status = 204 if os.path.isdir(path) else 404
                    shutil.rmtree(path, ignore_errors=True)
                    # Logged before the answer goes: the client may end
                    # as soon as it has it.
                    with self.lock:
                        self.log.append((method, target, status))
                    conn.sendall(b"HTTP/1.1 %d Aborted\r\nContent-Length: 0\r\n\r\n" % status)
                    continue
                if self.mode == "slowdown" and self.slowdowns < 2:
                    self.slowdowns += 1
                    answer = (b'<?xml version="1.0" encoding="UTF-8"?><Error><Code>SlowDown</Code>'
                              b"<Message>Please reduce your request rate.</Message></Error>")
                    with self.lock:
                        self.log.append((method, target, 503))
                    conn.sendall(b"HTTP/1.1 503 Slow Down\r\nContent-Type: application/xml\r\n"
                                 b"Content-Length: %d\r\n\r\n%s" % (len(answer), answer))
                    continue
                up = http.client.HTTPConnection("127.0.0.1", self.upstream, timeout=60)
                up.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
                for k, v in headers:
                    up.putheader(k, v)
                up.endheaders(body if length else None)
                r = up.getresponse()
                data = r.read()
                if self.mode == "lost" and method == "POST" and "uploadId=" in target and not self.cut_done:
                    self.cut_done = True
                    with self.lock:
                        self.log.append((method, target, "lost %d" % r.status))
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                    return
                out = ["HTTP/1.1 %d %s" % (r.status, r.reason)]
                for k, v in r.getheaders():
                    if k.lower() not in ("transfer-encoding", "connection", "content-length", "keep-alive"):
                        out.append("%s: %s" % (k, v))
                if method == "HEAD":
                    out.append("Content-Length: %s" % (r.getheader("Content-Length") or "0"))
                    data = b""
                else:
                    out.append("Content-Length: %d" % len(data))
                up.close()
                with self.lock:
                    self.log.append((method, target, r.status))
                conn.sendall(("\r\n".join(out) + "\r\n\r\n").encode("latin-1") + data)
        except OSError:
            return
        finally:
            if conn is not None:
                conn.close()


class Stores:
    """s3rver, nginx in front of it with TLS, and the CA; all under `dir`."""

    def __init__(self, dir):
        self.dir = dir
        self.procs = []

    def start(self):
        self.start_s3rver()
        self.make_ca()
        self.start_nginx()

    def start_s3rver(self):
        data = os.path.join(self.dir, "s3rver")
        os.makedirs(data)
        out = open(os.path.join(self.dir, "s3rver.out"), "w+")
        p = subprocess.Popen(["node", os.path.join(HERE, "s3rver.js"), data], stdout=out,
                             stderr=subprocess.STDOUT, cwd=HERE)
        self.procs.append(p)
        end = time.monotonic() + 60
        while time.monotonic() < end:
            out.seek(0)
            text = out.read()
            if text.startswith("port "):
                self.s3_port = int(text.split()[1])
                break
            if p.poll() is not None:
                raise RuntimeError("s3rver did not start: " + text)
            time.sleep(0.05)
        else:
            raise RuntimeError("s3rver did not start")

    def make_ca(self):
        d = self.dir
        run = lambda *a: subprocess.run(a, cwd=d, check=True, capture_output=True)
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run("openssl", "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=drovlin test CA")
        run("openssl", "req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
        with open(os.path.join(d, "ext.cnf"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")
        self.ca = os.path.join(d, "ca.pem")

    def start_nginx(self):
        d = os.path.join(self.dir, "nginx")
        os.makedirs(os.path.join(d, "tmp"))
        self.tls_port = free_port()
        user = "user %s %s;\n" % (pwd.getpwuid(os.geteuid()).pw_name, grp.getgrgid(os.getegid()).gr_name)
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            f.write(f"""daemon off;
worker_processes 1;
{user}pid {d}/nginx.pid;
error_log {d}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log {d}/access.log;
  client_body_temp_path {d}/tmp/body;
  proxy_temp_path {d}/tmp/proxy;
  fastcgi_temp_path {d}/tmp/fastcgi;
  uwsgi_temp_path {d}/tmp/uwsgi;
  scgi_temp_path {d}/tmp/scgi;
  server {{
    listen 127.0.0.1:{self.tls_port} ssl;
    ssl_certificate {self.dir}/server.pem;
    ssl_certificate_key {self.dir}/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    client_max_body_size 0;
    location / {{
      proxy_pass http://127.0.0.1:{self.s3_port};
      proxy_http_version 1.1;
      proxy_set_header Host $http_host;
      proxy_request_buffering off;
    }}
  }}
}}
""")
        p = subprocess.Popen(["/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        if not wait_port(self.tls_port):
            raise RuntimeError("nginx did not start")

    def stop(self):
        for p in self.procs:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def reader(self):
        import botocore.session
        from botocore.config import Config
        return botocore.session.get_session().create_client(
            "s3", endpoint_url="http://127.0.0.1:%d" % self.s3_port, region_name="us-east-1",
            aws_access_key_id="S3RVER", aws_secret_access_key=SECRET,
            config=Config(s3={"addressing_style": "path"}))


def source_writer(dir):
    """Makes the directory of a test's source files, dir/src, and returns a
    function that writes one there and returns its path."""
    src = os.path.join(dir, "src")
    os.makedirs(src)

    def source(name, data):
        path = os.path.join(src, name)
        with open(path, "wb") as f:
            f.write(data)
        return path
    return source


def print_rows(rows, platform, what, width=100):
    """The table of the cases: (name, result, what the program did) each."""
    print("%-*s %-7s %s" % (width, "case (%s)" % platform, "result", what))
    for name, result, did in rows:
        print("%-*s %-7s %s" % (width, name, result, did))


def run_with_stores(prefix, needs, run, tls=False):
    """Runs run(dir, stores) against s3rver (and, with tls, nginx in front of
    it) in a new scratch directory named from prefix, which is kept when a
    case failed. The exit code: 0, 1 when a case failed, SKIP when a tool in
    needs (or s3rver, or botocore) is missing."""
    for need in needs:
        if shutil.which(need) is None:
            print("skipped: %s is not installed" % need)
            return SKIP
    if not os.path.isdir(os.path.join(HERE, "node_modules", "@20minutes", "s3rver")):
        print("skipped: tests/store/node_modules is missing (scripts/setup installs it)")
        return SKIP
    try:
        import botocore  # noqa: F401
    except ImportError:
        print("skipped: botocore is not installed")
        return SKIP

    # s3rver makes its continuation tokens with DES, which Node's OpenSSL 3
    # has only in its legacy provider.
    os.environ["NODE_OPTIONS"] = (os.environ.get("NODE_OPTIONS", "") + " --openssl-legacy-provider").strip()
    dir = tempfile.mkdtemp(prefix=prefix)
    stores = Stores(dir)
    failures = []
    try:
        if tls:
            stores.start()
        else:
            stores.start_s3rver()
        failures = run(dir, stores)
    finally:
        stores.stop()
    if failures:
        print("FAILED: " + ", ".join(failures) + " (files kept in %s)" % dir)
        return 1
    shutil.rmtree(dir, ignore_errors=True)
    return 0


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    tool, wine = sys.argv[1], "--wine" in sys.argv[2:]
    loop = int(sys.argv[sys.argv.index("--loop") + 1]) if "--loop" in sys.argv else 0
    return run_with_stores("drovlin-store-", ("node", "openssl", "/usr/sbin/nginx") + (("wine",) if wine else ()),
                           lambda dir, stores: run_cases(tool, wine, dir, stores, loop), tls=True)


def run_cases(tool, wine, dir, stores, loop=0):
    small = os.path.join(dir, "small.txt")
    with open(small, "wb") as f:
        f.write(b"hello, store\n")
    big = os.path.join(dir, "big.bin")
    with open(big, "wb") as f:
        f.write(os.urandom(20 * 1024 * 1024 + 123))  # three parts of 8 MiB
    reader = stores.reader()
    http = "http://127.0.0.1:%d" % stores.s3_port
    https = "https://127.0.0.1:%d" % stores.tls_port
    base = {k: v for k, v in os.environ.items() if not k.startswith("AWS_") and k not in ("SSL_CERT_FILE", "SSL_CERT_DIR")}
    base.update(AWS_ACCESS_KEY_ID="S3RVER", AWS_SECRET_ACCESS_KEY=SECRET, HOME=dir,
                AWS_CONFIG_FILE=os.path.join(dir, "none"), AWS_SHARED_CREDENTIALS_FILE=os.path.join(dir, "none"))
    # Generous time-outs for the cases without faults (s3rver joining the
    # parts of a multipart upload on a loaded machine can take longer than
    # the client's 30 s); the waits between attempts are made short.
    quick = ["--idle-ms", "120000", "--retry-base-ms", "50"]
    platform = "wine" if wine else "linux"

    def tool_path(p):
        return "Z:" + p.replace("/", "\\") if wine else p

    def storetool(endpoint, args, env=None, options=quick):
        e = dict(base, AWS_ENDPOINT_URL=endpoint, **(env or {}))
        cmd = (["wine", tool] if wine else [tool]) + options + ["files"] + args
        start = time.monotonic()
        try:
            p = subprocess.run(cmd, env=e, capture_output=True, timeout=LIMIT, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return -1, "", "storetool: still running after %d s" % LIMIT, 0, time.monotonic() - start
        out = p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        err = "\n".join(l for l in p.stderr.decode("utf-8", "replace").replace("\r\n", "\n").split("\n")
                        if l.startswith("storetool"))
        requests = next((int(l.split()[1]) for l in out.split("\n") if l.startswith("requests: ")), 0)
        return p.returncode, out, err, requests, time.monotonic() - start

    def stored(key, source):
        try:
            body = reader.get_object(Bucket="files", Key=key)["Body"].read()
        except Exception as e:  # noqa: BLE001 -- any failure means "not stored"
            return "not stored: %s" % e
        with open(source, "rb") as f:
            return "equal" if body == f.read() else "different"

    def absent(key):
        try:
            reader.head_object(Bucket="files", Key=key)
            return "present"
        except Exception:  # noqa: BLE001
            return "absent"

    rows, failures = [], []
    if loop:
        return loop_broken(loop, platform, lambda i: broken_connections(
            storetool, stores, dir, big, tool_path, stored, absent, "-%d" % i))

    def case(name, ok, did):
        rows.append((name, "ok" if ok else "FAILED", did))
        if not ok:
            failures.append(name)

    def summary(rc, err, requests, secs):
        return "exit %d, %d requests, %.1f s%s" % (rc, requests, secs, (": " + err.split("\n")[0]) if err else "")

    key = "dir/a b+c~%ü.txt"
    rc, out, err, n, t = storetool(http, ["put", key, tool_path(small), "text/plain"])
    check = stored(key, small)
    case("PutObject over HTTP (key with blank, +, ~, %, non-ASCII)", rc == 0 and check == "equal", summary(rc, err, n, t) + ", object " + check)

    rc, out, err, n, t = storetool(http, ["put", "big.bin", tool_path(big)])
    check = stored("big.bin", big)
    case("multipart upload over HTTP (3 parts)", rc == 0 and n == 5 and check == "equal", summary(rc, err, n, t) + ", object " + check)

    rc, out, err, n, t = storetool(http, ["list", "", "/"])
    case("ListObjectsV2 with a delimiter", rc == 0 and "big.bin 20971643" in out and "prefix: dir/" in out, summary(rc, err, n, t))

    # Plain HTTP uses no certificate: a CA bundle set for other stores is no obstacle.
    rc, out, err, n, t = storetool(http, ["put", "plain.txt", tool_path(small)], {"AWS_CA_BUNDLE": tool_path(stores.ca)})
    check = stored("plain.txt", small)
    case("PutObject over HTTP with AWS_CA_BUNDLE set", rc == 0 and check == "equal", summary(rc, err, n, t) + ", object " + check)

    rc, out, err, n, t = storetool(https, ["put", "tls.bin", tool_path(big)], {"AWS_CA_BUNDLE": tool_path(stores.ca)})
    if wine:
        case("HTTPS through nginx, AWS_CA_BUNDLE (refused on Windows: WinHTTP trusts the system store)",
             rc == 1 and "AWS_CA_BUNDLE (or ca_bundle) is not supported on Windows" in err, summary(rc, err, n, t))
    else:
        check = stored("tls.bin", big)
        case("HTTPS through nginx, AWS_CA_BUNDLE", rc == 0 and check == "equal", summary(rc, err, n, t) + ", object " + check)
        rc, out, err, n, t = storetool(https, ["put", "tls2.txt", small], {"SSL_CERT_FILE": stores.ca})
        check = stored("tls2.txt", small)
        case("HTTPS through nginx, SSL_CERT_FILE", rc == 0 and check == "equal", summary(rc, err, n, t) + ", object " + check)

    rc, out, err, n, t = storetool(https, ["put", "untrusted.txt", tool_path(small)])
    case("HTTPS with a CA the client does not trust", rc == 1 and "not trusted" in err and n <= 1 and absent("untrusted.txt") == "absent",
         summary(rc, err, n, t))

    rc, out, err, n, t = storetool(http, ["put", "wrong.txt", tool_path(small)], {"AWS_SECRET_ACCESS_KEY": WRONG_SECRET})
    case("a wrong secret", rc == 1 and "SignatureDoesNotMatch" in err and WRONG_SECRET not in out + err and "Authorization" not in out + err and n == 1,
         summary(rc, err, n, t))

    e = dict(base, AWS_ENDPOINT_URL=http)
    cmd = (["wine", tool] if wine else [tool]) + quick + ["nosuch", "head"]
    p = subprocess.run(cmd, env=e, capture_output=True, timeout=LIMIT, stdin=subprocess.DEVNULL)
    err = "\n".join(l for l in p.stderr.decode("utf-8", "replace").split("\n") if l.startswith("storetool")).strip()
    case("a missing bucket", p.returncode == 1 and "NoSuchBucket" in err, "exit %d: %s" % (p.returncode, err))

    refused = "http://127.0.0.1:%d" % free_port()
    rc, out, err, n, t = storetool(refused, ["put", "r.txt", tool_path(small)])
    case("an endpoint that refuses connections", rc == 1 and n == 3 and t < 30, summary(rc, err, n, t))

    silent = Proxy(stores.s3_port, "silent")
    rc, out, err, n, t = storetool("http://127.0.0.1:%d" % silent.port, ["put", "s.txt", tool_path(small)],
                                   options=["--connect-ms", "1000", "--idle-ms", "1000", "--retry-base-ms", "50"])
    silent.close()
    case("an endpoint that accepts and never answers (1 s idle time-out)", rc == 1 and "timeout" in err and n == 3 and t < 30,
         summary(rc, err, n, t))

    slow = Proxy(stores.s3_port, "slowdown")
    rc, out, err, n, t = storetool("http://127.0.0.1:%d" % slow.port, ["put", "slow.txt", tool_path(small)])
    slow.close()
    check = stored("slow.txt", small)
    case("503 SlowDown twice, then through", rc == 0 and n == 3 and check == "equal", summary(rc, err, n, t) + ", object " + check)

    for name, ok, did, _ in broken_connections(storetool, stores, dir, big, tool_path, stored, absent):
        case(name, ok, did)

    rc, out, err, n, t = storetool(http, ["delete", key, "big.bin", "plain.txt", "cut.bin", "stall.bin", "lost.bin", "slow.txt"] + ([] if wine else ["tls.bin", "tls2.txt"]))
    rc2, out2, err2, _, _ = storetool(http, ["list", ""])
    case("DeleteObjects", rc == 0 and rc2 == 0 and out2.strip() == "requests: 1", summary(rc, err, n, t))

    print("%-80s %-7s %s" % ("case (%s)" % platform, "result", "what the client did"))
    for name, result, did in rows:
        print("%-80s %-7s %s" % (name, result, did))
    return failures


def broken_connections(storetool, stores, dir, big, tool_path, stored, absent, suffix=""):
    """The cases that break a connection of a multipart upload: part 2 cut
    half-way (a reset), part 2's peer that stops reading half-way, the answer
    to CompleteMultipartUpload lost, every part cut. Yields
    (name, held, what the client did)."""
    proxy_url = lambda p: "http://127.0.0.1:%d" % p.port

    def summary(rc, err, requests, secs):
        return "exit %d, %d requests, %.1f s%s" % (rc, requests, secs, (": " + err.split("\n")[0]) if err else "")

    cut = Proxy(stores.s3_port, "cut")
    rc, out, err, n, t = storetool(proxy_url(cut), ["put", "cut%s.bin" % suffix, tool_path(big)], options=BROKEN)
    cut.close()
    check = stored("cut%s.bin" % suffix, big)
    parts2 = sum(1 for m, tg, s in cut.log if "partNumber=2&" in tg)
    yield ("part 2's connection cut half-way", rc == 0 and n == 6 and parts2 == 2 and check == "equal",
           summary(rc, err, n, t) + ", part 2 sent %d times, object %s" % (parts2, check), t)

    stall = Proxy(stores.s3_port, "stall")
    rc, out, err, n, t = storetool(proxy_url(stall), ["put", "stall%s.bin" % suffix, tool_path(big)], options=BROKEN)
    stall.close()
    check = stored("stall%s.bin" % suffix, big)
    parts2 = sum(1 for m, tg, s in stall.log if "partNumber=2&" in tg)
    # The send of part 2 waits one idle time-out (10 s), then the part goes again.
    yield ("part 2's peer stops reading half-way (10 s idle time-out)",
           rc == 0 and n == 6 and parts2 == 2 and check == "equal" and 10 <= t < 120,
           summary(rc, err, n, t) + ", part 2 sent %d times, object %s" % (parts2, check), t)

    lost = Proxy(stores.s3_port, "lost")
    rc, out, err, n, t = storetool(proxy_url(lost), ["put", "lost%s.bin" % suffix, tool_path(big)], options=BROKEN)
    lost.close()
    check = stored("lost%s.bin" % suffix, big)
    completes = [s for m, tg, s in lost.log if m == "POST" and "uploadId=" in tg]
    heads = [s for m, tg, s in lost.log if m == "HEAD"]
    # The retries find the upload gone (s3rver answers them 500, a store
    # 404 NoSuchUpload); HeadObject finds the object with its size and ETag.
    yield ("the answer to CompleteMultipartUpload lost (the object looked up)",
           rc == 0 and completes[:1] == ["lost 200"] and heads == [200] and check == "equal",
           summary(rc, err, n, t) + ", CompleteMultipartUpload answered %s, HeadObject %s, object %s" % (completes, heads, check), t)

    uploads = os.path.join(dir, "s3rver", "files", "._S3rver_uploads")
    before = set(os.listdir(uploads)) if os.path.isdir(uploads) else set()
    fail = Proxy(stores.s3_port, "fail", uploads)
    rc, out, err, n, t = storetool(proxy_url(fail), ["put", "fail%s.bin" % suffix, tool_path(big)], options=BROKEN)
    fail.close()
    aborts = [s for m, tg, s in fail.log if m == "DELETE" and "uploadId=" in tg]
    state = absent("fail%s.bin" % suffix)
    # s3rver has no ListMultipartUploads either: its directory of uploads in
    # progress stands in for it.
    left = (set(os.listdir(uploads)) if os.path.isdir(uploads) else set()) - before
    yield ("every part fails", rc == 1 and "the upload was aborted" in err and aborts == [204] and state == "absent" and not left,
           summary(rc, err, n, t) + ", abort answered %s, uploads left %d, object %s" % (aborts, len(left), state), t)


def loop_broken(rounds, platform, round_cases):
    """Runs the cases of broken_connections `rounds` times; prints each run's
    time and, per case, the count, the median and the longest. Returns the
    names of the runs that failed."""
    times, failures = {}, []
    for i in range(rounds):
        for name, ok, did, secs in round_cases(i):
            times.setdefault(name, []).append(secs)
            print("%s round %d: %-58s %-6s %s" % (platform, i + 1, name, "ok" if ok else "FAILED", did), flush=True)
            if not ok:
                failures.append("%s (round %d)" % (name, i + 1))
    for name, t in times.items():
        t = sorted(t)
        print("%s: %-58s %d runs, median %.1f s, longest %.1f s" % (platform, name, len(t), t[len(t) // 2], t[-1]))
    return failures


if __name__ == "__main__":
    sys.exit(main())
