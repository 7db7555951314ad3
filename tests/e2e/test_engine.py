"""The ZIP engine end to end under Wine, against the real file system.

engine_runner.exe (tests/common/engine_runner.cpp) is built from the
module's own sources and reads an archive appended to its own file, as the
module does; each test appends an archive to a copy of it, in both layouts
(offsets counted from the archive start, as plain concatenation leaves
them, and from the file start, as an adjusting tool leaves them), runs it
into a destination folder and checks the extracted tree byte for byte,
file times, attributes, the log lines and the exit code. The archives come
from real creators (tests/tools/make_archives.py) and from Python's zipfile.
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from tests.e2e.installercase import adjusted, files_below
from tests.wine import wineenv

ROOT = wineenv.ROOT
RUNNER = os.path.join(wineenv.BUILD, "engine_runner.exe")
MAKER = os.path.join(ROOT, "tests", "tools", "make_archives.py")

CREATORS = ["zipfile_stored.zip", "zipfile_deflated.zip", "infozip.zip", "infozip_store.zip", "7z_mx1.zip",
            "7z_mx5.zip", "7z_mx9.zip", "bsdtar.zip"]


def make_zip(path, members):
    """members: (ZipInfo or name, bytes)."""
    with zipfile.ZipFile(path, "w") as z:
        for info, content in members:
            z.writestr(info, content)
    with open(path, "rb") as f:
        return f.read()


class EngineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = wineenv.shared_env()
        cls.work = tempfile.mkdtemp(prefix="engine-", dir=cls.env.dir)
        cls.archives = os.path.join(cls.work, "archives")
        subprocess.run([sys.executable, MAKER, cls.archives], check=True)
        cls.tree = files_below(os.path.join(cls.archives, "src", "tree"))
        with open(RUNNER, "rb") as f:
            cls.runner = f.read()
        cls.serial = 0

    def archive(self, name):
        with open(os.path.join(self.archives, name), "rb") as f:
            return f.read()

    def setup_exe(self, archive, from_file_start):
        """A copy of the runner with the archive appended; returns its path."""
        EngineTest.serial += 1
        folder = os.path.join(self.work, "run%03d" % self.serial)
        os.makedirs(os.path.join(folder, "dest"))
        path = os.path.join(folder, "setup.exe")
        with open(path, "wb") as f:
            f.write(self.runner)
            f.write(adjusted(archive, len(self.runner)) if from_file_start else archive)
        return path

    def run_setup(self, exe, *args):
        dest = os.path.join(os.path.dirname(exe), "dest")
        code, out, err = self.env.run([exe, "-d", wineenv.win_path(dest)] + list(args), timeout=120)
        lines = out.replace("\r\n", "\n").splitlines()
        self.assertIn("exit code: %d" % code, lines, out + err[-2000:])
        return code, [l for l in lines if l[:2] in ("E:", "I:")], dest

    def names_of(self, archive_bytes):
        path = os.path.join(self.work, "names.zip")
        with open(path, "wb") as f:
            f.write(archive_bytes)
        with zipfile.ZipFile(path) as z:
            return [i.filename for i in z.infolist()]

    # ---- real creators, both layouts ----------------------------------------

    def test_creators_in_both_layouts(self):
        source_time = os.stat(os.path.join(self.archives, "src", "tree", "docs", "guide.txt")).st_mtime
        # Every creator once, the layouts taking turns (a run costs seconds
        # under Wine).
        for i, name in enumerate(CREATORS):
            archive = self.archive(name)
            from_file_start = i % 2 == 1
            with self.subTest(archive=name, from_file_start=from_file_start):
                code, log, dest = self.run_setup(self.setup_exe(archive, from_file_start))
                self.assertEqual(code, 0, log)
                self.assertEqual(log, ["I:Extracting " + n for n in self.names_of(archive)])
                self.assertEqual(files_below(dest), self.tree)
                self.assertEqual(os.stat(os.path.join(dest, "docs", "guide.txt")).st_mtime, source_time)
                self.assertTrue(os.path.isdir(os.path.join(dest, "deep", "a", "b", "c")))

    def test_sixty_five_members(self):
        code, log, dest = self.run_setup(self.setup_exe(self.archive("many.zip"), True))
        self.assertEqual(code, 0, log)
        self.assertEqual(len(log), 65)
        self.assertEqual(files_below(dest), files_below(os.path.join(self.archives, "src", "many")))

    # ---- encryption -------------------------------------------------------------

    def test_encrypted_archives(self):
        encrypted = ["readme.txt", "docs/guide.txt", "data/big.txt", "data/random.bin", "data/empty.dat",
                     "deep/a/b/c/leaf.txt"]
        for name in ("infozip_enc.zip", "7z_enc.zip"):
            with self.subTest(archive=name, password="right"):
                code, log, dest = self.run_setup(self.setup_exe(self.archive(name), False), "-p", "secret")
                self.assertEqual(code, 0, log)
                self.assertEqual(files_below(dest), self.tree)
            with self.subTest(archive=name, password="wrong"):
                code, log, dest = self.run_setup(self.setup_exe(self.archive(name), True), "-p", "not it")
                self.assertEqual(code, 6, log)
                self.assertEqual(files_below(dest), {})
                errors = [l for l in log if l.startswith("E:")]
                self.assertEqual(sorted(errors), sorted("E:Wrong password for " + n for n in encrypted))
                for n in encrypted:
                    self.assertEqual(log[log.index("E:Wrong password for " + n) - 1], "I:Extracting " + n)

    # ---- times, attributes, exit codes --------------------------------------------

    def test_times_and_attributes(self):
        ro = zipfile.ZipInfo("ro.txt", (2001, 2, 3, 4, 5, 6))
        ro.create_system = 0
        ro.external_attr = 0x21  # read-only, archive
        plain = zipfile.ZipInfo("plain.txt", (2010, 11, 12, 13, 14, 16))
        plain.create_system = 0
        plain.external_attr = 0x20
        archive = make_zip(os.path.join(self.work, "attrs.zip"), [(ro, b"read only\n"), (plain, b"plain\n")])
        code, log, dest = self.run_setup(self.setup_exe(archive, True))
        self.assertEqual(code, 0, log)
        self.assertEqual(files_below(dest), {"ro.txt": b"read only\n", "plain.txt": b"plain\n"})
        # DOS times are local times.
        for n, stamp in (("ro.txt", (2001, 2, 3, 4, 5, 6)), ("plain.txt", (2010, 11, 12, 13, 14, 16))):
            self.assertEqual(os.stat(os.path.join(dest, n)).st_mtime, time.mktime(stamp + (0, 0, -1)), n)
        self.assertEqual(os.stat(os.path.join(dest, "ro.txt")).st_mode & 0o222, 0)
        self.assertNotEqual(os.stat(os.path.join(dest, "plain.txt")).st_mode & 0o200, 0)
        os.chmod(os.path.join(dest, "ro.txt"), 0o644)

    def test_crc_error_and_uncreatable_file_set_the_exit_code(self):
        archive = bytearray(make_zip(os.path.join(self.work, "crc.zip"), [("bad.txt", b"payload"),
                                                                           ("good.txt", b"fine")]))
        # The CRC in the local header and in the central record.
        local_crc = 14
        central = archive.rfind(b"PK\x01\x02", 0, archive.rfind(b"PK\x01\x02"))
        for at in (local_crc, central + 16):
            archive[at] ^= 0xFF
        code, log, dest = self.run_setup(self.setup_exe(bytes(archive), False))
        self.assertEqual(code, 3)
        self.assertEqual(log, ["I:Extracting bad.txt", "E:CRC failed in bad.txt", "I:Extracting good.txt"])
        self.assertEqual(files_below(dest), {"good.txt": b"fine"})

        archive = make_zip(os.path.join(self.work, "folder.zip"), [("taken", b"x"), ("free.txt", b"y")])
        exe = self.setup_exe(archive, True)
        os.makedirs(os.path.join(os.path.dirname(exe), "dest", "taken"))
        code, log, dest = self.run_setup(exe, "-y")
        self.assertEqual(code, 9)
        self.assertEqual(log, ["I:Extracting taken", "E:Cannot create taken", "I:Extracting free.txt"])

    def test_overwrite_flags(self):
        archive = make_zip(os.path.join(self.work, "over.zip"), [("a.txt", b"new")])
        for flag, expected in (("-y", b"new"), ("-n", b"old")):
            with self.subTest(flag=flag):
                exe = self.setup_exe(archive, False)
                dest = os.path.join(os.path.dirname(exe), "dest")
                with open(os.path.join(dest, "a.txt"), "wb") as f:
                    f.write(b"old")
                os.chmod(os.path.join(dest, "a.txt"), 0o444)  # replaced all the same
                code, log, dest = self.run_setup(exe, flag)
                self.assertEqual((code, log), (0, ["I:Extracting a.txt"]))
                self.assertEqual(files_below(dest), {"a.txt": expected})
                os.chmod(os.path.join(dest, "a.txt"), 0o644)

    # ---- names that would lead out of the destination -------------------------------

    def test_member_names_never_leave_the_destination(self):
        unsafe = ["../up.txt", "..\\up2.txt", "a\\..\\..\\up3.txt", "a/../../up4.txt", "\\rooted.txt",
                  "/rooted2.txt", "C:drive.txt", "c:\\drive2.txt", "z:drive3.txt", "inside.txt:stream",
                  "..\\..\\..\\..\\..\\..\\tmp\\up5.txt"]
        members = [(n, b"escaped") for n in unsafe] + [("inside.txt", b"stays")]
        archive = make_zip(os.path.join(self.work, "slip.zip"), members)
        exe = self.setup_exe(archive, True)
        folder = os.path.dirname(exe)
        before = sorted(os.listdir(folder))
        code, log, dest = self.run_setup(exe)
        expected = []
        for n in unsafe:
            expected += ["I:Extracting " + n, "E:Skipping " + n]
        self.assertEqual(log, expected + ["I:Extracting inside.txt"])
        self.assertEqual(code, 7)
        self.assertEqual(sorted(os.listdir(folder)), before)
        self.assertEqual(files_below(dest), {"inside.txt": b"stays"})
        self.assertFalse(os.path.exists("/tmp/up5.txt"))

    def test_long_paths_and_names_the_system_refuses(self):
        deep = "L" * 60 + "/" + "M" * 60 + "/" + "N" * 60 + ".txt"
        archive = make_zip(os.path.join(self.work, "long.zip"), [(deep, b"long path"), ("sub/ok.txt", b"ok")])
        code, log, dest = self.run_setup(self.setup_exe(archive, False))
        self.assertEqual(code, 0, log)
        self.assertEqual(files_below(dest), {deep: b"long path", "sub/ok.txt": b"ok"})

    # ---- damaged archives ------------------------------------------------------------------

    def test_damaged_archives(self):
        archive = self.archive("infozip.zip")
        # Cut before the end record: the archive cannot be found.
        exe = self.setup_exe(archive[:len(archive) // 2], False)
        code, log, dest = self.run_setup(exe)
        self.assertEqual(code, 4)
        self.assertEqual(log, ["E:The archive is either in unknown format or damaged",
                               "E:Cannot open " + wineenv.win_path(exe)])
        self.assertEqual(files_below(dest), {})

        # Damaged compressed data in one member: that member is reported and
        # leaves no file, the others extract, nothing appears outside the
        # destination.
        broken = bytearray(archive)
        names = self.names_of(archive)
        with zipfile.ZipFile(os.path.join(self.archives, "infozip.zip")) as z:
            info = z.getinfo("data/big.txt")
        start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
        for at in range(start + 1000, start + 1100):
            broken[at] ^= 0x55
        exe = self.setup_exe(bytes(broken), True)
        folder = os.path.dirname(exe)
        code, log, dest = self.run_setup(exe)
        self.assertIn(code, (3, 4))  # bad data, or data that decodes to the wrong CRC
        self.assertEqual([l for l in log if l.startswith("I:")], ["I:Extracting " + n for n in names])
        self.assertTrue(any(l.startswith("E:") for l in log))
        extracted = files_below(dest)
        self.assertNotIn("data/big.txt", extracted)
        for n, content in self.tree.items():
            if n != "data/big.txt":
                self.assertEqual(extracted.get(n), content, n)
        self.assertEqual(sorted(os.listdir(folder)), ["dest", "setup.exe"])


if __name__ == "__main__":
    unittest.main()
