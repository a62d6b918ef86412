#!/usr/bin/env python3
"""Reads drovlin.exe's version information and application manifest back
with wrestool and checks them against the project version and LICENSE.

Usage: resources_test.py DROVLIN_EXE PROJECT_VERSION LICENSE_FILE
"""
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

RT_VERSION = 16
RT_MANIFEST = 24
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
VOS_NT_WINDOWS32 = 0x00040004
VFT_APP = 1

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY_V1 = "urn:schemas-microsoft-com:compatibility.v1"
WINDOWS_SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
WINDOWS_SETTINGS_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}

exe = version = license_file = None


def resource(kind, name=None):
    """The raw bytes of a resource of the exe; fails when it has none."""
    command = ["wrestool", "-x", "-R", f"--type={kind}"]
    if name is not None:
        command.append(f"--name={name}")
    data = subprocess.run(command + [exe], check=True, capture_output=True).stdout
    if not data:
        raise AssertionError(f"{exe} holds no resource of type {kind}")
    return data


def parse_block(data, offset=0):
    """One node of a VS_VERSIONINFO tree: (key, value bytes, children, end).
    Each node is wLength, wValueLength, wType, a NUL-ended UTF-16 key, the
    value and the child nodes, each part on a 4-byte boundary; a text value
    (wType 1) counts its length in UTF-16 units."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    size = value_length * 2 if kind == 1 else value_length
    value = data[pos:pos + size]
    pos = (pos + size + 3) & ~3
    children = []
    while pos < end:
        child = parse_block(data, pos)
        children.append(child)
        pos = (child[3] + 3) & ~3
    return key, value, children, end


def text(value):
    return value.decode("utf-16-le").rstrip("\0")


class VersionResource(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        key, cls.fixed, cls.children, _ = parse_block(resource(RT_VERSION))
        assert key == "VS_VERSION_INFO", key
        cls.blocks = {child[0]: child for child in cls.children}

    def test_fixed_numbers_are_the_project_version(self):
        fields = struct.unpack("<13I", self.fixed)
        (signature, _, file_ms, file_ls, product_ms, product_ls, _, flags, os, kind, _, _, _) = fields
        self.assertEqual(signature, VS_FIXEDFILEINFO_SIGNATURE)
        major, minor, patch = (int(n) for n in version.split("."))
        expected = ((major << 16) | minor, patch << 16)
        self.assertEqual((file_ms, file_ls), expected, "file version")
        self.assertEqual((product_ms, product_ls), expected, "product version")
        self.assertEqual(flags, 0, "no debug, pre-release or patched flag")
        self.assertEqual(os, VOS_NT_WINDOWS32)
        self.assertEqual(kind, VFT_APP)

    def test_strings(self):
        with open(license_file, encoding="utf-8") as f:
            copyright_line = next(line.strip() for line in f if line.startswith("Copyright "))
        tables = self.blocks["StringFileInfo"][2]
        self.assertEqual([t[0] for t in tables], ["040904B0"], "one table: U.S. English, UTF-16")
        strings = {s[0]: text(s[1]) for s in tables[0][2]}
        for key, expected in [
            ("FileVersion", version),
            ("ProductVersion", version),
            ("ProductName", "drovlin"),
            ("InternalName", "drovlin"),
            ("OriginalFilename", "drovlin.exe"),
            ("LegalCopyright", copyright_line),
        ]:
            with self.subTest(key=key):
                self.assertEqual(strings.get(key), expected)
        self.assertRegex(strings.get("FileDescription", ""), r"\bBBS door\b")

    def test_translation_names_the_string_table(self):
        translation = self.blocks["VarFileInfo"][2][0]
        self.assertEqual(translation[0], "Translation")
        self.assertEqual(struct.unpack("<HH", translation[1]), (0x0409, 1200))


class Manifest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Name 1 is the manifest that Windows reads when it starts an exe.
        cls.root = ET.fromstring(resource(RT_MANIFEST, 1))

    def test_runs_as_invoker(self):
        levels = self.root.findall(
            f".//{{{ASM_V3}}}trustInfo/{{{ASM_V3}}}security/{{{ASM_V3}}}requestedPrivileges/"
            f"{{{ASM_V3}}}requestedExecutionLevel")
        self.assertEqual([(e.get("level"), e.get("uiAccess")) for e in levels], [("asInvoker", "false")])

    def test_long_path_aware(self):
        settings = self.root.findall(f".//{{{ASM_V3}}}windowsSettings/{{{WINDOWS_SETTINGS_2016}}}longPathAware")
        self.assertEqual([e.text.strip() for e in settings], ["true"])

    def test_supported_os_from_windows_7(self):
        ids = [e.get("Id") for e in self.root.iter(f"{{{COMPATIBILITY_V1}}}supportedOS")]
        self.assertEqual(sorted(SUPPORTED_OS[i] if i in SUPPORTED_OS else i for i in ids),
                         sorted(SUPPORTED_OS.values()))

    def test_keeps_the_system_code_page(self):
        # A UTF-8 active code page would change how the door reads and writes
        # text through the ANSI functions of the C runtime.
        self.assertEqual(list(self.root.iter(f"{{{WINDOWS_SETTINGS_2019}}}activeCodePage")), [])

    def test_is_an_assembly_manifest(self):
        self.assertEqual(self.root.tag, f"{{{ASM_V1}}}assembly")
        self.assertEqual(self.root.get("manifestVersion"), "1.0")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    exe, version, license_file = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
