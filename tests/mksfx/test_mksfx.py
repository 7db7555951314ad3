"""dist/mksfx on the host: build, messages, list and test, the refused
inputs (exit code 1, every case listed, no output file left behind), the
script checker and the command-line conventions.

The module is dist/zipsfx32.exe (build takes only a module of this project);
the installers run under wine64 in tests/e2e/test_mksfx.py. Run after
./run build:
python3 -m unittest discover -s tests/mksfx
"""
import calendar
import json
import os
import random
import re
import signal
import stat
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile
import zlib

from tests.tools import make_archives, signing

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

MKSFX = os.environ.get("PELLIX_MKSFX", os.path.join(ROOT, "dist", "mksfx"))
MODULE = os.path.join(ROOT, "dist", "zipsfx32.exe")
STAMP = calendar.timegm((2020, 2, 29, 23, 59, 58))  # mksfx writes times in UTC


def noise(count, seed):
    """Bytes that do not deflate, the same on every run."""
    return random.Random(seed).randbytes(count)


def run(*args, env=None, merged=False):
    """mksfx with the arguments; merged: stderr into stdout, in order."""
    return subprocess.run([MKSFX] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if merged else subprocess.PIPE, timeout=120,
                          env=dict(os.environ, **(env or {})))


def raw_member(path, info):
    """The member's data as stored in the archive (after its local header)."""
    with open(path, "rb") as f:
        f.seek(info.header_offset + 26)
        name_length, extra_length = struct.unpack("<HH", f.read(4))
        f.seek(name_length + extra_length, 1)
        return f.read(info.compress_size)


def headers(path):
    """Every member's name as the central record and the local header hold
    it: (host, central flags, central name, local flags, local name), raw
    bytes."""
    out = []
    with zipfile.ZipFile(path) as z, open(path, "rb") as f:
        for info in z.infolist():
            f.seek(info.header_offset + 6)
            local_flags, = struct.unpack("<H", f.read(2))
            f.seek(info.header_offset + 26)
            name_length, = struct.unpack("<H", f.read(2))
            f.seek(2, 1)
            raw = info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
            out.append((info.create_system, info.flag_bits, raw, local_flags, f.read(name_length)))
    return out


def unix_times(path):
    """Every member's extended timestamp (APPNOTE 4.6.1, id 0x5455: flags,
    then the modification time in seconds since 1970, UTC) as the central
    record and the local header hold it: {name: (central, local)}, None
    where a header has none."""
    def field(extra):
        while len(extra) >= 4:
            kind, size = struct.unpack_from("<HH", extra)
            if kind == 0x5455:
                flags, when = struct.unpack_from("<BI", extra, 4)
                return when if size == 5 and flags == 1 else "bad"
            extra = extra[4 + size:]
        return None
    out = {}
    with zipfile.ZipFile(path) as z, open(path, "rb") as f:
        for info in z.infolist():
            f.seek(info.header_offset + 26)
            name_length, extra_length = struct.unpack("<HH", f.read(4))
            f.seek(name_length, 1)
            out[info.filename] = (field(info.extra), field(f.read(extra_length)))
    return out


def grown_module(module, size):
    """The module with its last section's file data grown to make the file
    size bytes long (PE/COFF section table: SizeOfRawData at 16,
    PointerToRawData at 20 of each 40-byte entry)."""
    pe, = struct.unpack_from("<I", module, 60)
    sections, optional = struct.unpack_from("<HxxxxxxxxxxxxH", module, pe + 6)
    table = pe + 24 + optional
    last = max(range(sections), key=lambda i: struct.unpack_from("<I", module, table + 40 * i + 20)[0])
    raw_size, raw_at = struct.unpack_from("<II", module, table + 40 * last + 16)
    grown = bytearray(module + bytes(size - len(module)))
    struct.pack_into("<I", grown, table + 40 * last + 16, size - raw_at)
    return bytes(grown)


class MksfxTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mksfx-")
        with open(MODULE, "rb") as f:
            self.module_data = f.read()
        self.module = self.write("module.exe", self.module_data)
        self.tree = os.path.join(self.dir, "tree")
        self.files = {"a.txt": b"alpha\n" * 1000, "sub/b.bin": noise(5000, 1), "sub/deeper/c.txt": b"c",
                      "zero.txt": b"", "caf\u00e9.txt": b"e"}
        for name, data in self.files.items():
            self.write(os.path.join("tree", name), data)
        os.makedirs(os.path.join(self.tree, "empty"))
        for base, dirs, names in os.walk(self.tree):
            for n in dirs + names:
                os.utime(os.path.join(base, n), (STAMP, STAMP))
        os.chmod(os.path.join(self.tree, "a.txt"), 0o444)

    def tearDown(self):
        subprocess.run(["chmod", "-R", "u+rwX", self.dir])
        subprocess.run(["rm", "-rf", self.dir])

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return path

    def build(self, *args, out="setup.exe"):
        path = os.path.join(self.dir, out)
        r = run("build", "-o", path, "--module", self.module, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return path

    def test_build_tree_as_zipfile_and_mksfx_test_see_it(self):
        exe = self.build(self.tree + "/")
        with open(exe, "rb") as f:
            self.assertEqual(f.read(len(self.module_data)), self.module_data)
        self.assertTrue(os.stat(exe).st_mode & stat.S_IXUSR)
        with zipfile.ZipFile(exe) as z:
            self.assertIsNone(z.testzip())
            decoded = {i.filename: i for i in z.infolist()}
            self.assertEqual(set(decoded), set(self.files) | {"sub/", "sub/deeper/", "empty/"})
            for name, data in self.files.items():
                self.assertEqual(z.read(decoded[name]), data, name)
                self.assertEqual(decoded[name].date_time, (2020, 2, 29, 23, 59, 58))
            self.assertEqual(decoded["a.txt"].external_attr & 0xFF, 0x21)  # read-only, archive
            self.assertEqual(decoded["zero.txt"].external_attr & 0xFF, 0x20)
            self.assertEqual(decoded["empty/"].external_attr & 0xFF, 0x10)
            self.assertEqual(decoded["a.txt"].compress_type, zipfile.ZIP_DEFLATED)
            self.assertEqual(decoded["sub/b.bin"].compress_type, zipfile.ZIP_STORED)  # random: stored
        r = run("test", exe)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn(b"8 members checked, 0 with errors", r.stdout)
        self.assertIn("ok      caf\u00e9.txt".encode(), r.stdout)

    def test_names_in_utf8_by_default_and_in_the_code_page_when_asked(self):
        # A name beyond ASCII is UTF-8 with bit 11 (APPNOTE 4.4.4) in both
        # headers, from a FAT host as an ASCII name is; with --codepage it is
        # that code page's text without the flag, from a VFAT host (the
        # module takes its bytes as ANSI text). ASCII names are the same in
        # every mode: no flag, FAT host.
        self.write("names/a.txt", b"a")
        self.write("names/caf\u00e9.txt", b"b")
        self.write("names/\u65e5\u672c/\u30bd.txt", b"c")  # ソ is 0x83 0x5C in code page 932
        self.write("names/\U0001F600.txt", b"d")
        self.write("names/cafe\u0301.txt", b"e")
        self.write("names/a\uff0fb.txt", b"f")  # a fullwidth solidus in a name makes no separator
        # A name of 198 characters, the longest that installs below a
        # destination of 60 (here 582 bytes).
        long_name = "/".join(["\u9577" * 64] * 3) + ".txt"
        self.write("names/" + long_name, b"g")
        ascii_name = (0, 0, b"a.txt", 0, b"a.txt")
        utf8 = ["caf\u00e9.txt", "\u65e5\u672c/", "\u65e5\u672c/\u30bd.txt", "\U0001F600.txt", "cafe\u0301.txt",
                "a\uff0fb.txt", long_name] + [long_name[:65 * n] for n in (1, 2)]
        cases = [
            ([], [ascii_name] + [(0, 0x800, n.encode(), 0x800, n.encode()) for n in utf8]),
            (["--codepage", "1252"], [ascii_name, (14, 0, b"caf\xe9.txt", 0, b"caf\xe9.txt")]),
            (["--codepage", "932"], [ascii_name, (14, 0, b"\x93\xfa\x96{/", 0, b"\x93\xfa\x96{/"),
                                     (14, 0, b"\x93\xfa\x96{/\x83\\.txt", 0, b"\x93\xfa\x96{/\x83\\.txt")]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                if args:  # the names the code page cannot spell left out
                    paths = [os.path.join(self.dir, "names", n) for n in ("a.txt", "caf\u00e9.txt", "\u65e5\u672c")]
                    paths = paths[:2] if args[1] == "1252" else paths[::2]
                else:
                    paths = [os.path.join(self.dir, "names") + "/"]
                exe = self.build(*args, *paths, out="names%s.exe" % "".join(args))
                self.assertEqual(sorted(headers(exe)), sorted(expected))

    def test_levels_pick_their_library_and_workers_change_no_byte(self):
        # A large member first, then many small ones: the workers finish out
        # of member order.
        numbers = "".join("%d %x\n" % (i, i * i) for i in range(100000)).encode()
        self.write("many/0-numbers.txt", numbers)
        for n in range(1, 40):
            self.write("many/%02d.txt" % n, ("line %d\n" % n * n * 50).encode())
        self.write("many/zz.bin", noise(70000, 2))
        folder = os.path.join(self.dir, "many") + "/"
        # Levels 5 and 6 deflate with zlib (the bytes Python's zlib gives),
        # the others with libdeflate.
        for level, by_zlib in (("0", False), ("1", False), ("5", True), ("6", True), ("9", False)):
            with self.subTest(level=level):
                outputs = []
                for threads in ("1", "2", "5"):
                    path = os.path.join(self.dir, "l%s-t%s.exe" % (level, threads))
                    r = run("build", "-o", path, "--module", self.module, "--level", level, folder,
                            env={"MKSFX_THREADS": threads})
                    self.assertEqual(r.returncode, 0, r.stderr)
                    with open(path, "rb") as f:
                        outputs.append(f.read())
                self.assertEqual(outputs[1], outputs[0], "2 workers")
                self.assertEqual(outputs[2], outputs[0], "5 workers")
                with zipfile.ZipFile(path) as z:
                    self.assertIsNone(z.testzip())
                    info = z.getinfo("0-numbers.txt")
                    self.assertEqual(info.compress_type, zipfile.ZIP_STORED if level == "0" else zipfile.ZIP_DEFLATED)
                if level != "0":
                    packer = zlib.compressobj(int(level), zlib.DEFLATED, -15)
                    same = raw_member(path, info) == packer.compress(numbers) + packer.flush()
                    self.assertEqual(same, by_zlib)

    def test_same_bytes_whatever_zone_locale_umask_order_and_workers(self):
        # One tree made twice: its files created in opposite orders under
        # different umasks, then built under other time zones, locales and
        # numbers of workers. Every member carries its time in UTC, once as
        # an MS-DOS time, once in the extended timestamp, which bsdtar
        # reads in any zone; 1975 lies before the MS-DOS times begin.
        names = ["a.txt", "b/z.txt", "b/c/d.bin", ".hidden", "caf\u00e9.txt", "old.txt", "empty/"]
        data = {"a.txt": b"a", "b/z.txt": b"z" * 3000, "b/c/d.bin": noise(9000, 5), ".hidden": b"h",
                "caf\u00e9.txt": b"e", "old.txt": b"o"}
        times = {n: STAMP + 7 * i for i, n in enumerate(names + ["b/", "b/c/"])}
        times["old.txt"] = calendar.timegm((1975, 1, 2, 3, 4, 5))

        def make(top, order, umask):
            before = os.umask(umask)
            try:
                for n in order:
                    path = os.path.join(top, n)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    if not n.endswith("/"):
                        with open(path, "wb") as f:
                            f.write(data[n])
            finally:
                os.umask(before)
            for n, t in times.items():
                os.utime(os.path.join(top, n), (t, t))
            return top + "/"

        first = make(os.path.join(self.dir, "r1"), names, 0o022)
        second = make(os.path.join(self.dir, "r2"), names[::-1], 0o077)
        builds = [(first, "UTC", "C", "1"), (second, "America/New_York", "ja_JP.UTF-8", "3"),
                  (second, "Asia/Kolkata", "C.UTF-8", "2")]
        outputs = []
        for n, (tree, zone, locale, threads) in enumerate(builds):
            out = os.path.join(self.dir, "r%d.exe" % n)
            r = run("build", "-o", out, "--module", self.module, tree,
                    env={"TZ": zone, "LC_ALL": locale, "MKSFX_THREADS": threads})
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out, "rb") as f:
                outputs.append(f.read())
        for n in (1, 2):
            self.assertEqual(outputs[n], outputs[0], builds[n][1:])
        stamps = unix_times(out)
        with zipfile.ZipFile(out) as z:
            for info in z.infolist():
                t = times[info.filename]
                self.assertEqual(stamps[info.filename], (t, t), info.filename)
                dos = time.gmtime(max(t, calendar.timegm((1980, 1, 1, 0, 0, 0))))[:6]
                self.assertEqual(info.date_time, dos[:5] + (dos[5] // 2 * 2,), info.filename)
        unpacked = os.path.join(self.dir, "unpacked")
        os.makedirs(unpacked)
        subprocess.run(["bsdtar", "xf", out], cwd=unpacked, check=True, env=dict(os.environ, TZ="America/New_York"))
        for n in data:
            self.assertEqual(int(os.stat(os.path.join(unpacked, n)).st_mtime), times[n], n)

    def test_source_date_epoch_clamps_and_mtime_sets_the_times(self):
        # Trees checked out at different times give the same bytes under
        # SOURCE_DATE_EPOCH: no member later than it, an older one kept.
        epoch = calendar.timegm((2023, 11, 14, 22, 13, 20))
        older = epoch - 86400 * 365
        outputs = []
        for n, (checkout, zone) in enumerate(((epoch + 1000, "UTC"), (epoch + 999999, "Asia/Tokyo"))):
            tree = os.path.join(self.dir, "checkout%d" % n)
            for name in ("new.txt", "sub/older.txt"):
                self.write(os.path.join("checkout%d" % n, name), name.encode())
            for name, t in (("new.txt", checkout), ("sub/older.txt", older), ("sub", checkout)):
                os.utime(os.path.join(tree, name), (t, t))
            out = os.path.join(self.dir, "epoch%d.exe" % n)
            r = run("build", "-o", out, "--module", self.module, tree + "/",
                    env={"SOURCE_DATE_EPOCH": str(epoch), "TZ": zone})
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out, "rb") as f:
                outputs.append(f.read())
        self.assertEqual(outputs[1], outputs[0])
        self.assertEqual(unix_times(out), {"new.txt": (epoch, epoch), "sub/": (epoch, epoch),
                                           "sub/older.txt": (older, older)})
        # --mtime sets every time; SOURCE_DATE_EPOCH still clamps it.
        tree = os.path.join(self.dir, "checkout0") + "/"
        cases = [("2024-05-01T12:00:00", None, 1714564800), ("@1714564800", None, 1714564800),
                 ("2024-05-01", None, 1714521600), ("1714564800", str(epoch), epoch)]
        for value, source_date, expected in cases:
            with self.subTest(mtime=value, epoch=source_date):
                out = os.path.join(self.dir, "mtime.exe")
                r = run("build", "-o", out, "--module", self.module, "--mtime", value, tree,
                        env={"SOURCE_DATE_EPOCH": source_date or ""})
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(set(unix_times(out).values()), {(expected, expected)})
        # A malformed epoch stops the build; so does a date --mtime cannot read.
        for args, env, code, message in ((["--mtime", "2024-02-30"], {}, 2, "--mtime takes seconds since 1970"),
                                         ([], {"SOURCE_DATE_EPOCH": "yesterday"}, 1,
                                          "SOURCE_DATE_EPOCH=yesterday: not a number of seconds since 1970")):
            with self.subTest(args=args, env=env):
                out = os.path.join(self.dir, "bad-time.exe")
                r = run("build", "-o", out, "--module", self.module, *args, tree, env=env)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(message, r.stderr.decode())
                self.assertFalse(os.path.exists(out))

    def test_paths_from_lists_and_excludes(self):
        # @FILE and --files-from FILE ("-": standard input) add PATHs, one a
        # line (CR LF and empty lines allowed): @FILE in its place among the
        # operands, --files-from after them.
        listed = self.write("list.txt", "%s/a.txt\r\n\n%s/sub\n" % (self.tree, self.tree))
        out = os.path.join(self.dir, "lists.exe")
        r = subprocess.run([MKSFX, "build", "-o", out, "--module", self.module, "@" + listed, "--files-from", "-",
                            os.path.join(self.tree, "zero.txt")], input=("%s/empty\n" % self.tree).encode(),
                           capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        with zipfile.ZipFile(out) as z:
            self.assertEqual(z.namelist(), ["a.txt", "sub/", "sub/b.bin", "sub/deeper/", "sub/deeper/c.txt",
                                            "zero.txt", "empty/"])
        r = run("build", "-o", out, "--module", self.module, "@" + os.path.join(self.dir, "missing.txt"))
        self.assertEqual((r.returncode, r.stderr.decode().split(":")[:2]), (1, ["mksfx", " @" + self.dir + "/missing.txt"]))
        # --exclude: a pattern without / matches a name's last part, one with
        # / the whole name, one ending in / folders only; a folder left out
        # takes everything below it, so a name refused there is no matter.
        self.write("tree/sub/deeper/lone.", b"x")
        everything = {"a.txt", "sub/", "sub/b.bin", "sub/deeper/", "sub/deeper/c.txt", "zero.txt", "caf\u00e9.txt",
                      "empty/"}
        cases = [
            (["*.txt", "lone."], everything - {"a.txt", "sub/deeper/c.txt", "zero.txt", "caf\u00e9.txt"}),
            (["deeper"], everything - {"sub/deeper/", "sub/deeper/c.txt"}),
            (["sub/deeper/*"], everything - {"sub/deeper/c.txt"}),
            (["sub/"], everything - {"sub/", "sub/b.bin", "sub/deeper/", "sub/deeper/c.txt"}),
            (["zero.txt/", "lone.", "e?pty/"], everything - {"empty/"}),
        ]
        for patterns, expected in cases:
            with self.subTest(patterns=patterns):
                args = [a for p in patterns for a in ("--exclude", p)]
                exe = self.build(*args, self.tree + "/", out="excluded.exe")
                with zipfile.ZipFile(exe) as z:
                    self.assertEqual(set(z.namelist()), expected)
        r = run("build", "-o", out, "--module", self.module, self.tree + "/")
        self.assertEqual(r.returncode, 1)
        self.assertIn("lone.: the name ends in a dot", r.stderr.decode())
        # The output in a packed folder, left out by a pattern, is no member.
        self.build("--exclude", "*.exe", "--exclude", "lone.", self.tree + "/", out="tree/setup.exe")

    def test_list_json_agrees_with_zipfile(self):
        script = self.write("s.txt", "Title=Hallo \u00fc\r\nOverwrite=1\r\n")
        messages = self.write("m.txt", '***messages** de\n664abaa4="Fehler"\n')
        exe = self.build("--script", script, "--messages", messages, self.tree + "/")
        r = run("list", "--json", exe)
        self.assertEqual(r.returncode, 0, r.stderr)
        listed = json.loads(r.stdout)
        size = os.path.getsize(exe)
        with open(exe, "rb") as f:
            data = f.read()
        block_end = data.index(b"\0PK\3\4") + 1
        self.assertEqual(listed["size"], size)
        self.assertEqual(listed["parts"], {
            "module": {"offset": 0, "size": len(self.module_data)},
            "messages": {"offset": len(self.module_data), "size": block_end - len(self.module_data)},
            "archive": {"offset": block_end, "size": size - block_end}, "signature": None})
        self.assertEqual((listed["offsets"], listed["zip64"]), ("file", False))
        self.assertEqual(listed["script"], "Title=Hallo \u00fc\r\nOverwrite=1\r\n")
        stamps = unix_times(exe)
        with zipfile.ZipFile(exe) as z:
            expected = [{"name": i.filename, "folder": i.is_dir(), "size": i.file_size, "packed_size": i.compress_size,
                         "method": i.compress_type, "crc32": i.CRC, "time": "%04d-%02d-%02dT%02d:%02d:%02d" % i.date_time,
                         "utc_time": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(stamps[i.filename][0])),
                         "attributes": i.external_attr & 0xFF, "encrypted": bool(i.flag_bits & 1),
                         "encryption": None}
                        for i in z.infolist()]
        self.assertEqual(listed["members"], expected)
        # Encrypted members say so; a file without an archive has no members
        # and fails, its document still whole.
        pw = self.write("pw.txt", "secret\n")
        encrypted = json.loads(run("list", "--json", self.build("--password-file", pw, self.tree + "/",
                                                                out="e.exe")).stdout)
        self.assertEqual({m["name"]: (m["encrypted"], m["encryption"]) for m in encrypted["members"]},
                         {m["name"]: (False, None) if m["folder"] else (True, "aes-256") for m in expected})
        r = run("list", "--json", self.module)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(json.loads(r.stdout)["members"], [])

    def test_strict_fails_on_any_warning_and_many_are_summarised(self):
        silent = self.write("silent.txt", "Silent=1\n")
        installer = self.build(self.tree + "/", out="first.exe")
        program_files = self.write("pf.txt", "Path=My Tool\nOverwrite=1\n")
        cases = [  # (arguments, warning)
            (["--script", silent, self.tree + "/"], "the script is silent but gives no Overwrite"),
            (["--zip", installer], "a self-extracting file: its archive alone is taken"),
            (["--script", program_files, self.tree + "/"], "is a relative name: the installer puts it under Program"),
        ]
        out = os.path.join(self.dir, "strict.exe")
        for args, warning in cases:
            with self.subTest(warning=warning):
                r = run("build", "-o", out, "--module", self.module, *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(warning, r.stderr.decode())
                os.remove(out)
                r = run("build", "-o", out, "--module", self.module, "--strict", *args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(warning, r.stderr.decode())
                self.assertIn("build refused (--strict): 1 warning, no installer written", r.stderr.decode())
                self.assertFalse(os.path.exists(out))
                self.assertEqual([n for n in os.listdir(self.dir) if "mksfx-" in n], [])
        self.assertEqual(run("build", "-o", out, "--module", self.module, "--strict", self.tree).returncode, 0)
        # 30 names that differ only in case: the first 20 warnings, then
        # their number; --all-warnings prints each one.
        archive = os.path.join(self.dir, "case.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for n in range(30):
                z.writestr("name%02d" % n, b"x")
                z.writestr("NAME%02d" % n, b"y")
        r = run("build", "-o", out, "--module", self.module, "--zip", archive)
        err = r.stderr.decode().splitlines()
        self.assertEqual(len(err), 21, err)
        self.assertEqual(err[-1], "mksfx: warning: 10 more warnings not shown, 30 in all (--all-warnings shows every one)")
        r = run("build", "-o", out, "--module", self.module, "--zip", archive, "--all-warnings", "--strict")
        err = r.stderr.decode().splitlines()
        self.assertEqual((r.returncode, len(err)), (1, 31))
        self.assertIn("NAME29 would be one file on Windows", err[29])
        self.assertEqual(err[30], "mksfx: build refused (--strict): 30 warnings, no installer written")

    def test_folder_path_goes_in_under_its_name_and_store_stores(self):
        exe = self.build("--store", self.tree, os.path.join(self.tree, "a.txt"), out="x.exe")
        self.assertEqual(run("build", "-o", exe, "--module", self.module, self.tree, self.tree + "/a.txt",
                             os.path.join(self.dir, "tree/")).returncode, 1)  # a.txt twice
        with zipfile.ZipFile(exe) as z:
            self.assertIn("tree/sub/deeper/c.txt", z.namelist())
            self.assertIn("a.txt", z.namelist())
            self.assertEqual({i.compress_type for i in z.infolist()}, {zipfile.ZIP_STORED})

    def test_damaged_member_fails_the_test_with_its_name(self):
        exe = self.build(self.tree + "/")
        with zipfile.ZipFile(exe) as z:
            info = z.getinfo("a.txt")
        with open(exe, "r+b") as f:
            f.seek(info.header_offset + 30 + len("a.txt") + 20)
            byte = f.read(1)
            f.seek(-1, 1)
            f.write(bytes([byte[0] ^ 0x55]))
        r = run("test", exe)
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr.decode(), r"error: .*a\.txt")
        self.assertIn(b"with errors", r.stdout)

    def test_errors_outside_a_member_are_charged_to_none(self):
        # 70 members: the engine reads central records in batches of 64, the
        # 66th record (in the second batch) or the 10th member's local
        # header damaged. The member before the error still checks.
        for n in range(1, 71):
            self.write("seventy/f%02d.txt" % n, "file %d\n" % n)
        exe = self.build(os.path.join(self.dir, "seventy") + "/")
        with open(exe, "rb") as f:
            data = f.read()
        with zipfile.ZipFile(exe) as z:
            tenth = z.getinfo("f10.txt").header_offset
        central66 = [m.start() for m in re.finditer(b"PK\x01\x02", data)][65]
        for at, before, members in ((central66, "f64.txt", 65), (tenth, "f09.txt", 69)):
            with self.subTest(before=before):
                damaged = self.write("damaged.exe", data[:at + 3] + b"\x99" + data[at + 4:])
                r = run("test", damaged, merged=True)
                self.assertEqual(r.returncode, 1)
                # Members checked by one process or shared out among three:
                # the same lines in the same order, the same totals.
                for threads in ("1", "3"):
                    again = run("test", damaged, env={"MKSFX_THREADS": threads}, merged=True)
                    self.assertEqual((again.returncode, again.stdout), (r.returncode, r.stdout), threads)
                out = r.stdout.decode()
                self.assertRegex(out, r"ok +%s\n  error: " % re.escape(before))
                self.assertIn("%d members checked, 0 with errors; 1 error outside the members" % members, out)

    def test_password_encrypts_and_test_needs_it(self):
        # The traditional encryption, asked for: Python's zipfile reads it.
        # Its encryption headers are random: the file is made again until
        # neither the empty password (no password file) nor the wrong one
        # passes any member's check byte, so that each member reports the
        # wrong password instead of a CRC error. AES, the default, has a
        # 2-byte verifier, which a wrong password passes once in 65,536.
        pw = self.write("pw.txt", "geheim \u00e4\n")
        wrong = self.write("wrong.txt", "other\n")
        for encryption in ("zipcrypto", "aes256"):
            with self.subTest(encryption=encryption):
                exe = os.path.join(self.dir, "setup-%s.exe" % encryption)
                build = lambda: self.build("--password-file", pw, "--encryption", encryption, self.tree + "/",
                                           out=os.path.basename(exe))
                if encryption == "zipcrypto":
                    make_archives.encrypted(exe, build, "geheim \u00e4".encode("cp1252"), [b"", b"other"])
                    with zipfile.ZipFile(exe) as z:
                        z.setpassword("geheim \u00e4".encode("cp1252"))
                        self.assertIsNone(z.testzip())
                else:
                    build()
                with zipfile.ZipFile(exe) as z:
                    self.assertTrue(all(i.flag_bits & 1 for i in z.infolist() if not i.is_dir()))
                    self.assertEqual({i.compress_type for i in z.infolist() if not i.is_dir()},
                                     {99} if encryption == "aes256" else {0, 8})
                self.assertEqual(run("test", "--password-file", pw, exe).returncode, 0)
                r = run("test", exe)
                self.assertEqual(r.returncode, 1)
                self.assertIn(b"--password-file", r.stderr)
                self.assertIn("Wrong password for caf\u00e9.txt".encode(), r.stderr)  # the engine's line, in UTF-8
                self.assertEqual(run("test", "--password-file", wrong, exe).returncode, 1)

    def test_methods_and_encryption_open_in_other_tools(self):
        # LZMA and AES members as 7-Zip and bsdtar read them (libarchive
        # reads no AES member whose data is LZMA), and as mksfx test checks
        # them; a changed byte in AES data fails its authentication code.
        pw = self.write("pw.txt", "geheim \u00e4\n")
        password = "geheim \u00e4"
        for args, bsdtar in ((["--method", "lzma"], True), (["--method", "lzma", "--level", "9"], True),
                             (["--password-file", pw], True), (["--password-file", pw, "--method", "lzma"], False),
                             (["--password-file", pw, "--store"], True)):
            with self.subTest(args=args):
                exe = self.build(*args, self.tree + "/", out="m.exe")
                r = subprocess.run(["7zz", "t", "-p" + password, exe], capture_output=True)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn(b"Everything is Ok", r.stdout)
                if bsdtar:
                    out = tempfile.mkdtemp(dir=self.dir)
                    subprocess.run(["bsdtar", "xf", exe, "--passphrase", password], cwd=out, check=True)
                    for name in ("a.txt", "sub/b.bin", "caf\u00e9.txt"):
                        with open(os.path.join(out, name), "rb") as f, open(os.path.join(self.tree, name), "rb") as g:
                            self.assertEqual(f.read(), g.read())
                self.assertEqual(run("test", "--password-file", pw, exe).returncode, 0)
                listed = json.loads(run("list", "--json", exe).stdout)["members"]
                files = [m for m in listed if not m["folder"] and m["size"] > 100]
                self.assertTrue(files)
                if "lzma" in args:
                    self.assertTrue(all(m["method"] in (0, 14) for m in files))
                    self.assertIn(14, [m["method"] for m in files])
                self.assertEqual({m["encryption"] for m in files}, {"aes-256" if "--password-file" in args else None})
        # A changed byte in an AES member's data: the member fails, nothing else.
        with zipfile.ZipFile(exe) as z:
            info = z.getinfo("sub/b.bin")
        with open(exe, "r+b") as f:
            f.seek(info.header_offset + 26)
            name_length, extra_length = struct.unpack("<HH", f.read(4))
            f.seek(info.header_offset + 30 + name_length + extra_length + 18 + 40)
            byte = f.read(1)
            f.seek(-1, 1)
            f.write(bytes([byte[0] ^ 1]))
        r = run("test", "--password-file", pw, exe)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"sub/b.bin", r.stderr)
        self.assertEqual(r.stderr.count(b"error:"), 2, r.stderr)  # the name, then why

    def test_large_files_go_in_by_pieces(self):
        # Above 4 MB a file is packed while it is read and never held whole:
        # text that packs, random bytes that do not (written again stored),
        # deflated, as LZMA and stored, with and without a password (AES
        # members are read by 7-Zip, the others by Python's zipfile).
        text = b"".join(b"%08d some text that deflates well\n" % i for i in range(200000))
        random_bytes = noise(5 << 20, 3)
        self.write("large/text.txt", text)
        self.write("large/noise.bin", random_bytes)
        folder = os.path.join(self.dir, "large") + "/"
        pw = self.write("pw.txt", "secret\n")
        for level, method, encryption in (("6", "deflate", None), ("1", "deflate", "zipcrypto"), ("0", "deflate", None),
                                          ("0", "deflate", "zipcrypto"), ("5", "lzma", None),
                                          ("5", "lzma", "aes256"), ("0", "deflate", "aes256")):
            with self.subTest(level=level, method=method, encryption=encryption):
                path = os.path.join(self.dir, "l%s%s%s.exe" % (level, method, encryption))
                args = ["build", "-o", path, "--module", self.module, "--level", level, "--method", method, folder]
                if encryption:
                    args += ["--password-file", pw, "--encryption", encryption]
                r = run(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                with zipfile.ZipFile(path) as z:
                    infos = {i.filename: i for i in z.infolist()}
                    if encryption != "aes256":
                        if encryption:
                            z.setpassword(b"secret")
                        self.assertEqual(z.read("text.txt"), text)
                        self.assertEqual(z.read("noise.bin"), random_bytes)
                packed = {"deflate": zipfile.ZIP_DEFLATED, "lzma": zipfile.ZIP_LZMA}[method]
                if encryption == "aes256":
                    out = tempfile.mkdtemp(dir=self.dir)
                    subprocess.run(["7zz", "x", "-psecret", "-o" + out, path], check=True, stdout=subprocess.DEVNULL)
                    for name, data in (("text.txt", text), ("noise.bin", random_bytes)):
                        with open(os.path.join(out, name), "rb") as f:
                            self.assertEqual(f.read(), data)
                    methods = {n: struct.unpack("<H", i.extra[i.extra.index(b"\x01\x99") + 9:][:2])[0]
                               for n, i in infos.items()}
                else:
                    methods = {n: i.compress_type for n, i in infos.items()}
                self.assertEqual(methods["text.txt"], zipfile.ZIP_STORED if level == "0" else packed)
                self.assertEqual(methods["noise.bin"], zipfile.ZIP_STORED)
                self.assertEqual(run("test", *(["--password-file", pw] if encryption else []), path).returncode, 0)

    def test_build_memory_stays_bounded(self):
        # 300 MB (sparse, so quick to make) that once went into memory whole.
        big = os.path.join(self.dir, "big", "zeros.bin")
        os.makedirs(os.path.dirname(big))
        with open(big, "wb") as f:
            f.truncate(300 << 20)
        for n in range(200):
            self.write("big/small%03d.txt" % n, ("%d\n" % n).encode() * 50000)
        path = os.path.join(self.dir, "big.exe")
        probe = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL);"
                 "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
        # Deflate stays within 64 MB; LZMA's encoders take more (about
        # eleven times their dictionary: at most 16 MiB for the file read by
        # pieces, at most 4 MiB for each worker's smaller files), within
        # 256 MB at the strongest preset.
        for args, limit in ((["--level", "1"], 64 << 10), (["--method", "lzma", "--level", "9"], 256 << 10)):
            with self.subTest(args=args):
                r = subprocess.run(["python3", "-c", probe, MKSFX, "build", "-o", path, "--module", self.module] + args +
                                   [os.path.dirname(big) + "/"], capture_output=True, timeout=600)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertLess(int(r.stdout), limit)  # KiB
                self.assertEqual(run("test", path).returncode, 0)

    def test_existing_zip_in_both_offset_layouts_with_a_new_script(self):
        archive = os.path.join(self.dir, "in.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("x/y.txt", b"why\n" * 100)
            z.writestr("z.txt", b"zed")
            z.writestr("\u00fcber.txt", b"UTF-8 name, bit 11")
            z.writestr("X.txt", b"OEM name")
            z.comment = b"old comment"
        # The names are the archive's own, whatever their encoding: one
        # becomes OEM text without the flag (0x82 is \u00e9 in code page 437).
        with open(archive, "rb") as f:
            data = f.read()
        with open(archive, "wb") as f:
            f.write(data.replace(b"X.txt", b"\x82.txt"))
        # The same with ZIP64 fields, whose offsets move in the field.
        zip64 = os.path.join(self.dir, "in64.zip")
        with zipfile.ZipFile(zip64, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in (("x/y.txt", b"why\n" * 100), ("z.txt", b"zed"), ("\u00fcber.txt", b"bit 11")):
                with z.open(name, "w", force_zip64=True) as f:
                    f.write(data)
        script = self.write("script.txt", "Title=New\r\nSilent=1\r\n")
        for layout, source in (("file", archive), ("archive", archive), ("file", zip64), ("archive", zip64)):
            with self.subTest(layout=layout, source=source):
                exe = self.build("--zip", source, "--offsets", layout, "--script", script, out=layout + ".exe")
                self.assertEqual([h[1:] for h in headers(exe)], [h[1:] for h in headers(source)])
                with zipfile.ZipFile(exe) as z:
                    self.assertIsNone(z.testzip())
                    self.assertEqual(z.comment, b"Title=New\r\nSilent=1\r\n")
                    self.assertEqual(z.read("x/y.txt"), b"why\n" * 100)
                listed = run("list", exe).stdout.decode()
                self.assertIn("start of the " + layout, listed)
                self.assertIn("| Title=New", listed)
                self.assertEqual(run("test", exe).returncode, 0)
        exe = self.build("--zip", archive, out="kept.exe")
        with zipfile.ZipFile(exe) as z:
            self.assertEqual(z.comment, b"old comment")

    def test_more_than_65535_members_round_trip(self):
        # Empty members, a thousand to a folder. The count needs the ZIP64
        # end record; --zip takes the result back, moving the offsets in it.
        many = os.path.join(self.dir, "many")
        names = ["d%02d/f%05d" % (i // 1000, i) for i in range(70000)]
        for i in range(70):
            os.makedirs(os.path.join(many, "d%02d" % i))
        for name in names:
            open(os.path.join(many, name), "wb").close()
        first = self.build("--offsets", "archive", many + "/", out="many.exe")
        again = self.build("--zip", first, out="again.exe")
        for exe, layout in ((first, "archive"), (again, "file")):
            with self.subTest(layout=layout):
                with open(exe, "rb") as f:
                    data = f.read()
                self.assertEqual(data.count(b"PK\x06\x06"), 1)
                self.assertEqual(data.count(b"PK\x06\x07"), 1)
                with zipfile.ZipFile(exe) as z:
                    self.assertEqual(sorted(n for n in z.namelist() if not n.endswith("/")), names)
                r = run("test", exe)
                self.assertEqual(r.returncode, 0, r.stdout[-500:])
                summary = r.stdout[r.stdout.rindex(b"  ok      "):]  # after the last member
                self.assertIn(b"70070 members checked, 0 with errors", summary)
                self.assertIn(b"from the ZIP64 end record", summary)
                self.assertIn(("start of the " + layout).encode(), summary)
        # Classic records up to 65535 members.
        few = self.build(os.path.join(many, "d00"), out="few.exe")
        with open(few, "rb") as f:
            self.assertNotIn(b"PK\x06\x06", f.read())

    def test_member_over_4_gib_is_listed_and_tested(self):
        # Deflated zeros: the archive is 4 MB.
        archive = os.path.join(self.dir, "zeros.zip")
        size = (4 << 30) + 12345
        crc = make_archives.zeros_zip64(archive, size)
        exe = self.build("--zip", archive, out="big.exe")
        listed = run("list", exe).stdout.decode()
        self.assertRegex(listed, r"\s%d\s+\d+\s+deflated .* %08x - +zeros.bin" % (size, crc))
        r = run("test", exe)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn(b"1 members checked, 0 with errors", r.stdout)

    def test_backslash_names_are_taken_and_shown_with_slashes(self):
        # Names as Windows tools long wrote them (host 0, '\' between the
        # parts), and in code page 932 a name whose character U+30BD ends in
        # the byte of '\' (written under a stand-in name, then patched).
        archive = os.path.join(self.dir, "windows.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name, data in (("a\\b\\c", b"c"), ("d\\e\\", b""), ("f/g\\h", b"h"), ("XY.txt", b"so")):
                info = zipfile.ZipInfo(name, (2021, 6, 1, 12, 0, 0))
                info.create_system = 14 if name == "XY.txt" else 0  # ANSI, not OEM
                z.writestr(info, data)
        with open(archive, "rb") as f:
            data = f.read()
        with open(archive, "wb") as f:
            f.write(data.replace(b"XY.txt", b"\x83\\.txt"))
        exe = self.build("--zip", archive)
        listed = run("list", "--codepage", "932", exe)
        self.assertEqual(listed.returncode, 0, listed.stdout)
        shown = [line.split()[-1] for line in listed.stdout.decode().splitlines()[-6:-2]]
        self.assertEqual(shown, ["a/b/c", "d/e/", "f/g/h", "\u30bd.txt"])
        tested = run("test", "--codepage", "932", exe)
        self.assertEqual(tested.returncode, 0, tested.stdout)
        for name in ("a/b/c", "f/g/h", "\u30bd.txt"):
            self.assertIn("ok      %s\n" % name, tested.stdout.decode())

    def test_template_keys_and_a_clean_check(self):
        r = run("messages", "--template", "--lang", "Test")
        self.assertEqual(r.returncode, 0)
        text = r.stdout.decode()
        self.assertTrue(text.startswith("***messages** "))
        for entry in ('664abaa4="Error"', '3478d231="100*100"', '50a17ae8="LTR"', '077e53df="Install"',
                      '8e950692="The file "%s" header is corrupt"',
                      'f819b84b="Errors encountered while performing the operation\\nLook at the information '
                      'window for more details"'):
            self.assertIn("\n" + entry + "\n", text)
        for line in text.splitlines()[1:]:
            self.assertTrue(line == "" or line.startswith("; ") or re.match(r'^[0-9a-f]{8}=".*"$', line), line)
        path = self.write("t.txt", text)
        self.assertEqual(run("messages", "--check", path).returncode, 0)

    def test_check_reports_each_problem_with_its_line(self):
        cases = [
            ('12345678="x"', "matches no English text"),
            ('664abaa4="Fehler"\n664abaa4="Irrtum"', "already has an entry on line 2"),
            ('664abaa4="Fehler', "no closing quote"),
            ('664abaa4="' + "x" * 256 + '"', "the module keeps 255"),
            ('c2f7663d="Entpacke %d"', "% directives"),
            ('664ABAA4="Fehler"', "capital letters"),
            ('3478d231="groß"', "WIDTH*HEIGHT"),
            ('50a17ae8="rtl"', "LTR or RTL"),
            ('664abaa4 = "Fehler"', "not followed by"),
            ('664abaa4="\u65e5"', "line 2, column 11: U+65E5 (\"\u65e5\") has no place in code page 1252"),
        ]
        for n, (body, expected) in enumerate(cases):
            with self.subTest(body=body[:30]):
                path = self.write("c%d.txt" % n, "***messages**\n" + body + "\n")
                r = run("messages", "--check", path)
                self.assertEqual(r.returncode, 1)
                self.assertIn(expected, r.stdout.decode())
                self.assertRegex(r.stdout.decode(), r"line \d+(, column \d+)?: ")
        path = self.write("nomarker.txt", '664abaa4="Fehler"\n')
        self.assertEqual(run("messages", "--check", path).returncode, 1)

    def test_list_shows_script_messages_and_members(self):
        script = self.write("s.txt", "Title=Hallo \u00fc\r\n")
        messages = self.write("m.txt", '***messages** de\n664abaa4="Fehler"\n50a17ae8="RTL"\n')
        exe = self.build("--script", script, "--messages", messages, self.tree + "/")
        out = run("list", exe).stdout.decode()
        self.assertIn("| Title=Hallo \u00fc", out)
        self.assertIn('664abaa4 126 MsgError', out)
        self.assertIn('"Fehler"', out)
        self.assertIn("(right to left)", out)
        self.assertRegex(out, r"6000 +\d+  deflated  2020-02-29 23:59:58  R---A  [0-9a-f]{8} -  +a\.txt")
        with open(exe, "rb") as f:
            data = f.read()
        self.assertEqual(data.index(b"***messages**"), len(self.module_data))  # right after the module
        self.assertIn(b"\x00PK\x03\x04", data)  # the block ends with a zero byte before the archive

    def assertRefused(self, args, message, out="refused.exe", before=None):
        path = os.path.join(self.dir, out)
        r = run("build", "-o", path, *args)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn(message, r.stderr.decode())
        self.assertEqual(len(r.stderr.decode().strip().splitlines()), 1, r.stderr)
        if before is None:
            self.assertFalse(os.path.exists(path))
        else:
            with open(path, "rb") as f:
                self.assertEqual(f.read(), before)
        self.assertEqual([n for n in os.listdir(self.dir) if "mksfx-" in n], [])  # no temporary file

    def test_bad_inputs_are_refused_and_leave_nothing(self):
        big_script = self.write("big.txt", "x" * 65536)
        big_block = self.write("bigblock.txt", "***messages**\n" + ("; " + "y" * 98 + "\n") * 700)
        big_module = self.write("big.exe", grown_module(self.module_data, 523265))
        # 4 GiB that no stored archive holds: a sparse file, refused unread.
        huge = os.path.join(self.dir, "huge", "huge.bin")
        os.makedirs(os.path.dirname(huge))
        with open(huge, "wb") as f:
            f.truncate(4 << 30)
        script = self.write("ok.txt", "Silent=1\n")
        messages = self.write("m.txt", "***messages**\n")
        japanese = os.path.dirname(self.write("jp/\u65e5\u672c.txt", b"x"))
        yen = self.write("yen/\u00a5.txt", b"x")  # 0x5C, the backslash, in code page 932's conversions
        decomposed = self.write("nfd/cafe\u0301.txt", b"x")  # e and a combining accent that 1252 lacks
        colon = os.path.dirname(self.write("fw/a\uff1ab.txt", b"x"))  # fullwidth colon: a drive or a stream
        device = self.write("aux.txt", b"x")
        not_utf8 = os.path.join(self.dir, "latin1")
        os.makedirs(not_utf8)
        with open(os.path.join(not_utf8.encode(), b"caf\xe9.txt"), "wb") as f:
            f.write(b"x")
        self.write("long/" + "/".join(["\u9577" * 80] * 3), b"x")  # 242 characters
        too_long = os.path.join(self.dir, "long") + "/"
        m = ["--module", self.module]
        cases = [
            (m + [os.path.join(self.dir, "missing")], "missing: No such file or directory"),
            (["--module", os.path.join(self.dir, "nomodule.exe"), self.tree], "nomodule.exe: No such file"),
            (m + ["--script", big_script, self.tree], "a ZIP archive comment holds at most 65535"),
            (m + ["--messages", big_block, self.tree], "the module reads at most 65536"),
            (["--module", big_module, "--messages", messages, self.tree], "beyond offset 523264"),
            (m + ["--codepage", "1252", japanese], "jp/\u65e5\u672c.txt: \"\u65e5\" has no place in code page 1252"),
            (m + ["--codepage", "932", yen], "\u00a5.txt: \"\u00a5\" has no place in code page 932"),
            (m + ["--codepage", "1252", decomposed], "\"\u0301\" has no place in code page 1252"),
            (m + [colon], "fw/a\uff1ab.txt: the module refuses the member name \"fw/a\uff1ab.txt\""),
            (m + ["--codepage", "932", colon], "the module refuses the member name \"fw/a\uff1ab.txt\""),
            (m + [device], "the module refuses the member name \"aux.txt\""),
            (m + [too_long], "is 242 characters; below a destination of 60 characters it passes"),
            (m + [not_utf8], "latin1/caf\\xE9.txt: the name is not UTF-8 text"),
            (m + ["--codepage", "1251", self.tree + "/"], "has no place in code page 1251"),
            (m + ["--zip", script], "not a ZIP archive"),
            (m + ["--store", huge], "would pass 4 GiB - 1 bytes"),
        ]
        for args, message in cases:
            with self.subTest(message=message):
                self.assertRefused(args, message)
        # A folder symbolic link that leads back up: one line, nothing from
        # inside the loop.
        loop = os.path.join(self.dir, "loop")
        self.write("loop/sub/x.txt", b"x")
        os.symlink("..", os.path.join(loop, "sub", "back"))
        self.assertRefused(m + [loop], "loop/sub/back: a symbolic link (to ..) that leads back to a folder holding "
                                       "it, a loop; remove the link or leave it out with --exclude")
        # The output inside a folder it packs, there already or not: refused,
        # the file there as it was.
        for out, folder, member in (("tree/a.txt", "tree", "a.txt"), ("tree/sub/new.exe", "tree/sub", "sub/new.exe")):
            with self.subTest(out=out):
                self.assertRefused(m + [self.tree + "/"], "-o %s/%s: the output lies in the input folder %s/%s/, "
                                   "where it would be the member \"%s\"; write the installer outside the inputs" % (
                                       self.dir, out, self.dir, folder, member), out=out, before=self.files.get(member))
        os.link(os.path.join(self.tree, "sub", "b.bin"), os.path.join(self.dir, "hard.exe"))
        self.assertRefused(m + [self.tree], "the output is the input file %s/sub/b.bin (the same file)" % self.tree,
                           out="hard.exe", before=self.files["sub/b.bin"])
        # The output named as an input: the input stays as it was.
        with open(script, "rb") as f:
            before = f.read()
        self.assertRefused(m + ["--script", script, self.tree], "is also an input", out="ok.txt", before=before)
        with open(self.module, "rb") as f:
            before = f.read()
        self.assertRefused(m + [self.tree], "is also an input", out="module.exe", before=before)

    def test_refusals_list_every_case_with_both_paths(self):
        # Each row: what the inputs hold, and every line the refusal must
        # print (exit code 1, nothing written).
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        link_out = os.path.join(self.dir, "link.exe")
        os.symlink(os.path.join(self.dir, "elsewhere.exe"), link_out)
        broken = os.path.join(self.dir, "broken")
        os.makedirs(broken)
        os.symlink("gone.txt", os.path.join(broken, "link"))
        text_module = self.write("notes.txt", "not a program\n")
        with open("/bin/true", "rb") as f:
            elf_module = self.write("elf", f.read())
        unmarked = self.write("unmarked.exe", self.module_data.replace(
            "PELLIXSFX".encode("utf-16-le"), "PELLIXSFY".encode("utf-16-le")))
        self.assertEqual(self.module_data.count(b"Pellix ZIP SFX module"), 1)
        mistext = self.write("mistext.exe", self.module_data.replace(b"Pellix ZIP SFX module",
                                                                      b"Pellix ZIP SFX modulo"))
        unsafe_zip = os.path.join(self.dir, "unsafe.zip")
        with zipfile.ZipFile(unsafe_zip, "w") as z:
            for name in ("../evil.txt", "C:/abs.txt", "sub\\CON", "lpt\u00b9.txt", "ok.txt"):
                z.writestr(name, b"x")
        m = ["--module", self.module]

        def tree(name, files):
            top = os.path.join(self.dir, name)
            for f in files:
                self.write(os.path.join(name, f), b"x")
            return top + "/"

        cases = [
            ("case", m + [tree("case", ["README", "readme", "sub/A.txt", "sub/a.TXT", "Dir/x", "dir/y"])], [
                "case/README and %s/case/readme would be one file on Windows: \"README\" and \"readme\" differ "
                "only in case" % self.dir,
                "\"sub/A.txt\" and \"sub/a.TXT\" differ only in case",
                "\"Dir\" and \"dir\" differ only in case"]),
            ("trailing", m + [tree("trailing", ["trail", "trail.", "sp ", "d./x", "lone.", "dir /inside.txt", "..."])], [
                "trailing/trail.: the name ends in a dot, which Windows drops (\"trail.\" would install as "
                "\"trail\"); rename it",
                "trailing/sp : the name ends in a space, which Windows drops (\"sp \" would install as \"sp\")",
                "trailing/d.: the name ends in a dot",
                "trailing/lone.: the name ends in a dot",
                "trailing/dir : the name ends in a space",
                "trailing/...: the name ends in a dot, which Windows drops (\"...\" would install as nothing)"]),
            ("devices", m + [tree("devices", ["AUX", "sub/con.txt", "lpt1/x", "nul .log", "COM10", "auxiliary",
                                              "COM\u00b9", "lpt\u00b3.txt", "sub/Com\u00b2 .log", "COM\u00bc"])], [
                "devices/AUX: the module refuses the member name \"AUX\" (\"AUX\" is a device name on Windows)",
                "devices/sub/con.txt: the module refuses the member name \"sub/con.txt\" (\"con.txt\" is a device",
                "devices/lpt1: the module refuses the member name \"lpt1/\"",
                "devices/nul .log: the module refuses",
                "devices/COM\u00b9: the module refuses the member name \"COM\u00b9\" (\"COM\u00b9\" is a device name",
                "devices/lpt\u00b3.txt: the module refuses the member name \"lpt\u00b3.txt\"",
                "the module refuses the member name \"sub/Com\u00b2 .log\" (\"Com\u00b2 .log\" is a device name"]),
            ("long", m + [tree("long", ["f" * 198, "g" * 199, "d" * 186 + "/" + "z" * 12, "e" * 187 + "/y"])], [
                "the member name \"%s\" is 199 characters; below a destination of 60 characters it passes the "
                "longest path Windows creates (a file name takes at most 198)" % ("g" * 199),
                "the member name \"%s/%s\" is 199 characters" % ("d" * 186, "z" * 12),
                "the member name \"%s\" is 187 characters; below a destination of 60 characters it passes the "
                "longest path Windows creates (a folder name takes at most 186)" % ("e" * 187)]),
            ("broken link", m + [broken + "/"], ["broken/link: a broken symbolic link (to gone.txt, which does not "
                                                 "exist)"]),
            ("text module", ["--module", text_module, self.tree], ["module %s: not a Windows program" % text_module]),
            ("ELF module", ["--module", elf_module, self.tree], ["module %s: not a Windows program" % elf_module]),
            ("installer as module", ["--module", self.build(self.tree + "/", out="inst.exe"), self.tree],
             ["a self-extracting file (", "bytes after the program); give the module itself, or the installer "
                                          "with --zip"]),
            ("zip names the module skips", m + ["--zip", unsafe_zip], [
                "%s: the module would skip the member \"../evil.txt\" (it could lead out of the destination" % unsafe_zip,
                "the member \"C:/abs.txt\" (it could lead out", "the member \"sub\\CON\" (\"CON\" is a device name",
                "the member \"lpt\u00b9.txt\" (\"lpt\u00b9.txt\" is a device name",
                "build refused: 4 members the module would skip; --allow-unsafe-names builds the installer anyway"]),
            ("unmarked module", ["--module", unmarked, self.tree],
             ["a Windows program, but no module of Pellix ZIP SFX (it lacks the module's PELLIXSFX resource)"]),
            ("module whose mark has another text", ["--module", mistext, self.tree],
             ["a Windows program, but no module of Pellix ZIP SFX (it lacks the module's PELLIXSFX resource)"]),
        ]
        outputs = [
            ("FIFO", fifo, "a FIFO; the output is a regular file, which it replaces, or a new one"),
            ("symbolic link", link_out, "a symbolic link; the output is a regular file"),
            ("folder", self.tree, "a folder; the output is a regular file"),
            ("character device", "/dev/null", "-o /dev/null: a character device; the output is a regular file"),
            ("stdout", "-", "-o -: an installer is written to a file, not to standard output"),
        ]
        for label, args, lines in cases:
            with self.subTest(label):
                path = os.path.join(self.dir, "refused.exe")
                r = run("build", "-o", path, *args)
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 1, err)
                for line in lines:
                    self.assertIn(line, err)
                self.assertEqual(r.stdout, b"")
                self.assertFalse(os.path.exists(path))
        self.assertNotIn("f" * 198 + "\"", run("build", "-o", os.path.join(self.dir, "x.exe"), *cases[3][1]).stderr.decode())
        devices = run("build", "-o", os.path.join(self.dir, "x.exe"), *cases[2][1]).stderr.decode()
        self.assertNotIn("auxiliary", devices)
        self.assertNotIn("COM\u00bc", devices)
        self.assertNotIn("inside.txt", run("build", "-o", os.path.join(self.dir, "x.exe"), *cases[1][1]).stderr.decode())
        for label, output, message in outputs:
            with self.subTest(label):
                r = run("build", "-o", output, *m, self.tree)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(message, r.stderr.decode())
                self.assertFalse(os.path.exists(os.path.join(self.dir, "elsewhere.exe")))
                self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode) and os.path.islink(link_out))
                self.assertFalse(os.path.exists("-"))
        self.assertEqual([n for n in os.listdir(self.dir) if "mksfx-" in n], [])

    def test_zip_of_an_installer_takes_its_archive_only(self):
        messages = self.write("m.txt", '***messages** de\n664abaa4="Fehler"\n')
        first = self.build("--messages", messages, self.tree + "/", out="first.exe")
        for layout in ("file", "archive"):
            with self.subTest(layout=layout):
                r = run("build", "-o", os.path.join(self.dir, "again.exe"), "--module", self.module, "--offsets",
                        layout, "--zip", first)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("a self-extracting file: its archive alone is taken", r.stderr.decode())
                self.assertIn(b"(8 members)", r.stdout)
                with open(os.path.join(self.dir, "again.exe"), "rb") as f:
                    data = f.read()
                self.assertEqual(data.count(self.module_data[:4096]), 1)  # one module, not two
                self.assertNotIn(b"***messages**", data)
                with zipfile.ZipFile(os.path.join(self.dir, "again.exe")) as z:
                    self.assertIsNone(z.testzip())
                self.assertEqual(run("test", "-q", os.path.join(self.dir, "again.exe")).returncode, 0)

    def test_zip_of_a_signed_installer_drops_the_signature(self):
        # Signing appends a certificate table (and pads the file to a
        # multiple of 8 first): --zip takes the archive in front of it and
        # makes the same file as from the installer before signing.
        unsigned = self.build(self.tree + "/", out="unsigned.exe")
        chain = signing.make_chain(os.path.join(ROOT, "build", "test-certs", "chain-0"))
        signed = signing.sign(chain, unsigned, os.path.join(self.dir, "signed.exe"))
        table = signing.certificate_table(signed)
        self.assertGreater(table[0], os.path.getsize(unsigned))  # padded
        outputs = []
        for source in (unsigned, signed):
            out = os.path.join(self.dir, "again-" + os.path.basename(source))
            r = run("build", "-o", out, "--module", self.module, "--zip", source)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual("signed: its signature (%d bytes) is dropped" % table[1] in r.stderr.decode(),
                             source == signed, r.stderr)
            with open(out, "rb") as f:
                outputs.append(f.read())
        self.assertEqual(outputs[1], outputs[0])
        parts = json.loads(run("list", "--json", signed).stdout)["parts"]
        self.assertEqual(parts["signature"], {"offset": table[0], "size": table[1]})

    def test_a_stopped_build_leaves_no_temporary_file(self):
        # A cancelled CI job: the build is stopped while it writes the
        # output; its temporary file goes, and it ends by the signal. The
        # build starts with each signal's default action, as a job runner
        # leaves it: a process started in the background (nohup, '&' without
        # job control) inherits SIGHUP and SIGINT ignored, and mksfx rightly
        # keeps them so.
        big = self.write("big/noise.bin", noise(48 << 20, 4))
        stopping = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

        def default_actions():
            for number in stopping:
                signal.signal(number, signal.SIG_DFL)

        out = os.path.join(self.dir, "stopped.exe")
        for number in stopping:
            with self.subTest(signal=number.name):
                build = subprocess.Popen([MKSFX, "build", "-o", out, "--module", self.module, "--method", "lzma",
                                          "--level", "9", big],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         env=dict(os.environ, MKSFX_THREADS="1"), preexec_fn=default_actions)
                temporary = []
                while not temporary and build.poll() is None:
                    temporary = [n for n in os.listdir(self.dir) if n.startswith("stopped.exe.mksfx-")]
                    time.sleep(0.005)
                self.assertTrue(temporary, "the build ended before it could be stopped")
                build.send_signal(number)
                self.assertEqual(build.wait(timeout=120), -number)
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith("stopped.exe")], [])

    def test_zip_names_the_module_would_lose_are_warned_of(self):
        # --zip takes the archive as it is; what a build from PATHs refuses
        # is told as warnings.
        archive = os.path.join(self.dir, "names.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name in ("README", "readme", "sub\\AUX", "x/" + "l" * 200, "ok.txt", "caf\u00e9.txt", "lone.",
                         "dir /x.txt"):
                z.writestr(name, b"x")  # zipfile marks the UTF-8 name with bit 11
        # The member the module would skip is refused, or with the switch
        # a warning.
        self.assertEqual(run("build", "-o", os.path.join(self.dir, "names.exe"), "--module", self.module, "--zip",
                             archive).returncode, 1)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "names.exe")))
        r = run("build", "-o", os.path.join(self.dir, "names.exe"), "--module", self.module, "--zip", archive,
                "--allow-unsafe-names")
        self.assertEqual(r.returncode, 0, r.stderr)
        err = r.stderr.decode()
        self.assertIn("warning: %s:README and %s:readme would be one file on Windows" % (archive, archive), err)
        self.assertIn("warning: %s: the module would skip the member \"sub\\AUX\" (\"AUX\" is a device" % archive, err)
        self.assertIn("warning: %s: the member \"lone.\": the name ends in a dot, which Windows drops (\"lone.\" "
                      "would install as \"lone\")" % archive, err)
        self.assertIn("warning: %s: the member \"dir /x.txt\": the name ends in a space" % archive, err)
        self.assertIn("the member name \"x/%s\" is 202 characters" % ("l" * 200), err)
        self.assertNotIn("ok.txt", err)
        self.assertNotIn("UTF-8", err)
        # With --codepage the installer is meant for Windows 9x, whose module
        # installs only the UTF-8 names its ANSI code page spells.
        r = run("build", "-o", os.path.join(self.dir, "names.exe"), "--module", self.module, "--codepage", "1252",
                "--zip", archive, "--allow-unsafe-names")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("warning: %s: 1 member name is UTF-8; on Windows 95, 98 and Me" % archive, r.stderr.decode())

    def test_script_checker_reports_by_line(self):
        app = os.path.dirname(self.write("app/setup.exe", b"x"))
        self.write("app/docs/read me.txt", b"x")
        # (script, line: text expected in the finding); None: no finding.
        cases = [
            ("Title=Ok\nTitel=Hello\n", "2: \"Titel\" is no keyword, the installer ignores the line; did you mean "
                                        "Title?"),
            ("Title =x\n", "1: \"Title \" is no keyword, the installer ignores the line; write no space before"),
            ("Frobnicate=1\n", "1: \"Frobnicate\" is no keyword, the installer ignores the line (the keywords: "),
            ("Titel\n", "1: \"Titel\" is no keyword, the installer ignores the line; did you mean Title?"),
            ("Silent=yes\nOverwrite=1\n", "1: Silent takes one digit: 1 (no dialog), 2 (the dialog shows and "
                                           "installs by itself), 0 (not silent); \"yes\" counts as 2"),
            ("Overwrite=always\n", "1: Overwrite takes 0 (ask), 1 or nothing (replace every file), 2 (keep "
                                   "existing files); \"always\" changes nothing"),
            ("Title=x\r\nText\r\n{\r\nHello\r\n", "2: the Text block opened with { has no closing }"),
            ("License=Terms\n{\nYou may\nPath=x\n}\n", "4: this line of the License block of line 1 also acts "
                                                         "as the command Path"),
            ("Shortcut=Q,setup.exe\n", "1: Shortcut place \"Q\" means the desktop; the places are P"),
            ("Shortcut=P,setup.exe,,,,,more\n", "1: Shortcut takes six fields (place, target, folder, description, "
                                                "name, icon); \"more\" is left over"),
            ("Shortcut=P\n", "1: Shortcut has no target"),
            ("Shortcut=D,tool.exe -x\n", "1: Shortcut points at \"tool.exe -x\", which is not in the archive"),
            ("Setup=install.exe /q\n", "1: Setup runs \"install.exe\", which is not in the archive"),
            ("Presetup=setup\n", "1: Presetup runs before the extraction: \"setup\" of the archive is not there "
                                 "yet on a first install"),
            ("Setup=\"docs\\read me.txt\" x\nShortcut=P,\"docs\\read me.txt\",Tool\nShortcut=D,setup.exe /s\n", None),
            ("Setup=%SystemRoot%\\notepad.exe\nSetup=C:\\x.exe\n", None),
            ("SavePath\n", "1: SavePath remembers the folder chosen for Path=; without a Path line it does nothing"),
            ("ExtSign=x\n", "1: ExtSign does nothing"),
            ("Title=x\nSilent=1\n", "2: the script is silent but gives no Overwrite"),
            ("Silent=0\nTitle=x\n", None),
            ("Title=caf\u00e9\nText=\u65e5\n", "2:6: U+65E5 (\"\u65e5\") has no place in code page 1252"),
            ("Delete=..\\victim\\*\n", "1: Delete deletes \"..\\victim\\*\", outside the destination (\"..\" climbs "
                                         "above it)"),
            ("Delete=a\\. .\\..\\x\n", "1: Delete deletes \"a\\. .\\..\\x\", outside the destination"),
            ("Setup=..\\tool.exe /x\n", "1: Setup runs \"..\\tool.exe\", outside the destination"),
            ("Presetup=\"a\\..\\..\\b c.exe\"\n", "1: Presetup runs \"a\\..\\..\\b c.exe\", outside the destination"),
            ("Shortcut=P,../x.exe,Tool\n", "1: Shortcut points at \"../x.exe\", outside the destination"),
            ("Delete=old\\..\\x.dll\nDelete=\\x\\*.tmp\n", None),
        ]
        for n, (script, expected) in enumerate(cases):
            with self.subTest(script=script):
                path = self.write("s%d.txt" % n, script)
                r = run("script", "--check", path, app + "/")
                out = r.stdout.decode()
                if expected is None:
                    self.assertEqual((r.returncode, out), (0, path + ": no problems\n"))
                else:
                    self.assertEqual(r.returncode, 1, out)
                    self.assertIn(path + ":" + expected, out)
        bad = self.write("bad.txt", b"Title=ok\nText=caf\xe9\n")
        r = run("script", "--check", bad)
        self.assertIn(bad + ":2:9: byte 0xE9 is not UTF-8 text", r.stdout.decode())
        # build: refused on the encoding error, the findings as warnings.
        self.assertRefused(["--module", self.module, "--script", bad, self.tree],
                           bad + ":2:9: byte 0xE9 is not UTF-8 text (save the file as UTF-8)")
        warned = self.write("warned.txt", "Silent=1\nSetup=missing.exe\n")
        r = run("build", "-o", os.path.join(self.dir, "w.exe"), "--module", self.module, "--script", warned, app + "/")
        self.assertEqual(r.returncode, 0, r.stderr)
        err = r.stderr.decode()
        self.assertIn("mksfx: warning: %s:1: the script is silent but gives no Overwrite" % warned, err)
        self.assertIn("mksfx: warning: %s:2: Setup runs \"missing.exe\", which is not in the archive" % warned, err)

    def test_command_line_conventions(self):
        exe = self.build(self.tree + "/")
        build = ["build", "-o", os.path.join(self.dir, "c.exe"), "--module", self.module]
        # (arguments, exit code, text in stdout, text in stderr)
        cases = [
            (["--version"], 0, "mksfx ", None),
            (["--help"], 0, "mksfx help COMMAND", None),
            ([], 2, None, "usage: mksfx COMMAND"),
            (["frobnicate"], 2, None, "mksfx: no command frobnicate"),
            (["help", "build"], 0, "usage: mksfx build -o OUTPUT", None),
            (["build", "--help"], 0, "usage: mksfx build -o OUTPUT", None),
            (["test", "-h"], 0, "  -q ", None),
            (["help", "script"], 0, "usage: mksfx script --check FILE", None),
            (build + ["--bogus", self.tree], 2, None, "mksfx build: unknown option --bogus (see mksfx help build)"),
            (build + [self.tree, "--level"], 2, None, "mksfx build: --level needs a value: 0-9"),
            (build + ["--level", "x", self.tree], 2, None, "--level takes 0 to 9"),
            (build + ["--store", "--level", "5", self.tree], 2, None, "--store and --level differ"),
            (build, 2, None, "give PATH... or --zip ARCHIVE"),
            (["build", self.tree], 2, None, "-o OUTPUT is required"),
            (["test"], 2, None, "mksfx test: give one SETUP.EXE"),
            (["list", "--codepage", "x", exe], 2, None, "--codepage takes a code page number"),
            (["messages"], 2, None, "give --template or --check FILE"),
            (["script"], 2, None, "--check FILE is required"),
            (["test", os.path.join(self.dir, "missing.exe")], 1, None, "missing.exe: No such file"),
            (["test", exe], 0, "ok      sub/deeper/c.txt", None),
            (["test", "-q", exe], 0, "8 members checked, 0 with errors", None),
            (["list", exe], 0, "8 members", None),
        ]
        for args, code, out, err in cases:
            with self.subTest(args=args[:3]):
                r = run(*args)
                self.assertEqual(r.returncode, code, r.stderr)
                if out is not None:
                    self.assertIn(out, r.stdout.decode())
                if err is not None:
                    self.assertIn(err, r.stderr.decode())
                    self.assertEqual(r.stdout, b"")
                if code == 0:
                    self.assertEqual(r.stderr, b"")  # no progress line when stderr is no terminal
        quiet = run("test", "-q", exe).stdout.decode()
        self.assertNotIn("ok ", quiet)
        self.assertEqual(quiet.count("\n"), 4)  # the path, not signed, the offsets, the summary
        listed = run("list", self.module).stdout.decode()  # a file without archive
        self.assertNotIn("archive offsets count", listed)

    @unittest.skipIf(os.geteuid() == 0, "root reads every file")
    def test_unreadable_input_is_refused(self):
        path = self.write("tree/secret.txt", b"s")
        os.chmod(path, 0)
        self.assertRefused(["--module", self.module, self.tree], "secret.txt: Permission denied")


if __name__ == "__main__":
    unittest.main()
