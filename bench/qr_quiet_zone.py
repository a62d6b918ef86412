#!/usr/bin/env python3
"""How wide a light margin (quiet zone) zbarimg needs around the code as the
result screen draws it.

Each trial draws an address's modules (from qrencode, byte mode, no margin)
with q light modules around them, the way a terminal shows the screen: a
black background, two columns of indent, the address line as a row of text
right above the code and a line of text right below it, each text cell 1
module wide and 2 modules tall. The picture is written as a PNG at several
pixels per module and handed to zbarimg; a trial succeeds when zbarimg
prints exactly the address.

  qr_quiet_zone.py [--trials N]
"""

import argparse
import os
import random
import struct
import subprocess
import tempfile
import zlib


def png(path, rows):
    """Writes a greyscale PNG of rows of 0/255 byte values."""
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(r) for r in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))


def modules(data, workdir):
    """qrencode's matrix of data: rows of booleans, True for dark."""
    src = os.path.join(workdir, "in.bin")
    with open(src, "wb") as f:
        f.write(data)
    out = subprocess.run(["qrencode", "-8", "-m", "0", "-t", "ASCII", "-r", src, "-o", "-"],
                         check=True, capture_output=True).stdout.decode()
    return [[line[i:i + 2] == "##" for i in range(0, len(line), 2)]
            for line in out.splitlines() if line]


def text_row(width, rng):
    """Two module rows of text: light strokes on black, in 1-module cells."""
    rows = [[0] * width for _ in range(2)]
    for x in range(2, width):
        if rng.random() < 0.7:
            for y in range(2):
                rows[y][x] = 255 if rng.random() < 0.5 else 0
    return rows


def screen(matrix, q, rng):
    """The modules with q light modules around, on a screen of text."""
    side = len(matrix)
    indent, right = 2, 8
    width = indent + side + 2 * q + right
    rows = [[0] * width for _ in range(2)]
    rows += text_row(width, rng)  # the address line right above
    for y in range(-q, side + q + (side + 2 * q) % 2):
        row = [0] * width
        for x in range(-q, side + q):
            inside = 0 <= x < side and 0 <= y < side
            row[indent + q + x] = 0 if inside and matrix[y][x] else 255
        rows.append(row)
    rows += text_row(width, rng)  # the ESC line right below
    rows += [[0] * width for _ in range(2)]
    return rows


def scaled(rows, s):
    out = []
    for r in rows:
        line = [v for v in r for _ in range(s)]
        out.extend([line] * s)
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--trials", type=int, default=20)
    args = p.parse_args()
    rng = random.Random(437)
    chars = "0123456789abcdef"
    with tempfile.TemporaryDirectory() as workdir:
        image = os.path.join(workdir, "screen.png")
        print("quiet zone  pixels/module  decoded")
        for q in range(0, 5):
            for s in (2, 4, 8):
                ok = 0
                for t in range(args.trials):
                    user = "".join(rng.choice("abcdefghij") for _ in range(rng.randint(4, 20)))
                    addr = "https://bbs.example.com/webfiles/%s/%s/" % (
                        user, "".join(rng.choice(chars) for _ in range(16)))
                    png(image, scaled(screen(modules(addr.encode(), workdir), q, rng), s))
                    r = subprocess.run(["zbarimg", "-q", "--raw", image], capture_output=True)
                    ok += r.returncode == 0 and r.stdout.decode().rstrip("\n") == addr
                print("%10d  %13d  %d/%d" % (q, s, ok, args.trials))


if __name__ == "__main__":
    main()
