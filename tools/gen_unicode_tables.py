#!/usr/bin/env python3
"""Generate src/base/unicode_tables.inc from the Unicode Character Database.

Reads UnicodeData.txt (general categories, simple case mappings),
PropList.txt (White_Space) and EastAsianWidth.txt (wide and full-width
characters) and writes the sorted range tables that src/base/unicode.cpp
searches. The output depends only on the data files.

  gen_unicode_tables.py [--data-dir DIR] [--out PATH]
  gen_unicode_tables.py [--data-dir DIR] --check PATH

With --check nothing is written: the exit status is 0 when regenerating
would give exactly the bytes of PATH, 1 when it would not, and 2 when the
data files cannot be read.
"""

import argparse
import os
import re
import sys

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUT = os.path.join(REPO_ROOT, "src", "base", "unicode_tables.inc")
DEFAULT_DATA_DIR = "/usr/share/unicode"

MAX_RUNE = 0x10FFFF
LATIN1_LETTER = 1
LATIN1_DIGIT = 2
LATIN1_SPACE = 4


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def parse_unicode_data(path):
    """Returns (category by code point, upper mapping, lower mapping)."""
    category = {}
    upper = {}
    lower = {}
    first = None
    for line in read_lines(path):
        if not line.strip():
            continue
        fields = line.split(";")
        if len(fields) < 15:
            raise ValueError(f"{path}: malformed line: {line!r}")
        cp = int(fields[0], 16)
        name, gc = fields[1], fields[2]
        if name.endswith(", First>"):
            first = (cp, gc)
            continue
        if name.endswith(", Last>"):
            if first is None or first[1] != gc:
                raise ValueError(f"{path}: unpaired range end at {cp:04X}")
            for c in range(first[0], cp + 1):
                category[c] = gc
            first = None
            continue
        category[cp] = gc
        if fields[12]:
            upper[cp] = int(fields[12], 16)
        if fields[13]:
            lower[cp] = int(fields[13], 16)
    if first is not None:
        raise ValueError(f"{path}: range starting at {first[0]:04X} never ends")
    return category, upper, lower


def property_ranges(path):
    """(lo, hi, value) for each data line of a property file."""
    for line in read_lines(path):
        data = line.split("#", 1)[0].strip()
        if not data:
            continue
        cp_field, value = (x.strip() for x in data.split(";"))
        if ".." in cp_field:
            lo, hi = (int(x, 16) for x in cp_field.split(".."))
        else:
            lo = hi = int(cp_field, 16)
        yield lo, hi, value


def parse_prop_list(path, prop):
    cps = set()
    for lo, hi, name in property_ranges(path):
        if name == prop:
            cps.update(range(lo, hi + 1))
    return cps


# Unassigned code points in these blocks are wide unless the data file lists
# them otherwise (as its header says).
DEFAULT_WIDE_BLOCKS = [(0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF),
                       (0x20000, 0x2FFFD), (0x30000, 0x3FFFD)]

SOFT_HYPHEN = 0x00AD
# Hangul medial vowels and final consonants: they join the syllable before
# them on a terminal and take no column of their own.
HANGUL_JOINING = (0x1160, 0x11FF)


def parse_east_asian_width(path):
    """Code points of width W or F: two columns on a terminal."""
    wide = set()
    listed = set()
    for lo, hi, value in property_ranges(path):
        cps = range(lo, hi + 1)
        listed.update(cps)
        if value in ("W", "F"):
            wide.update(cps)
    for lo, hi in DEFAULT_WIDE_BLOCKS:
        wide.update(cp for cp in range(lo, hi + 1) if cp not in listed)
    return wide


def zero_width(category):
    """Code points that take no column: combining marks (Mn, Me), format
    characters (Cf) but the soft hyphen, which shows as a hyphen, and the
    Hangul joining letters."""
    zero = {cp for cp, gc in category.items()
            if gc in ("Mn", "Me") or (gc == "Cf" and cp != SOFT_HYPHEN)}
    zero.update(range(HANGUL_JOINING[0], HANGUL_JOINING[1] + 1))
    return zero


def unicode_version(data_dir):
    """The version named in the data files' headers, or None."""
    candidates = [
        ("PropList.txt", re.compile(r"PropList-(\d+\.\d+\.\d+)\.txt")),
        ("ReadMe.txt", re.compile(r"Version (\d+\.\d+\.\d+) of the Unicode")),
    ]
    for name, pattern in candidates:
        try:
            head = read_lines(os.path.join(data_dir, name))[:40]
        except OSError:
            continue
        for line in head:
            m = pattern.search(line)
            if m:
                return m.group(1)
    return None


def to_ranges(cps):
    """Sorted, merged [lo, hi] ranges covering the code points."""
    ranges = []
    for cp in sorted(cps):
        if ranges and ranges[-1][1] + 1 == cp:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return ranges


def to_case_ranges(mapping):
    """Runs {lo, hi, stride, delta}: every lo + k*stride <= hi maps to itself
    plus delta, and nothing else in [lo, hi] has a mapping."""
    runs = []
    for cp in sorted(mapping):
        delta = mapping[cp] - cp
        if delta == 0:
            continue
        if runs:
            last = runs[-1]
            if last[3] == delta:
                gap = cp - last[1]
                if last[0] == last[1] and gap <= 2:
                    last[1], last[2] = cp, gap
                    continue
                if last[0] != last[1] and gap == last[2]:
                    last[1] = cp
                    continue
        runs.append([cp, cp, 1, delta])
    return runs


def format_table(decl, rows, per_line):
    out = [decl + " = {"]
    for i in range(0, len(rows), per_line):
        out.append("    " + " ".join(rows[i:i + per_line]))
    out.append("};")
    return out


def generate(data_dir):
    category, upper, lower = parse_unicode_data(
        os.path.join(data_dir, "UnicodeData.txt"))
    space = parse_prop_list(os.path.join(data_dir, "PropList.txt"),
                            "White_Space")
    if not space:
        raise ValueError("PropList.txt lists no White_Space code points")
    wide = parse_east_asian_width(os.path.join(data_dir, "EastAsianWidth.txt"))
    if not wide:
        raise ValueError("EastAsianWidth.txt lists no wide code points")
    zero = zero_width(category)

    letters = {cp for cp, gc in category.items() if gc.startswith("L")}
    digits = {cp for cp, gc in category.items() if gc == "Nd"}

    for name, m in (("upper", upper), ("lower", lower)):
        for cp, to in m.items():
            if not 0 <= to <= MAX_RUNE:
                raise ValueError(f"{cp:04X}: {name} mapping out of range")

    version = unicode_version(data_dir)
    lines = [
        "// Unicode character tables" +
        (f" for Unicode {version}." if version else "."),
        "// Generated by tools/gen_unicode_tables.py from UnicodeData.txt,"
        " PropList.txt",
        "// and EastAsianWidth.txt.",
        "// Do not edit; run the generator instead. Included by src/base/unicode.cpp,",
        "// which defines Range and CaseRange.",
        "",
    ]

    lines += [
        f"constexpr std::uint8_t kLatin1Letter = {LATIN1_LETTER};",
        f"constexpr std::uint8_t kLatin1Digit = {LATIN1_DIGIT};",
        f"constexpr std::uint8_t kLatin1Space = {LATIN1_SPACE};",
        "",
    ]
    latin1 = []
    for cp in range(256):
        flags = 0
        if cp in letters:
            flags |= LATIN1_LETTER
        if cp in digits:
            flags |= LATIN1_DIGIT
        if cp in space:
            flags |= LATIN1_SPACE
        latin1.append(f"{flags},")
    lines += format_table("constexpr std::uint8_t kLatin1Props[256]", latin1, 16)
    lines.append("")

    def range_rows(cps):
        return [f"{{0x{lo:04X}, 0x{hi:04X}}}," for lo, hi in to_ranges(cps)]

    for name, cps in (("kLetterRanges", letters), ("kDigitRanges", digits),
                      ("kSpaceRanges", space), ("kWideRanges", wide),
                      ("kZeroWidthRanges", zero)):
        lines += format_table(f"constexpr Range {name}[]", range_rows(cps), 4)
        lines.append("")

    for name, m in (("kUpperRanges", upper), ("kLowerRanges", lower)):
        rows = [f"{{0x{lo:04X}, 0x{hi:04X}, {stride}, {delta}}},"
                for lo, hi, stride, delta in to_case_ranges(m)]
        lines += format_table(f"constexpr CaseRange {name}[]", rows, 3)
        lines.append("")

    return "\n".join(lines[:-1]) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(
        description="Generate the Unicode tables of src/base/unicode.cpp.")
    parser.add_argument("--data-dir", default=DEFAULT_DATA_DIR,
                        help="folder holding UnicodeData.txt, PropList.txt and"
                        " EastAsianWidth.txt"
                        f" (default {DEFAULT_DATA_DIR})")
    parser.add_argument("--out", default=DEFAULT_OUT,
                        help="file to write (default src/base/unicode_tables.inc)")
    parser.add_argument("--check", metavar="PATH",
                        help="write nothing; exit 0 if PATH matches what would"
                        " be generated, else 1")
    args = parser.parse_args(argv)

    try:
        text = generate(args.data_dir).encode("utf-8")
    except (OSError, ValueError) as e:
        print(f"gen_unicode_tables: {e}", file=sys.stderr)
        return 2

    if args.check:
        try:
            with open(args.check, "rb") as f:
                current = f.read()
        except OSError as e:
            print(f"gen_unicode_tables: {e}", file=sys.stderr)
            return 1
        if current != text:
            print(f"gen_unicode_tables: {args.check} is out of date; rerun"
                  " tools/gen_unicode_tables.py", file=sys.stderr)
            return 1
        return 0

    with open(args.out, "wb") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
