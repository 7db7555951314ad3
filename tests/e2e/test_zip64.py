"""ZIP64 archives through the real module under Wine, run silently.

The archives are made here by the writers that put ZIP64 records in them:
Python's zipfile (force_zip64, into a file and into a stream that cannot
seek back), Info-ZIP zip (-fz into a file, and from standard input into a
pipe, with a 64-bit data descriptor). Each is appended to the module in both
layouts: offsets from the archive's start (plain concatenation) and from
the file's start (adjusted, as zip -A leaves them, for the pipe's archive by
zip -A itself). One member of more than 4 GiB (deflated zeros, so the
archive stays small) is extracted in full, checked and removed at once.
7-Zip writes ZIP64 records for more than 65535 members: 70,000 empty ones
go through the engine runner's host build.

Run from the repository's root after ./run build:
python3 -m unittest tests.e2e.test_zip64
"""
import io
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import unittest
import zipfile
import zlib

from tests.e2e.installercase import InstallerCase, adjusted, files_below
from tests.tools import make_archives
from tests.wine import wineenv

HOST_RUNNER = os.path.join(wineenv.ROOT, "build", "host", "engine_runner")
WINE_RUNNER = os.path.join(wineenv.BUILD, "engine_runner.exe")

TREE = {"readme.txt": b"Read me first.\r\n" * 40, "bin/tool.cfg": b"answer=42\r\n",
        "data/numbers.txt": "".join("%d\r\n" % i for i in range(3000)).encode(), "data/empty.dat": b""}


def zipfile_zip64(stream):
    target = make_archives.Unseekable() if stream else io.BytesIO()
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for n, (name, content) in enumerate(TREE.items()):
            info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
            info.compress_type = zipfile.ZIP_STORED if n % 2 else zipfile.ZIP_DEFLATED
            with z.open(info, "w", force_zip64=True) as f:
                f.write(content)
    return bytes(target.data if stream else target.getvalue())


class Zip64Test(InstallerCase):
    def source_tree(self):
        folder = self.folder("src")
        for name, content in TREE.items():
            os.makedirs(os.path.join(folder, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        return folder

    def infozip_file(self):
        path = os.path.join(self.case, "fz.zip")
        subprocess.run(["zip", "-q", "-r", "-X", "-fz", path] + sorted({n.split("/")[0] for n in TREE}),
                       cwd=self.source_tree(), check=True)
        with open(path, "rb") as f:
            return f.read()

    def run_silent(self, exe, wait=60):
        dest = self.folder("dest-" + os.path.basename(exe))
        r = self.robot()
        r.start(exe, ["-s"], cwd=dest)
        self.assertEqual(r("watch", int(wait * 1000), wait=wait)["exitCode"], 0)
        return dest

    def test_writers_in_both_layouts(self):
        archives = [("zipfile force_zip64", zipfile_zip64(False), TREE),
                    ("zipfile stream", zipfile_zip64(True), TREE),
                    ("zip -fz", self.infozip_file(), TREE)]
        for n, (label, archive, tree) in enumerate(archives):
            self.assertIn(b"\x01\x00", archive)  # a ZIP64 field's header id, at least
            for from_file_start in (False, True):
                with self.subTest(writer=label, from_file_start=from_file_start):
                    exe = self.sfx(archive=archive, from_file_start=from_file_start, name="w%d%d.exe" % (
                        n, from_file_start))
                    self.assertEqual(files_below(self.run_silent(exe)), tree)

    def test_zip_from_a_pipe_then_zip_adjusted(self):
        # zip - - reads the member "-" from standard input: its size is
        # unknown, so the local header has sizes of all ones and a ZIP64
        # field, and, written into a pipe, a 64-bit data descriptor follows
        # the data.
        content = b"from standard input\n" * 50
        made = subprocess.run("zip -q - - | cat", shell=True, input=content, capture_output=True, check=True).stdout
        self.assertEqual(made[18:26], b"\xff" * 8)
        self.assertEqual(len(made[made.index(b"PK\x07\x08"):made.index(b"PK\x01\x02")]), 24)
        for adjust in (False, True):
            with self.subTest(adjusted=adjust):
                exe = self.sfx(archive=made, name="pipe%d.exe" % adjust)
                if adjust:
                    subprocess.run(["zip", "-q", "-A", exe], check=True)
                self.assertEqual(files_below(self.run_silent(exe)), {"-": content})

    def test_archive_past_2_gib_into_the_file(self):
        # The module, 3 GiB of nothing (a hole: it takes no room), then the
        # archive: its records lie past the reach of signed 32-bit offsets.
        archive = zipfile_zip64(False)
        for from_file_start in (False, True):
            with self.subTest(from_file_start=from_file_start):
                exe = os.path.join(self.case, "far%d.exe" % from_file_start)
                with open(exe, "wb") as f:
                    f.write(self.module)
                    f.seek(3 << 30)
                    f.write(adjusted(archive, 3 << 30) if from_file_start else archive)
                self.assertEqual(files_below(self.run_silent(exe)), TREE)
                os.unlink(exe)

    def test_member_of_more_than_4_gib(self):
        size = (4 << 30) + 12345
        path = os.path.join(self.case, "big.zip")
        crc = make_archives.zeros_zip64(path, size)
        with open(path, "rb") as f:
            archive = f.read()
        os.unlink(path)
        dest = os.path.join(self.case, "dest-big")
        try:
            dest = self.run_silent(self.sfx(archive=archive, name="big.exe"), wait=900)
            out = os.path.join(dest, "zeros.bin")
            self.assertEqual(os.path.getsize(out), size)
            check = 0
            with open(out, "rb") as f:
                for block in iter(lambda: f.read(16 << 20), b""):
                    check = zlib.crc32(block, check)
            self.assertEqual(check, crc)
        finally:
            shutil.rmtree(dest, ignore_errors=True)


def limited_writes(limit):
    """For subprocess: a process whose writes stop at limit bytes a file,
    as on a file system that cannot hold more (FAT32 stops at 4 GiB - 1):
    write fails with EFBIG instead of the signal."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


class FileTooLargeTest(unittest.TestCase):
    """A member larger than the file system takes fails on the write-error
    path, through both back ends: the message, the engine's write-failed
    result, no partial file."""

    def test_member_larger_than_the_file_system_takes(self):
        work = tempfile.mkdtemp(prefix="too-large-")
        env = wineenv.shared_env()
        try:
            path = os.path.join(work, "big.zip")
            make_archives.zeros_zip64(path, 96 << 20)
            runs = [("host", [HOST_RUNNER], lambda p: p, None),
                    ("wine", wineenv.wine_command([WINE_RUNNER]), wineenv.win_path, env.env)]
            for label, runner, spell, run_env in runs:
                with self.subTest(runner=label):
                    dest = os.path.join(env.dir if run_env else work, "dest-too-large")
                    os.makedirs(dest)
                    proc = subprocess.run(runner + ["-d", spell(dest), spell(path)], capture_output=True, env=run_env,
                                          timeout=300, preexec_fn=limited_writes(32 << 20))
                    out = proc.stdout.decode("latin-1")
                    self.assertIn("E:Write error in the file zeros.bin. Probably the disk is full", out)
                    self.assertIn("result: 50", out)  # the engine's result for a failed write
                    self.assertEqual(os.listdir(dest), [])
                    shutil.rmtree(dest)
        finally:
            shutil.rmtree(work)

class ManyMembersTest(InstallerCase):
    """More than 65535 members: through the real module, silently (the log
    pane takes 70,070 lines), with offsets from the archive's start, and
    through the engine runner's host build (tests/common/engine_runner.cpp,
    natively, AddressSanitizer) with offsets from the file's start."""

    def test_seventy_thousand_members(self):
        # 7-Zip writes the ZIP64 end record for more than 65535 members.
        # Empty ones, a thousand to a folder: Wine creates files a few
        # hundred a second, and more slowly the more a folder holds.
        folder = self.folder("many")
        names = ["d%02d/f%05d" % (i // 1000, i) for i in range(70000)]
        for i in range(70):
            os.makedirs(os.path.join(folder, "d%02d" % i))
        for name in names:
            open(os.path.join(folder, name), "wb").close()
        path = os.path.join(self.case, "many.zip")
        subprocess.run([make_archives.tool("7z", "7zz", "7za"), "a", "-tzip", "-mx=0", path, "."], cwd=folder,
                       check=True, stdout=subprocess.DEVNULL)
        shutil.rmtree(folder)
        with open(path, "rb") as f:
            archive = f.read()
        self.assertIn(b"PK\x06\x06", archive)

        with self.subTest(runner="module"):
            dest = self.folder("dest-module")
            r = self.robot()
            r.start(self.sfx(archive=archive), ["-s"], cwd=dest)
            self.assertEqual(r("watch", 1500 * 1000, wait=1500)["exitCode"], 0)
            self.assertEqual(sorted(files_below(dest)), names)
            shutil.rmtree(dest)

        with self.subTest(runner="host"):
            exe = self.sfx(archive=archive, from_file_start=True, name="adjusted.exe")
            dest = self.folder("dest-host")
            proc = subprocess.run([HOST_RUNNER, "-d", dest, exe], capture_output=True, timeout=300)
            self.assertEqual(proc.stderr, b"")
            self.assertTrue(proc.stdout.endswith(b"errors: 0\nresult: 0\nexit code: 0\n"), proc.stdout[-300:])
            self.assertEqual(proc.stdout.count(b"I:Extracting "), 70070)  # the folders too
            self.assertEqual(sorted(files_below(dest)), names)
            shutil.rmtree(dest)


if __name__ == "__main__":
    unittest.main()
