"""The fixture of the installer cases: a self-extracting file made from the
module and an archive, a robot per case, a folder per case, screenshots;
and the archive helpers the end-to-end tests share.

The module is dist/zipsfx64.exe, or dist/zipsfx32.exe with
PELLIX_E2E_BITS=32 (tests.wine.wineenv); PELLIX_E2E_MODULE names another
module (and PELLIX_E2E_TOOLS another folder of test programs,
tests.wine.robot); SFX_KEEP_PREFIX=1 keeps the prefix, each case's folder
and the robot's transcripts under build/wine.
"""
import os
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile

from tests.tools import make_archives
from tests.wine import wineenv
from tests.wine.robot import TOOLS, Robot

ROOT = wineenv.ROOT
MODULE = os.environ.get("PELLIX_E2E_MODULE", wineenv.MODULE)
SHOTS = os.path.join(ROOT, "build", "e2e-shots" if wineenv.BITS == 64 else "e2e-shots-win32")

# Message texts of the string table.
DEFAULT_TEXT_START = "Press Install button to start extraction."
NOT_ACCESSIBLE = "folder is not accessible"
FILES_CORRUPT = ("Some installation files are corrupt.\n"
                 "Please download a fresh copy and retry the installation")
CLOSE = "Close"


def zip64_field(data, at, extra_length):
    """Where the ZIP64 field's data starts in the extra field at `at`
    (APPNOTE 4.5.1, 4.5.3), or None."""
    end = at + extra_length
    while at + 4 <= end:
        block, size = struct.unpack_from("<HH", data, at)
        if block == 1:
            return at + 4
        at += 4 + size
    return None


def adjusted(archive, prefix):
    """The archive's offsets moved by prefix bytes (APPNOTE 4.3.12, 4.3.16,
    and the ZIP64 records 4.3.14, 4.3.15, 4.5.3 where it has them), as a
    tool that adjusts a self-extracting file leaves them."""
    data = bytearray(archive)
    end = data.rfind(b"PK\x05\x06")
    count, = struct.unpack_from("<H", data, end + 10)
    at, = struct.unpack_from("<I", data, end + 16)
    if data[end - 20:end - 16] == b"PK\x06\x07":
        zip64, = struct.unpack_from("<Q", data, end - 12)
        count, at = struct.unpack_from("<Q8xQ", data, zip64 + 32)
        struct.pack_into("<Q", data, zip64 + 48, at + prefix)
        struct.pack_into("<Q", data, end - 12, zip64 + prefix)
    for _ in range(count):
        size, packed = struct.unpack_from("<II", data, at + 20)
        name, extra, comment = struct.unpack_from("<HHH", data, at + 28)
        offset, = struct.unpack_from("<I", data, at + 42)
        if offset == 0xFFFFFFFF:
            # In the ZIP64 field, after the sizes that are there too.
            field = zip64_field(data, at + 46 + name, extra) + 8 * [size, packed].count(0xFFFFFFFF)
            value, = struct.unpack_from("<Q", data, field)
            struct.pack_into("<Q", data, field, value + prefix)
        else:
            struct.pack_into("<I", data, at + 42, offset + prefix)
        at += 46 + name + extra + comment
    central, = struct.unpack_from("<I", data, end + 16)
    if central != 0xFFFFFFFF:
        struct.pack_into("<I", data, end + 16, central + prefix)
    return bytes(data)


def zip_bytes(members, comment=b"", method=zipfile.ZIP_DEFLATED):
    """members: (name, bytes) pairs, or (name, path of a host file); a
    name may be a zipfile.ZipInfo, which keeps its fields."""
    path = tempfile.mktemp(suffix=".zip")
    try:
        with zipfile.ZipFile(path, "w", method) as z:
            for name, content in members:
                if isinstance(content, bytes):
                    z.writestr(name, content)
                else:
                    z.write(content, name)
            z.comment = comment
        with open(path, "rb") as f:
            return f.read()
    finally:
        os.unlink(path)


def files_below(folder):
    out = {}
    for base, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(base, n)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder).replace(os.sep, "/")] = f.read()
    return out


def wait_for_file(path, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.05)
    return False


def read_record(path):
    """The lines argrecorder.exe wrote: {'cwd': ..., 'args': [...]}."""
    out = {"args": []}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            key, _, value = line.partition("=")
            if key == "arg":
                out["args"].append(value)
            else:
                out[key] = value
    return out


SMALL_MEMBERS = [("readme.txt", b"Read me first.\r\n" * 40),
                 ("bin/tool.cfg", b"answer=42\r\n"),
                 ("data/numbers.txt", "".join("%d\r\n" % i for i in range(3000)).encode())]



class InstallerCase(unittest.TestCase):
    """A case folder, its robots and the module under test; no cases."""

    @classmethod
    def setUpClass(cls):
        cls.env = wineenv.shared_env()
        cls.work = tempfile.mkdtemp(prefix="installer-", dir=cls.env.dir)
        with open(MODULE, "rb") as f:
            cls.module = f.read()
        cls.serial = 0
        os.makedirs(SHOTS, exist_ok=True)

    def setUp(self):
        cls = type(self)
        cls.serial += 1
        self.case = os.path.join(self.work, "%03d-%s" % (cls.serial, self._testMethodName[5:40]))
        os.makedirs(self.case)
        self.robots = []

    def tearDown(self):
        for n, r in enumerate(self.robots):
            r.close(os.path.join(self.case, "robot-%d.transcript" % n))

    # ---- helpers -------------------------------------------------------------

    def robot(self, extra_env=None):
        r = Robot(self.env, extra_env, log=os.path.join(self.case, "robot-%d.log" % len(self.robots)))
        self.robots.append(r)
        return r

    def sfx(self, members=SMALL_MEMBERS, script=b"", from_file_start=False, name="setup.exe", archive=None):
        """The module with an archive appended; returns its path."""
        if archive is None:
            archive = zip_bytes(members, script)
        path = os.path.join(self.case, name)
        with open(path, "wb") as f:
            f.write(self.module)
            f.write(adjusted(archive, len(self.module)) if from_file_start else archive)
        return path

    def encrypted_sfx(self, members, password=b"secret", wrong=(b"wrong", b""), script=b""):
        """An installer of members (name -> bytes), all encrypted with one
        password by Info-ZIP zip, the script as the archive comment (zip -z
        ends each line it reads with CR LF itself); the archive refuses the
        wrong passwords given."""
        src = self.folder("src")
        for name, data in members.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        path = os.path.join(self.case, "enc.zip")
        make_archives.encrypted(
            path, lambda: subprocess.run(["zip", "-q", "-z", "-P", password.decode(), path] + sorted(members),
                                         cwd=src, input=script.replace(b"\r\n", b"\n"), check=True,
                                         capture_output=True),
            password, list(wrong))
        with open(path, "rb") as f:
            return self.sfx(archive=f.read())

    def tool(self, name):
        """A copy of a test program from the build, marked as a windows
        (GUI) program. Started from the module, a console program gets a
        console host from Wine, which takes the program's current folder as
        its own and outlives the program, so that a temporary folder could
        not be removed; the setup programs of real archives are GUI programs."""
        path = os.path.join(self.work, "gui-" + name)
        if not os.path.exists(path):
            with open(os.path.join(TOOLS, name), "rb") as f:
                data = bytearray(f.read())
            pe, = struct.unpack_from("<I", data, 0x3C)
            subsystem = pe + 24 + 68  # IMAGE_OPTIONAL_HEADER.Subsystem
            self.assertEqual(struct.unpack_from("<H", data, subsystem)[0], 3)  # console
            struct.pack_into("<H", data, subsystem, 2)  # windows GUI
            with open(path, "wb") as f:
                f.write(data)
        return path

    def folder(self, *parts):
        path = os.path.join(self.case, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def shot(self, name, robot=None, hwnd=None, rect=None):
        """A screenshot of the display (cropped to a window when given)."""
        path = os.path.join(SHOTS, name + ".png")
        full = path if hwnd is None else path + ".full.png"
        self.env.screenshot(full)
        if hwnd is not None:
            r = rect or robot.dump(hwnd)["rect"]
            subprocess.run(["convert", full, "-crop", "%dx%d+%d+%d" % (r[2] - r[0], r[3] - r[1], r[0], r[1]),
                            "+repage", "-strip", path], check=False, timeout=60)
            os.unlink(full)
        return path

    def assertExtracted(self, folder, members=SMALL_MEMBERS):
        found = files_below(folder)
        for name, content in members:
            self.assertEqual(found.get(name), content, "%s in %s" % (name, folder))
