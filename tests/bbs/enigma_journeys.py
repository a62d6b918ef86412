#!/usr/bin/env python3
"""Callers' journeys through ENiGMA½, a real BBS, that starts the door as an
external download protocol.

One BBS start per run: the harness installs ENiGMA½ (cached between runs by
install_enigma.sh), makes an instance of it in the work directory with its
own configuration, a user and a file area, starts it on 127.0.0.1 and serves
the door's web directory over HTTP. A scripted telnet caller then logs in,
tags files, picks the door as its download protocol and reads the screens.
Some callers press keys the door must not take for the end of its wait (Ctrl-C
and Ctrl-S or ESC while it copies, a telnet negotiation while it waits):
whether it went on waiting is read off the count of bytes it has read
(/proc/PID/io), never off a clock.

usage: enigma_journeys.py --program DROVLIN --source DIR --cache DIR
                          --work DIR --picture TOOL [--only NAME ...]
"""
import argparse
import functools
import hashlib
import http.server
import io
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import traceback
import urllib.parse
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
TTYPE, NAWS, ECHO, SGA = 24, 31, 1, 3
ANSI = re.compile(rb'\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b[@-Z\\-_]')
USER, PASSWORD = 'tester', 'Secret123'

# The files of the area, as their names are written on disk and the bytes
# they hold: blanks, letters outside ASCII and all 256 byte values.
ALL_BYTES = bytes(range(256)) * 64 + bytes(range(255, -1, -1)) * 64
AREA_FILES = {
    'read me.txt': b'hello from the file area\r\n',
    'Zo\u00eb caf\u00e9 \u65e5\u672c.txt': 'na\u00efve \u00fcber \u65e5\u672c\n'.encode(),
    'all bytes.bin': ALL_BYTES,
    'gone later.txt': b'this one is removed after the area is scanned\n',
    'extra.dat': b'x' * 5000,
}
BATCH = ['read me.txt', 'Zo\u00eb caf\u00e9 \u65e5\u672c.txt', 'all bytes.bin']
# A file made large after the scan (the rest a hole, so it costs no disk
# until it is copied): its copy lasts long enough for keys to reach the door
# during it, and stays under the door's limit of 5 GB.
BIG, BIG_SIZE = 'big.bin', 4 << 30
AREA_FILES[BIG] = b'the start of a large file; the rest is a hole\n'

SCREEN_TEMPLATE = ('\x1b[0m\x1b[2J\x1b[H\x1b[1;33m @TITLE@ for @USER@\x1b[0m\r\n'
                   ' @URL@\r\n@QR@\r\n ZIP: @ZIP@\r\n SUMS: @SUMS@\r\n'
                   ' Press ESC when done.\r\n')


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Caller:
    """A telnet caller on a raw socket: answers the terminal's negotiation
    and cursor-position queries, keeps what it received (telnet removed)."""

    def __init__(self, port, raw_path):
        self.s = socket.create_connection(('127.0.0.1', port), timeout=10)
        self.buf = b''
        self.last = ''
        self.raw = open(raw_path, 'wb')
        self.all = bytearray()
        self._pending = b''

    def close(self):
        self.s.close()
        self.raw.close()

    def _telnet(self, data):
        out, d, i = bytearray(), self._pending + data, 0
        self._pending = b''
        while i < len(d):
            b = d[i]
            if b != IAC:
                out.append(b)
                i += 1
                continue
            if i + 1 >= len(d):
                self._pending = d[i:]
                break
            cmd = d[i + 1]
            if cmd == IAC:
                out.append(IAC)
                i += 2
            elif cmd in (DO, DONT, WILL, WONT):
                if i + 2 >= len(d):
                    self._pending = d[i:]
                    break
                opt = d[i + 2]
                i += 3
                if cmd == DO:
                    if opt in (TTYPE, NAWS):
                        self.s.sendall(bytes([IAC, WILL, opt]))
                        if opt == NAWS:
                            self.s.sendall(bytes([IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE]))
                    else:
                        self.s.sendall(bytes([IAC, WONT, opt]))
                elif cmd == WILL:
                    self.s.sendall(bytes([IAC, DO if opt in (ECHO, SGA) else DONT, opt]))
            elif cmd == SB:
                end = d.find(bytes([IAC, SE]), i)
                if end < 0:
                    self._pending = d[i:]
                    break
                sub = d[i + 2:end]
                i = end + 2
                if sub[:2] == bytes([TTYPE, 1]):
                    self.s.sendall(bytes([IAC, SB, TTYPE, 0]) + b'ansi' + bytes([IAC, SE]))
            else:
                i += 2
        return bytes(out)

    def pump(self, t):
        self.s.settimeout(t)
        try:
            data = self.s.recv(65536)
        except socket.timeout:
            return False
        if not data:
            raise EOFError('the BBS closed the connection')
        dec = self._telnet(data)
        if b'\x1b[6n' in dec:
            self.s.sendall(b'\x1b[25;80R')
        self.raw.write(dec)
        self.raw.flush()
        self.all += dec
        self.buf += dec
        return True

    def text(self):
        return ANSI.sub(b'', self.buf).decode('utf-8', 'replace')

    def expect(self, pattern, timeout=20):
        end = time.time() + timeout
        rx = re.compile(pattern, re.I | re.S)
        while time.time() < end:
            m = rx.search(self.text())
            if m:
                self.quiet(0.4, 5)
                self.last = self.text()
                self.buf = b''
                return m
            self.pump(0.2)
        raise TimeoutError(f'no {pattern!r} on the screen; it ends {self.text()[-400:]!r}')

    def quiet(self, gap=0.6, limit=10):
        end = time.time() + limit
        while time.time() < end and self.pump(gap):
            pass

    def send(self, s):
        b = s.encode('latin-1') if isinstance(s, str) else s
        self.s.sendall(b.replace(b'\r', b'\r\x00'))


class Bbs:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.root = os.path.join(self.work, 'enigma')
        self.files = os.path.join(self.work, 'files')
        self.webdir = os.path.join(self.work, 'www')
        self.port = free_port()
        self.web_port = None
        self.proc = None
        self.httpd = None

    def node(self, script, *argv):
        r = subprocess.run(['node', '-e', script, *argv], cwd=self.root, capture_output=True,
                           text=True)
        if r.returncode != 0:
            raise RuntimeError(f'node failed: {r.stderr[-2000:]}')
        return r.stdout

    def protocol(self, command, name, args):
        return {
            'name': name, 'type': 'external', 'sort': len(self.protocols) + 1,
            'external': {
                'sendCmd': command, 'sendArgs': args,
                # A protocol without receive arguments is not offered for downloads.
                'recvCmd': '/bin/false', 'recvArgs': [],
                'processIACs': True,
            },
        }

    def install(self):
        t0 = time.time()
        out = subprocess.run([os.path.join(HERE, 'install_enigma.sh'), self.args.source,
                              self.args.cache], check=True, capture_output=True, text=True)
        self.install_dir = out.stdout.strip().splitlines()[-1]
        self.timings = {'install': time.time() - t0}
        t0 = time.time()
        if os.path.exists(self.work):
            shutil.rmtree(self.work)
        # The instance: a copy of the source beside the cached node_modules.
        shutil.copytree(self.install_dir, self.root, symlinks=True,
                        ignore=lambda d, names: ['node_modules'] if d == self.install_dir else [])
        os.symlink(os.path.join(self.install_dir, 'node_modules'),
                   os.path.join(self.root, 'node_modules'))
        os.makedirs(self.files)
        os.makedirs(self.webdir)
        for name, data in AREA_FILES.items():
            with open(os.path.join(self.files, name), 'wb') as f:
                f.write(data)
        with open(os.path.join(self.work, 'screen.ans'), 'w', encoding='utf-8') as f:
            f.write(SCREEN_TEMPLATE)
        self.configure()
        self.node(MKUSER, USER, PASSWORD)
        subprocess.run(['node', 'oputil.js', 'fb', 'scan', 'test_area'], cwd=self.root,
                       check=True, capture_output=True)
        os.truncate(os.path.join(self.files, BIG), BIG_SIZE)
        self.timings['instance'] = time.time() - t0

    def configure(self):
        menus = ['message_base', 'private_mail', 'login', 'new_user', 'doors', 'file_base',
                 'activitypub']
        mdir = os.path.join(self.root, 'config', 'menus')
        os.makedirs(mdir)
        os.makedirs(os.path.join(self.root, 'logs'), exist_ok=True)
        os.makedirs(os.path.join(self.root, 'db'), exist_ok=True)
        for m in menus:
            shutil.copy(os.path.join(self.root, 'misc', 'menu_templates', f'{m}.in.hjson'),
                        os.path.join(mdir, f'test-{m}.hjson'))
        with open(os.path.join(self.root, 'misc', 'menu_templates', 'main.in.hjson')) as f:
            main = f.read()
        main = main.replace('%INCLUDE_FILES%', '\n\t\t'.join(f'test-{m}.hjson' for m in menus))
        with open(os.path.join(mdir, 'test-main.hjson'), 'w') as f:
            f.write(main)
        site = f'http://127.0.0.1:{self.web_port}'
        common = ['-local', site, self.webdir, 'caller']
        self.protocols = {}
        program = os.path.abspath(self.args.program)
        for key, name, extra, files in [
            ('drovlinList', 'Web link (list)', ['-wait', '2m'], ['@{fileListPath}']),
            ('drovlinPaths', 'Web link (paths)', ['-wait', '2m'], ['{filePaths}']),
            ('drovlinExtras', 'Web link (zip)',
             ['-wait', '2m', '-zip', '-sha256', '-qr', '-title', 'Harness BBS', '-screen',
              os.path.join(self.work, 'screen.ans')], ['@{fileListPath}']),
            ('drovlinShort', 'Web link (short)', ['-wait', '3s'], ['@{fileListPath}']),
        ]:
            door_args = extra + common + files
            if key == 'drovlinPaths':
                # The door's report lines go to a log instead of the caller's
                # screen: through a shell, as the guide shows.
                line = ' '.join(shlex.quote(a) for a in [program] + extra + common)
                log = shlex.quote(os.path.join(self.work, 'door.log'))
                self.protocols[key] = self.protocol(
                    '/bin/sh', name, ['-c', f'exec {line} "$@" 2>>{log}', 'drovlin'] + files)
            else:
                self.protocols[key] = self.protocol(program, name, door_args)
        config = {
            'general': {'boardName': 'Harness BBS',
                        'menuFile': os.path.join(mdir, 'test-main.hjson')},
            'term': {'checkUtf8Encoding': False, 'checkAnsiHomePosition': False},
            'loginServers': {'telnet': {'port': self.port, 'address': '127.0.0.1'}},
            'logging': {'rotatingFile': {'level': 'debug'}},
            'messageConferences': {'local': {
                'name': 'Local', 'desc': 'Local', 'default': True,
                'areas': {'general': {'name': 'General', 'desc': 'General', 'default': True}}}},
            'fileBase': {
                'storageTags': {'test_files': self.files},
                'areas': {'test_area': {'name': 'Test Area', 'desc': 'Test files',
                                        'storageTags': ['test_files']}},
            },
            'fileTransferProtocols': self.protocols,
        }
        # JSON is Hjson too.
        with open(os.path.join(self.root, 'config', 'config.hjson'), 'w') as f:
            json.dump(config, f, indent=2)

    def serve_web(self):
        handler = functools.partial(QuietHandler, directory=self.webdir)
        self.httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
        self.web_port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def start(self):
        t0 = time.time()
        env = dict(os.environ)
        # The door's transfer log: ENiGMA passes its own environment on.
        env['DSZLOG'] = os.path.join(self.work, 'dsz.log')
        self.stdout = open(os.path.join(self.work, 'enigma.stdout'), 'wb')
        self.proc = subprocess.Popen(['node', 'main.js'], cwd=self.root, env=env,
                                     stdout=self.stdout, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        # Listening is looked for in the kernel's table: a probe connection
        # would be a caller.
        listening = f'0100007F:{self.port:04X} 00000000:0000 0A'
        while time.time() - t0 < 120:
            if self.proc.poll() is not None:
                raise RuntimeError('ENiGMA ended at its start; see ' + self.stdout.name)
            with open('/proc/net/tcp') as f:
                table = f.read()
            if listening in table:
                self.timings['start'] = time.time() - t0
                return
            time.sleep(0.1)
        raise RuntimeError('ENiGMA did not listen within 120 s')

    def stop(self):
        if self.httpd:
            self.httpd.shutdown()
        if not self.proc or self.proc.poll() is not None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def credit(self):
        return json.loads(self.node(CREDIT, USER))

    def doors(self):
        """The door processes ENiGMA runs now (children of its process)."""
        found = []
        for pid in os.listdir('/proc'):
            if not pid.isdigit():
                continue
            try:
                with open(f'/proc/{pid}/stat') as f:
                    stat = f.read()
            except OSError:
                continue
            comm = stat[stat.find('(') + 1:stat.rfind(')')]
            ppid = int(stat[stat.rfind(')') + 2:].split()[1])
            if ppid == self.proc.pid and comm == 'drovlin':
                found.append(int(pid))
        return found

    def exits(self):
        """The exit codes of the door's runs, from ENiGMA's log, in order."""
        codes = []
        with open(os.path.join(self.root, 'logs', 'enigma-bbs.log'), errors='replace') as f:
            for line in f:
                if '"Process exited"' in line:
                    e = json.loads(line)
                    codes.append((e.get('exitCode'), e.get('signal')))
        return codes


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a):
        pass


MKUSER = r'''
const path = require('path');
const [user, pass] = process.argv.slice(1);
require('./core/oputil/oputil_common.js').initConfigAndDatabases(err => {
  if (err) { console.error(err); process.exit(1); }
  const User = require('./core/user.js');
  const P = require('./core/user_property.js');
  const Config = require('./core/config.js').get;
  const u = new User();
  u.username = user;
  const now = new Date().toISOString();
  u.properties = {
    [P.RealName]: user, [P.Birthdate]: now, [P.Sex]: 'X', [P.Location]: 'Test',
    [P.Affiliations]: '', [P.EmailAddress]: user + '@example.invalid', [P.WebAddress]: '',
    [P.AccountCreated]: now, [P.NewScanMinTimestamp]: now, [P.MessageConfTag]: 'local',
    [P.MessageAreaTag]: 'general', [P.TermHeight]: 25, [P.TermWidth]: 80,
    [P.ThemeId]: Config().theme.default,
  };
  u.create({ password: pass }, err => { if (err) { console.error(err); process.exit(1); } process.exit(0); });
});
'''

CREDIT = r'''
const Db = require('better-sqlite3');
const user = process.argv[1];
const o = { readonly: true, fileMustExist: true };
const udb = new Db('db/user.sqlite3', o), fdb = new Db('db/file.sqlite3', o);
const sdb = new Db('db/system.sqlite3', o);
const uid = udb.prepare('SELECT id FROM user WHERE user_name = ?').get(user).id;
const out = { user: {}, files: {}, system: {} };
for (const r of udb.prepare("SELECT prop_name, prop_value FROM user_property WHERE user_id = ? AND prop_name LIKE 'dl_%'").all(uid))
  out.user[r.prop_name] = Number(r.prop_value);
for (const r of fdb.prepare("SELECT f.file_name, (SELECT meta_value FROM file_meta m WHERE m.file_id = f.file_id AND m.meta_name = 'dl_count') AS n FROM file f").all())
  out.files[r.file_name] = Number(r.n || 0);
for (const r of sdb.prepare("SELECT stat_name, stat_value FROM system_stat WHERE stat_name LIKE 'dl_%'").all())
  out.system[r.stat_name] = Number(r.stat_value);
console.log(JSON.stringify(out));
'''


def login(c):
    c.expect(r'log off', 30)
    c.send('\r')
    c.quiet(1.0)
    c.send(USER + '\r')
    time.sleep(0.3)
    c.send(PASSWORD + '\r')
    # The stock login: a few pauses and questions, then the main menu.
    for _ in range(12):
        c.expect(r'Main Menu|smash your keyboard|add a oneliner|global newscan\?', 30)
        if 'main menu' in c.last.lower():
            return
        if 'global newscan?' in c.last.lower():
            c.send(b'\x1b[C')
            time.sleep(0.2)
        c.send('\r')
    raise AssertionError('no main menu after the login')


SGR = rb'(?:\x1b\[[0-9;]*m)*'


def list_entry(raw):
    """The file name and the queued flag of the list entry drawn last in
    `raw`: the name at row 2, column 3, the flag at row 20, column 55."""
    names = re.findall(rb'\x1b\[2;3H' + SGR + rb'([^\x1b]*?) \x1b\[1;30m- ', raw)
    flags = re.findall(rb'\x1b\[20;55H' + SGR + rb'(yes|no)', raw)
    return (names[-1] if names else None, flags[-1] == b'yes' if flags else None)


def on_screen(name):
    """The ways a name reaches the caller's terminal: UTF-8, or code page
    437 where ENiGMA converts it."""
    return {name.encode(), name.encode('cp437', 'replace')}


def tag(c, wanted):
    """Tags exactly the files named `wanted` in the area's list."""
    c.send('f\r')
    c.expect(r'File Base >>', 15)
    start = len(c.all)
    c.send('l\r')
    c.expect(r'prev.*quit', 15)
    seen = []
    want = set().union(*(on_screen(n) for n in wanted))
    for i in range(len(AREA_FILES)):
        name, queued = list_entry(bytes(c.all[start:]))
        seen.append(name)
        if name is not None and (name in want) != queued:
            c.send('t')
            c.quiet(0.5)
        if i + 1 < len(AREA_FILES):
            start = len(c.all)
            c.send('\r')
            c.quiet(0.8)
    c.buf = b''
    c.send('q')
    c.expect(r'File Base >>', 15)
    missing = [n for n in wanted if not on_screen(n) & set(seen)]
    assert not missing, f'not in the list: {missing}; the list showed {seen}'


def download(c, protocol_name):
    """Opens the download manager and starts `protocol_name`; returns the
    offset in the caller's stream where the door's output begins."""
    c.send('d\r')
    c.expect(r'DOWNLOAD MANAGER', 15)
    c.quiet(0.5)
    start = len(c.all)
    c.send('a')
    c.expect(r'PROTOCOL SELECTION', 15)
    c.quiet(0.5)
    screen = ANSI.sub(b'', bytes(c.all[start:])).decode('utf-8', 'replace')
    part = screen[screen.rfind('PROTOCOL SELECTION') + len('PROTOCOL SELECTION'):]
    order = [x.strip() for x in re.split(r'\s{2,}|[\r\n]+', part) if len(x.strip()) > 2]
    idx = order.index(protocol_name)
    for _ in range(idx):
        c.send(b'\x1b[B')
        time.sleep(0.2)
    door_start = len(c.all)
    c.send('\r')
    return door_start


def address_on(stream):
    m = re.search(rb'http://127\.0\.0\.1:\d+/webfiles/caller/[0-9a-f]{16}/', stream)
    assert m, f'no address on the screen: {stream[-600:]!r}'
    return m.group(0).decode()


def fetch(url):
    with urllib.request.urlopen(url, timeout=10) as r:
        return r.read()


def check_published(url, names):
    page = fetch(url).decode('utf-8')
    for name in names:
        got = fetch(url + urllib.parse.quote(name))
        assert got == AREA_FILES[name], f'{name}: the web gives {len(got)} bytes, not its source'
        assert ('>' + escape_html(name) + '<') in page or escape_html(name) in page, \
            f'the page does not list {name!r}'
    return page


def escape_html(s):
    return s.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')


def credited(before, after, names):
    """Checks that ENiGMA credited exactly `names`, once each."""
    for name, n in after['files'].items():
        want = before['files'].get(name, 0) + (1 if name in names else 0)
        assert n == want, f'{name}: download count {n}, want {want}'
    dc = after['user'].get('dl_total_count', 0) - before['user'].get('dl_total_count', 0)
    assert dc == len(names), f'the user was credited {dc} downloads, not {len(names)}'
    db = after['user'].get('dl_total_bytes', 0) - before['user'].get('dl_total_bytes', 0)
    want = sum(len(AREA_FILES[n]) for n in names)
    assert db == want, f'the user was credited {db} bytes, not {want}'


def wait_screen(c, door_start, pattern, timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        if re.search(pattern, bytes(c.all[door_start:])):
            c.quiet(0.5, 5)
            return bytes(c.all[door_start:])
        c.pump(0.2)
    raise TimeoutError(f'no {pattern!r} from the door; got {bytes(c.all[door_start:])[-600:]!r}')


def door_alive(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(')') + 2] != 'Z'


def door_read_bytes(pid):
    """The bytes the door's process has read so far (rchar), or None once it
    is gone."""
    try:
        with open(f'/proc/{pid}/io') as f:
            for line in f:
                if line.startswith('rchar:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def door_reads_to(pid, target, what, timeout=30):
    """True once the door has read `target` bytes in all, False when it ends
    first; an error when it does neither within the bound."""
    end = time.time() + timeout
    while time.time() < end:
        n = door_read_bytes(pid)
        if n is None or not door_alive(pid):
            return False
        if n >= target:
            return True
        time.sleep(0.05)
    raise AssertionError(f'the door neither read {what} nor ended within {timeout} s')


MARK = 64


def still_waits(c, pid, keys=b''):
    """Sends `keys` (fewer than MARK bytes), then MARK keys that end no wait,
    then MARK more once the door has read that many: true when the door
    reads into the second round, which it can only do after it has read and
    handled everything before it; false when it ends instead. Nothing here
    depends on how long anything takes."""
    assert len(keys) < MARK
    first = door_read_bytes(pid)
    assert first is not None, 'no door to send the keys to'
    c.s.sendall(keys + b'z' * MARK)
    if not door_reads_to(pid, first + MARK, 'the first round of keys'):
        return False
    second = door_read_bytes(pid)
    if second is None:
        return False
    c.s.sendall(b'y' * MARK)
    return door_reads_to(pid, second + MARK, 'the second round of keys')


def download_dirs(bbs):
    root = os.path.join(bbs.webdir, 'webfiles', 'caller')
    return set(os.listdir(root)) if os.path.isdir(root) else set()


def copying_big(c, bbs, before, timeout=120):
    """Waits, reading the caller's line, until the door is copying BIG: its
    copy in a new download directory exists and is not whole yet."""
    end = time.time() + timeout
    while time.time() < end:
        for d in download_dirs(bbs) - before:
            try:
                size = os.path.getsize(os.path.join(bbs.webdir, 'webfiles', 'caller', d, BIG))
            except OSError:
                continue
            assert size < BIG_SIZE, \
                f'the copy of {BIG} was whole before keys could be sent during it'
            return
        c.pump(0.02)
    raise TimeoutError(f'the door did not begin to copy {BIG} within {timeout} s')


def published_dir(bbs, url):
    return os.path.join(bbs.webdir, urllib.parse.urlparse(url).path.lstrip('/'))


def check_big(bbs, url):
    """The published copy of BIG: as large as its source, its start equal."""
    path = os.path.join(published_dir(bbs, url), BIG)
    assert os.path.getsize(path) == BIG_SIZE, \
        f'{BIG} is published with {os.path.getsize(path)} bytes, not {BIG_SIZE}'
    with open(path, 'rb') as f:
        head = f.read(len(AREA_FILES[BIG]))
    assert head == AREA_FILES[BIG], f'{BIG} is published with another start: {head!r}'


def result_screen(c, bbs, start, what):
    """The door's output up to its result screen; an error that says how the
    door ended when ENiGMA's menu comes back first."""
    try:
        stream = wait_screen(c, start, rb'Press ESC|File Base' + SGR + rb' >>', 300)
    except TimeoutError as e:
        raise AssertionError(f'no result screen after {what}, and no menu: the door\'s '
                             f'output stopped or it still copies ({e})') from None
    assert b'Press ESC' in stream, (
        f'no result screen after {what}: the door ended with {bbs.exits()[-1:]} '
        f'(exit code, signal); the screen ends {stream[-400:]!r}')
    return stream


class Journeys:
    def __init__(self, bbs, out):
        self.bbs = bbs
        self.out = out
        self.report = {}

    def caller(self, name):
        return Caller(self.bbs.port, os.path.join(self.out, f'caller-{name}.raw'))

    def batch(self, name, protocol, names, probe=False):
        bbs = self.bbs
        before = bbs.credit()
        c = self.caller(name)
        try:
            login(c)
            tag(c, names)
            start = download(c, protocol)
            stream = wait_screen(c, start, rb'Press ESC')
            url = address_on(stream)
            running = bbs.doors()
            page = check_published(url, names)
            for n in names:
                assert n.encode() in stream, f'{n!r} is not on the caller\'s screen'
            with open(os.path.join(self.out, f'{name}.screen'), 'wb') as f:
                f.write(stream)
            if probe:
                # Every other byte value from the caller (0xFF doubled on
                # telnet) is read and ignored: the door still waits.
                keys = bytes(b for b in range(256) if b not in (0x03, 0x18, 0x1b))
                c.s.sendall(keys.replace(b'\xff', b'\xff\xff'))
                c.quiet(1.0, 3)
                assert set(running) <= set(bbs.doors()), 'a key other than ESC ended the door'
            c.send(b'\x1b')
            c.expect(r'File Base >>', 30)
            assert not set(running) & set(bbs.doors()), 'the door still runs after ESC'
            after = bbs.credit()
            credited(before, after, names)
            self.report[name] = {'credit before': before, 'credit after': after,
                                 'exit': bbs.exits()[-1], 'page bytes': len(page)}
            c.send('q\r')
            c.quiet(0.5)
        finally:
            c.close()

    def list_file(self):
        self.batch('list', 'Web link (list)', BATCH, probe=True)

    def file_paths(self):
        # One argument per file, which the door joins into one name: one file.
        self.batch('paths', 'Web link (paths)', ['Zo\u00eb caf\u00e9 \u65e5\u672c.txt'])
        with open(os.path.join(self.out, 'paths.screen'), 'rb') as f:
            assert b'drovlin:' not in f.read(), 'report lines on the caller\'s screen'
        with open(os.path.join(self.bbs.work, 'door.log')) as f:
            assert 'drovlin: waiting for ESC' in f.read()

    def zip_qr(self):
        bbs = self.bbs
        c = self.caller('zip')
        try:
            login(c)
            names = ['read me.txt', 'all bytes.bin']
            tag(c, names)
            start = download(c, 'Web link (zip)')
            stream = wait_screen(c, start, rb'Press ESC when done')
            url = address_on(stream)
            raw = os.path.join(self.out, 'zip.screen')
            with open(raw, 'wb') as f:
                f.write(stream)
            png = os.path.join(self.out, 'zip.png')
            subprocess.run([self.bbs.args.picture, raw, png], check=True, capture_output=True)
            qr = subprocess.run(['zbarimg', '--quiet', '--raw', png], capture_output=True,
                                text=True).stdout.strip()
            assert qr == url, f'the QR code reads {qr!r}, not {url!r}'
            zip_name = re.search(rb'ZIP: (\S+\.zip)', ANSI.sub(b'', stream)).group(1).decode()
            archive = fetch(url + zip_name)
            sums = fetch(url + 'SHA256SUMS').decode()
            for n in names:
                line = hashlib.sha256(AREA_FILES[n]).hexdigest() + '  ' + n
                assert line in sums, f'SHA256SUMS lacks {line!r}: {sums!r}'
            with zipfile.ZipFile(io.BytesIO(archive)) as z:
                for n in names:
                    assert z.read(n) == AREA_FILES[n], f'{n} in the archive differs'
            assert hashlib.sha256(archive).hexdigest() + '  ' + zip_name in sums
            c.send(b'\x1b')
            c.expect(r'File Base >>', 30)
            self.report['zip'] = {'qr': qr, 'exit': bbs.exits()[-1]}
        finally:
            c.close()

    def missing(self):
        bbs = self.bbs
        os.remove(os.path.join(bbs.files, 'gone later.txt'))
        names = ['gone later.txt', 'extra.dat']
        before = bbs.credit()
        c = self.caller('missing')
        try:
            login(c)
            tag(c, names)
            start = download(c, 'Web link (list)')
            stream = wait_screen(c, start, rb'Press ESC|File Base >>')
            with open(os.path.join(self.out, 'missing.screen'), 'wb') as f:
                f.write(stream)
            text = ANSI.sub(b'', stream).decode('utf-8', 'replace')
            assert 'Problems:' in text, f'no Problems line: {text!r}'
            assert 'gone later.txt' in text.split('Problems:')[1]
            url = address_on(stream)
            assert fetch(url + 'extra.dat') == AREA_FILES['extra.dat']
            c.send(b'\x1b')
            c.expect(r'File Base >>', 30)
            after = bbs.credit()
            # The pass finished with a problem: exit code 0, and ENiGMA
            # credits every queued file, the one that was not published too.
            assert bbs.exits()[-1][0] == 0, bbs.exits()[-1]
            credited(before, after, names)
            self.report['missing'] = {
                'exit': bbs.exits()[-1],
                'credited': {n: after['files'].get(n, 0) - before['files'].get(n, 0)
                             for n in names},
                'user downloads credited': after['user'].get('dl_total_count', 0) -
                before['user'].get('dl_total_count', 0),
            }
        finally:
            c.close()

    def end_with_esc(self, c, pid):
        c.send(b'\x1b')
        c.expect(r'File Base >>', 30)
        assert not door_alive(pid), 'the door still runs after ESC'
        code = self.bbs.exits()[-1]
        assert code[0] == 0 and not code[1], f'the door ended with {code}, not exit code 0'
        return code

    def at_result_screen(self, c, protocol):
        """Logs in, tags extra.dat and downloads it with `protocol`; the
        door's output up to its result screen."""
        login(c)
        tag(c, ['extra.dat'])
        start = download(c, protocol)
        return wait_screen(c, start, rb'Press ESC')

    def keys_during_copy(self, c, name, names, keys, what):
        """Logs in, tags `names` (BIG among them), starts the door and sends
        `keys` while it copies BIG; keeps the result screen that follows as
        <name>.screen, checks BIG's copy and returns the address."""
        login(c)
        tag(c, names)
        dirs = download_dirs(self.bbs)
        start = download(c, 'Web link (list)')
        copying_big(c, self.bbs, dirs)
        for key in keys:
            c.send(bytes([key]))
        stream = result_screen(c, self.bbs, start, what)
        with open(os.path.join(self.out, f'{name}.screen'), 'wb') as f:
            f.write(stream)
        url = address_on(stream)
        check_big(self.bbs, url)
        return url

    def interrupt_copy(self):
        """Ctrl-C and Ctrl-S while the door copies: no signal ends the door and
        its output is not held; the result screen comes, and ENiGMA credits
        the files the door published."""
        bbs = self.bbs
        names = ['read me.txt', BIG]
        before = bbs.credit()
        c = self.caller('interrupt')
        try:
            url = self.keys_during_copy(c, 'interrupt', names, b'\x03\x13',
                                        'Ctrl-C and Ctrl-S during the copy')
            check_published(url, ['read me.txt'])
            running = bbs.doors()
            assert len(running) == 1, f'doors at the result screen: {running}'
            code = self.end_with_esc(c, running[0])
            credited(before, bbs.credit(), names)
            self.report['interrupt'] = {'exit': code}
            shutil.rmtree(published_dir(bbs, url))
        finally:
            c.close()

    def negotiation(self):
        """A telnet client that sends its window size (24 rows: the byte
        0x18, which is Ctrl-X) and negotiates its terminal type and SGA during
        the wait: the wait goes on, and ESC ends it."""
        bbs = self.bbs
        c = self.caller('negotiation')
        try:
            address_on(self.at_result_screen(c, 'Web link (list)'))
            running = bbs.doors()
            assert len(running) == 1, f'doors at the result screen: {running}'
            keys = (bytes([IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE]) +
                    bytes([IAC, WILL, TTYPE, IAC, WILL, SGA]) +
                    bytes([IAC, SB, TTYPE, 0]) + b'ansi' + bytes([IAC, SE]))
            assert still_waits(c, running[0], keys), \
                f'the telnet negotiation ended the wait (exit {bbs.exits()[-1]})'
            self.report['negotiation'] = {'exit': self.end_with_esc(c, running[0])}
        finally:
            c.close()

    def esc_during_copy(self):
        """ESC pressed while the door copies: the result screen with the
        address still comes, and only a fresh ESC ends the wait."""
        bbs = self.bbs
        before = bbs.credit()
        c = self.caller('early-esc')
        try:
            url = self.keys_during_copy(c, 'early-esc', [BIG], b'\x1b', 'ESC during the copy')
            running = bbs.doors()
            assert len(running) == 1, \
                'no door waits at the result screen: the ESC pressed during the copy ended it'
            assert still_waits(c, running[0]), \
                f'the ESC pressed during the copy ended the wait (exit {bbs.exits()[-1]})'
            code = self.end_with_esc(c, running[0])
            credited(before, bbs.credit(), [BIG])
            self.report['early-esc'] = {'exit': code}
            shutil.rmtree(published_dir(bbs, url))
        finally:
            c.close()

    def hang_up(self):
        bbs = self.bbs
        c = self.caller('hangup')
        try:
            self.at_result_screen(c, 'Web link (short)')
            running = bbs.doors()
            assert running, 'no door runs at the result screen'
        finally:
            c.close()
        hung_up = time.time()
        while set(running) & set(bbs.doors()) and time.time() - hung_up < 30:
            time.sleep(0.1)
        ended = time.time() - hung_up
        assert not set(running) & set(bbs.doors()), 'the door runs 30 s after the hang-up'
        # The node is free: the next caller gets to the main menu.
        c = self.caller('next')
        try:
            login(c)
            c.send('g\r')
            c.quiet(0.5, 3)
        finally:
            c.close()
        # The bound ends the door as the caller's time would: exit code 0.
        assert bbs.exits()[-1][0] == 0, bbs.exits()[-1]
        self.report['hangup'] = {'door ended after hang-up (s)': round(ended, 1),
                                 'exit': bbs.exits()[-1]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--program', required=True)
    ap.add_argument('--source', required=True)
    ap.add_argument('--cache', required=True)
    ap.add_argument('--work', required=True)
    ap.add_argument('--picture', required=True)
    ap.add_argument('--only', nargs='*')
    args = ap.parse_args()
    bbs = Bbs(args)
    failed = []
    t_all = time.time()
    try:
        bbs.serve_web()
        bbs.install()
        bbs.start()
        out = os.path.join(bbs.work, 'out')
        os.makedirs(out)
        j = Journeys(bbs, out)
        for name in ['list_file', 'file_paths', 'zip_qr', 'missing', 'hang_up',
                     'interrupt_copy', 'negotiation', 'esc_during_copy']:
            if args.only and name not in args.only:
                continue
            t0 = time.time()
            try:
                getattr(j, name)()
                print(f'[  OK  ] {name} ({time.time() - t0:.1f} s)', flush=True)
            except Exception:
                failed.append(name)
                print(f'[FAILED] {name} ({time.time() - t0:.1f} s)', flush=True)
                traceback.print_exc()
        with open(os.path.join(out, 'report.json'), 'w') as f:
            json.dump(j.report, f, indent=1)
    finally:
        bbs.stop()
    print('timings:', {k: round(v, 1) for k, v in bbs.timings.items()},
          f'total {time.time() - t_all:.1f} s', flush=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
