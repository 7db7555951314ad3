"""Member names beyond ASCII through the real module under Wine.

One table. The same names (Polish, Greek, Cyrillic, Japanese, an emoji
outside the Basic Multilingual Plane, an e with a combining acute accent,
and a name that differs only in case from a file already in the
destination) in archives made here by Python's zipfile, Info-ZIP zip, 7-Zip
and bsdtar, and in an installer made by mksfx from a tree of them; then
archives built byte by byte whose names follow the other rules: the Info-ZIP
Unicode Path field (0x7075) used when its CRC-32 matches the raw name and
ignored when it does not, and members from FAT, NTFS and Unix hosts, each
named by its own host's rule. Every self-extracting file runs silently in
both layouts (offsets from the archive's start and from the file's start),
and the destination's names, read back as UTF-8 on the Linux side, must be
exactly the expected ones.

The file already in the destination is "ŻÓŁW.txt"; the archives hold
"żółw.txt" and the script says Overwrite=1. Windows file systems find a
name whatever its case, so the member replaces that file's contents, and the
file keeps the name it had (Windows keeps an existing entry's name when a
file is written over); no second file appears.

Run from the repository's root after ./run build:
python3 -m unittest tests.e2e.test_names
"""
import os
import shutil
import struct
import subprocess
import unittest
import zipfile
import zlib

from tests.e2e.installercase import MODULE, InstallerCase, files_below
from tests.tools import make_archives
from tests.wine import wineenv

MKSFX = os.path.join(wineenv.ROOT, "dist", "mksfx")
SCRIPT = b"Silent=1\r\nOverwrite=1\r\n"
UTF8_LOCALE = dict(os.environ, LC_ALL="C.UTF-8")

EXISTING = "\u017b\u00d3\u0141W.txt"  # ŻÓŁW.txt, in the destination before the run
NAMES = {
    "Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144.txt": b"Polish\r\n",
    "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac/\u03b1\u03c1\u03c7\u03b5\u03af\u03bf.txt": b"Greek\r\n",
    "\u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430.txt": b"Cyrillic\r\n",
    # ソ is 0x83 0x5C in code page 932: a trail byte that is a backslash.
    "\u65e5\u672c\u8a9e/\u30bd\u30d5\u30c8.txt": b"Japanese\r\n",
    "\U0001F600 smile.txt": b"outside the BMP\r\n",
    "cafe\u0301.txt": b"decomposed\r\n",
    "\u017c\u00f3\u0142w.txt": b"new contents\r\n",  # żółw.txt: EXISTING in other case
    "plain.txt": b"ASCII\r\n",
}
NAMES_AFTER = {n: d for n, d in NAMES.items() if n != "\u017c\u00f3\u0142w.txt"}
NAMES_AFTER[EXISTING] = b"new contents\r\n"

# What each creator writes for a name beyond ASCII (checked, so that a
# creator that changes its ways shows up here, not as a puzzle below).
FLAG = "bit 11"
RAW_UNIX = "no flag, no 0x7075, Unix host"

# APPNOTE 4.4.2 host systems.
FAT, UNIX, NTFS = 0, 3, 11


def with_comment(archive, comment):
    """The archive with its end record's comment replaced (APPNOTE 4.3.16)."""
    end = archive.rfind(b"PK\x05\x06")
    record = bytearray(archive[end:end + 22])
    struct.pack_into("<H", record, 20, len(comment))
    return archive[:end] + bytes(record) + comment


def extra_ids(extra):
    out = []
    while len(extra) >= 4:
        kind, size = struct.unpack_from("<HH", extra)
        out.append(kind)
        extra = extra[4 + size:]
    return out


def how_written(path):
    """How a self-extracting file marks its names beyond ASCII: FLAG,
    RAW_UNIX, or a description of anything else."""
    ways = set()
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            utf8 = info.flag_bits & 0x800
            if max(info.filename.encode("utf-8" if utf8 else "cp437"), default=0) < 0x80:
                continue
            if utf8:
                ways.add(FLAG)
            elif 0x7075 in extra_ids(info.extra):
                ways.add("0x7075")
            elif info.create_system == UNIX:
                ways.add(RAW_UNIX)
            else:
                ways.add("no flag, host %d" % info.create_system)
    return ways


def unicode_path_field(raw_name, utf8_name, crc=None):
    """Info-ZIP's Unicode Path extra field, version 1: the CRC-32 of the
    header's raw name, then the UTF-8 name."""
    body = struct.pack("<BI", 1, zlib.crc32(raw_name) if crc is None else crc) + utf8_name.encode()
    return struct.pack("<HH", 0x7075, len(body)) + body


def raw_archive(members):
    """A stored archive from (raw name, host, version made by, data, extra)
    members, the extra field in the local header and the central record
    alike (APPNOTE 4.3.7, 4.3.12)."""
    out, central = bytearray(), bytearray()
    for name, host, version, data, extra in members:
        crc = zlib.crc32(data)
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0x5000, 0x5721, crc, len(data), len(data),
                           len(name), len(extra)) + name + extra + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, host << 8 | version, 20, 0, 0, 0x5000, 0x5721, crc,
                               len(data), len(data), len(name), len(extra), 0, 0, 0, 0x20, offset) + name + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central), len(out), 0)
    return bytes(out + central + end)


class NamesTest(InstallerCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.src = os.path.join(cls.work, "names-tree")
        for name, data in NAMES.items():
            path = os.path.join(cls.src, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def made_by(self, tool_args):
        """An archive of the names tree made by a tool (from a UTF-8 locale)."""
        path = os.path.join(self.case, "made-%d.zip" % len(os.listdir(self.case)))
        top = sorted(os.listdir(self.src))
        subprocess.run(tool_args + [path] + top, cwd=self.src, env=UTF8_LOCALE, check=True,
                       stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            return f.read()

    def zipfile_archive(self):
        path = os.path.join(self.case, "zipfile.zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in NAMES.items():
                z.writestr(name, data)
        with open(path, "rb") as f:
            return f.read()

    def mksfx_installer(self, layout):
        """An installer made by mksfx build from the names tree."""
        script = os.path.join(self.case, "script.txt")
        with open(script, "wb") as f:
            f.write(SCRIPT)
        exe = os.path.join(self.case, "mksfx-%s.exe" % layout)
        r = subprocess.run([MKSFX, "build", "-o", exe, "--module", MODULE, "--script", script, "--offsets", layout,
                            self.src + "/"], capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        return exe

    def run_in(self, exe, dest, existing):
        os.makedirs(dest)
        for name, data in existing.items():
            with open(os.path.join(dest, name), "wb") as f:
                f.write(data)
        code, out, err = self.env.run([exe], cwd=dest, timeout=120)
        return code, files_below(dest)

    def test_names_table(self):
        seven = make_archives.tool("7z", "7zz", "7za")
        old = {EXISTING: b"old contents\r\n"}
        # Label, the archive (None: made by mksfx), how its creator writes
        # the names (None: built here), the files in the destination before,
        # the files after.
        rows = [
            ("zipfile", self.zipfile_archive(), {FLAG}, old, NAMES_AFTER),
            ("infozip", self.made_by([shutil.which("zip"), "-q", "-r"]), {RAW_UNIX}, old, NAMES_AFTER),
            ("7z", self.made_by([seven, "a", "-tzip", "-bd"]), {FLAG}, old, NAMES_AFTER),
            ("bsdtar", self.made_by([shutil.which("bsdtar"), "--format", "zip", "-cf"]), {FLAG}, old, NAMES_AFTER),
            ("mksfx", None, {FLAG}, old, NAMES_AFTER),
            # The field is taken when its CRC-32 is the raw name's; a field
            # whose CRC does not match belongs to another name (a tool
            # renamed the member and left the field): the raw name is used,
            # by the legacy rule (FAT host: OEM text, 0x82 is é).
            ("unicode path field", raw_archive([
                (b"nihongo.txt", FAT, 20, b"field\r\n", unicode_path_field(b"nihongo.txt", "\u65e5\u672c.txt")),
                (b"caf\x82.txt", FAT, 20, b"stale\r\n",
                 unicode_path_field(b"caf\x82.txt", "stale \u03a9.txt", zlib.crc32(b"cafe.txt"))),
            ]), None, {},
             {"\u65e5\u672c.txt": b"field\r\n", "caf\u00e9.txt": b"stale\r\n"}),
            # Each member by its own central record's host and version: FAT
            # and NTFS from version 5.0 are OEM text (code page 437: 0x81 ü,
            # 0x82 é), other NTFS versions ANSI text (1252: 0xFC ü), a Unix
            # name that is valid UTF-8 is UTF-8, one that is not is ANSI
            # (0xE9 é). The last central record is a Unix one, so that a
            # rule that looked at the last record read would misname the
            # others.
            ("hosts", raw_archive([
                (b"ntfs50-\x81ber.txt", NTFS, 50, b"1\r\n", b""),
                (b"ntfs20-\xfcber.txt", NTFS, 20, b"2\r\n", b""),
                (b"fat-caf\x82.txt", FAT, 20, b"3\r\n", b""),
                (b"unix-\xe9t\xe9.txt", UNIX, 30, b"4\r\n", b""),
                ("unix-\u0395\u03bb\u03bb\u03ac\u03b4\u03b1.txt".encode(), UNIX, 30, b"5\r\n", b""),
            ]), None, {}, {"ntfs50-\u00fcber.txt": b"1\r\n", "ntfs20-\u00fcber.txt": b"2\r\n",
                                  "fat-caf\u00e9.txt": b"3\r\n", "unix-\u00e9t\u00e9.txt": b"4\r\n",
                                  "unix-\u0395\u03bb\u03bb\u03ac\u03b4\u03b1.txt": b"5\r\n"}),
        ]
        for label, archive, written, before, after in rows:
            for layout in ("archive", "file"):
                with self.subTest(archive=label, offsets_from=layout):
                    if archive is None:
                        exe = self.mksfx_installer(layout)
                    else:
                        exe = self.sfx(archive=with_comment(archive, SCRIPT), from_file_start=layout == "file",
                                       name="%s-%s.exe" % (label.replace(" ", "-"), layout))
                    if written is not None:
                        self.assertEqual(how_written(exe), written)
                    code, found = self.run_in(exe, os.path.join(self.case, label, layout), before)
                    self.assertEqual(code, 0)
                    self.assertEqual(found, after)


if __name__ == "__main__":
    unittest.main()
