#!/usr/bin/env python3
"""Lists the functions that drovlin.exe imports (objdump's import tables) and
fails on any that the kept list does not hold, or that the list gives a
Windows newer than 7.

Usage: imports_test.py DROVLIN_EXE IMPORTS_LIST
"""
import re
import subprocess
import sys
import unittest

OBJDUMP = "x86_64-w64-mingw32-objdump"
# The versions an entry may name, all of them Windows 7 or older.
OLD_ENOUGH = ("Windows 2000", "Windows XP", "Windows XP x64", "Windows Vista", "Windows 7",
              "every 64-bit Windows")

exe = list_file = None


def imports_of(dump):
    """DLL!Function (DLL!#ordinal for an import by number) of every entry in
    the import tables of `objdump -p` output. DLL names compare ignoring case,
    as Windows does, so they are kept as the exe spells them."""
    found = []
    dll = None
    for line in dump.splitlines():
        if m := re.match(r"\s*DLL Name: (\S+)", line):
            dll = m.group(1)
        elif not line.strip():
            dll = None
        elif dll and (m := re.match(r"\s*[0-9a-f]+\s+(\d+)\s+(\S+)", line)):
            hint, name = m.groups()
            found.append(f"{dll}!{name}" if name != "<none>" else f"{dll}!#{hint}")
    return found


def key(entry):
    dll, _, name = entry.partition("!")
    return dll.lower() + "!" + name


def read_list(path):
    """{DLL!Function (DLL lower-case): (line number, minimum Windows)}."""
    entries = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("#") or not line.strip():
                continue
            entry, _, version = line.strip().partition(" ")
            entries[key(entry)] = (number, version.strip())
    return entries


class Parser(unittest.TestCase):
    DUMP = """
The Import Tables (interpreted .idata section contents)
 vma:            Hint    Time      Forward  DLL       First
                 Table   Stamp     Chain    Name      Thunk
 001cb000	001cb07c 00000000 00000000 001ccb78 001cb6cc

	DLL Name: bcrypt.dll
	vma:  Hint/Ord Member-Name Bound-To
	1cbd18	   30  BCryptGenRandom

 001cb014	001cb088 00000000 00000000 001ccb84 001cb6d8

	DLL Name: WS2_32.dll
	vma:  Hint/Ord Member-Name Bound-To
	1cbd2a	   20  WSAStartup
	80000017	   23  <none>

 00000000	00000000 00000000 00000000 00000000 00000000

There is an export table in .edata at 0x1d0000
"""

    def test_every_table_and_ordinal(self):
        self.assertEqual(imports_of(self.DUMP),
                         ["bcrypt.dll!BCryptGenRandom", "WS2_32.dll!WSAStartup", "WS2_32.dll!#23"])


class Imports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        dump = subprocess.run([OBJDUMP, "-p", exe], check=True, capture_output=True, text=True).stdout
        cls.imports = imports_of(dump)
        cls.allowed = read_list(list_file)

    def test_the_exe_imports_from_the_system_dlls(self):
        self.assertIn("kernel32.dll!CreateFileW", [key(i) for i in self.imports])

    def test_every_import_is_on_the_list(self):
        missing = [i for i in self.imports if key(i) not in self.allowed]
        self.assertEqual(missing, [],
                         f"imported by {exe} but not in {list_file}; add each with the oldest Windows "
                         "that Microsoft's documentation gives, or look it up with GetProcAddress")

    def test_the_list_names_nothing_newer_than_windows_7(self):
        for entry, (number, version) in self.allowed.items():
            with self.subTest(entry=entry):
                self.assertTrue(version.startswith(OLD_ENOUGH), f"line {number}: {version!r}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    exe, list_file = sys.argv[1:]
    # The names of the imports that are not on the list are printed in full.
    unittest.TestCase.maxDiff = None
    unittest.main(argv=sys.argv[:1], verbosity=1)
