"""Unattended installs: the real module run as a deployment tool runs it.

With /quiet every run must end by itself, map no window on the display (the
X server is watched, as a user would see it), end with the exit code of
its failure, write the failure and the code into the /log= file, and leave
the destination holding exactly what it should: no partial file. The same
faults run with -s end at the error notice; Close there gives the same
code.

Run from the repository's root after ./run build:
python3 -m unittest tests.e2e.test_unattended
"""
import os
import random
import struct
import subprocess
import time
import zipfile

from tests.e2e.installercase import CLOSE, MODULE, SMALL_MEMBERS, InstallerCase, files_below, zip_bytes
from tests.wine import wineenv
from tests.wine.robot import CANCEL, DESTINATION, IDS, INSTALL

SMALL = dict(SMALL_MEMBERS)
RNG_SEED = 26


def local_header(archive, name):
    """Offset of the local header of the member called name (APPNOTE 4.3.7)."""
    at = archive.find(b"PK\x03\x04")
    while at >= 0:
        length, extra = struct.unpack_from("<HH", archive, at + 26)
        if archive[at + 30:at + 30 + length] == name.encode():
            return at, 30 + length + extra
        at = archive.find(b"PK\x03\x04", at + 4)
    raise AssertionError("no member " + name)


def damaged_data(archive, name):
    """The member's DEFLATE data starts with a block of the reserved type
    (RFC 1951 3.2.3, BTYPE 11): bad compressed data, whatever follows."""
    at, header = local_header(archive, name)
    data = bytearray(archive)
    data[at + header] |= 0x06
    return bytes(data)


def wrong_crc(archive, name):
    """The member's CRC-32 changed in its local and central header."""
    data = bytearray(archive)
    at, _ = local_header(archive, name)
    crc, = struct.unpack_from("<I", data, at + 14)
    struct.pack_into("<I", data, at + 14, crc ^ 0x5A5A)
    central = data.find(b"PK\x01\x02")
    while data[central + 46:central + 46 + struct.unpack_from("<H", data, central + 28)[0]] != name.encode():
        central = data.find(b"PK\x01\x02", central + 4)
    struct.pack_into("<I", data, central + 16, crc ^ 0x5A5A)
    return bytes(data)


class UnattendedTest(InstallerCase):

    def quiet(self, exe, args=(), cwd=None, env=None):
        """The installer with /quiet and a log; returns the exit code and
        the log's lines, after checking that no window was mapped."""
        log = os.path.join(self.case, "run-%d.log" % len(self.robots))
        r = self.robot(env)
        watch = wineenv.MapWatch(self.env)
        r.start(exe, ["/quiet", '"/log=%s"' % wineenv.win_path(log)] + list(args), cwd=cwd or self.folder("cwd"))
        reply = r("watch", 60000, wait=60)
        maps = watch.close()
        self.assertEqual(reply["seenVisible"], [])
        self.assertEqual(maps, [])
        with open(log, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[-1], "exit code %d" % reply["exitCode"])
        return reply["exitCode"], lines

    def closed_after_notice(self, exe, cwd):
        """The installer with -s: the error notice, OK, then Close."""
        r = self.robot()
        r.start(exe, ["-s"], cwd=cwd)
        box = r.msgbox()
        self.assertEqual(box["caption"], "Error")
        r.msgbox("OK")
        dlg = box["owner"]
        r.wait(dlg, INSTALL, "texthas=" + CLOSE, "enabled=1", "visible=1")
        r.click(dlg, INSTALL)
        return r.wait_exit()

    def assertFailure(self, lines, code, error):
        self.assertTrue([line for line in lines if line.startswith("error: ") and error in line],
                        "%r not among the errors of %r" % (error, lines))
        self.assertEqual(lines[-1], "exit code %d" % code)

    def test_faults_end_by_themselves_with_their_code(self):
        rng = random.Random(RNG_SEED)
        print("seed %d" % RNG_SEED)
        big = rng.randbytes(100000)
        with_big = zip_bytes(SMALL_MEMBERS + [("big.bin", big)], method=zipfile.ZIP_STORED)
        whole = self.module + with_big
        self.assertGreater(len(whole), 150000)

        def cut(length, name):
            path = os.path.join(self.case, name)
            with open(path, "wb") as f:
                f.write(whole[:length])
            return path

        def folder_in_the_way(dest):
            os.makedirs(os.path.join(dest, "readme.txt"))

        others = {k: v for k, v in SMALL.items() if k != "data/numbers.txt"}
        rows = [
            # label, installer, what the destination holds first, code,
            # the destination after, the error line
            ("damaged deflated member", self.sfx(archive=damaged_data(zip_bytes(SMALL_MEMBERS), "data/numbers.txt"),
                                                 name="damaged.exe"),
             None, 4, others, "The archive is either in unknown format or damaged"),
            ("last 5,000 bytes gone", cut(len(whole) - 5000, "short.exe"), None, 4, {},
             "The archive is either in unknown format or damaged"),
            ("cut at 150,000 bytes", cut(150000, "cut.exe"), None, 4, {},
             "The archive is either in unknown format or damaged"),
            ("stored member with a bad CRC",
             self.sfx(archive=wrong_crc(zip_bytes(SMALL_MEMBERS, method=zipfile.ZIP_STORED), "data/numbers.txt"),
                      name="crc.exe"), None, 3, others, "CRC failed in data"),
            ("a folder in the way of a file", self.sfx(script=b"Overwrite=1\r\n", name="plain.exe"), folder_in_the_way, 9,
             {k: v for k, v in SMALL.items() if k != "readme.txt"}, "Cannot create readme.txt"),
        ]
        for label, exe, prepare, code, tree, error in rows:
            for mode in ("quiet", "-s"):
                with self.subTest(label, mode=mode):
                    dest = self.folder("%s-%s" % (os.path.basename(exe), mode))
                    if prepare:
                        prepare(dest)
                    if mode == "quiet":
                        got, lines = self.quiet(exe, cwd=dest)
                        self.assertFailure(lines, code, error)
                    else:
                        got = self.closed_after_notice(exe, dest)
                    self.assertEqual(got, code)
                    self.assertEqual(files_below(dest), tree)

    def test_full_disk_leaves_no_partial_file(self):
        rng = random.Random(RNG_SEED)
        exe = self.sfx([("first.txt", b"first\r\n"), ("big.bin", rng.randbytes(400000))], name="full.exe")
        full = self.folder("full")
        self.assertEqual(os.geteuid(), 0, "mounting the small file system needs root")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=200k", "tmpfs", full], check=True)
        try:
            for mode in ("quiet", "-s"):
                with self.subTest(mode=mode):
                    dest = os.path.join(full, mode)
                    os.makedirs(dest)
                    if mode == "quiet":
                        got, lines = self.quiet(exe, cwd=dest)
                        self.assertFailure(lines, 5, "Write error in the file big.bin")
                    else:
                        got = self.closed_after_notice(exe, dest)
                    self.assertEqual(got, 5)
                    self.assertEqual(files_below(dest), {"first.txt": b"first\r\n"})
                    subprocess.run(["rm", "-rf", dest], check=True)
        finally:
            subprocess.run(["umount", "-l", full], check=False)

    def test_passwords_from_the_environment(self):
        exe = self.encrypted_sfx({"secret.txt": b"classified\r\n"}, password=b"secret", wrong=(b"wrong", b""))
        for label, env, code in (("right", {"PELLIX_SFX_PASSWORD": "secret"}, 0),
                                 ("wrong", {"PELLIX_SFX_PASSWORD": "wrong"}, 6), ("none", None, 6)):
            with self.subTest(label):
                dest = self.folder("enc-" + label)
                got, lines = self.quiet(exe, cwd=dest, env=env)
                self.assertEqual(got, code)
                self.assertEqual(files_below(dest), {"secret.txt": b"classified\r\n"} if code == 0 else {})
                if code:
                    self.assertFailure(lines, code, "Wrong password for secret.txt")
                self.assertFalse([line for line in lines if "secret" in line and "secret.txt" not in line])
        # With -s a person answers: a wrong password, then Close.
        dest = self.folder("enc-typed")
        r = self.robot()
        r.start(exe, ["-s"], cwd=dest)
        ask = r.window("caption=Enter password", "visible=1")["hwnd"]
        r("settext", ask, IDS["IDC_PASSWORD_EDIT"], "wrong")
        r.click(ask, INSTALL)
        box = r.msgbox()
        r.msgbox("OK")
        r.wait(box["owner"], INSTALL, "texthas=" + CLOSE, "enabled=1", "visible=1")
        r.click(box["owner"], INSTALL)
        self.assertEqual(r.wait_exit(), 6)
        self.assertEqual(files_below(dest), {})

    def test_questions_take_their_unattended_answer(self):
        licence = b"Silent=2\r\nLicense=Terms\r\n{\r\nRead this first.\r\n}\r\n"
        temp = b"TempMode=Install the tool now?,Question\r\n"
        for label, script, code in (("licence", licence, 0), ("temporary folder question", temp, 0),
                                    ("setup program missing", b"Setup=no-such-program.exe\r\n", 8)):
            with self.subTest(label):
                dest = self.folder("q-" + label.split()[0])
                got, lines = self.quiet(self.sfx(script=script, name=label.split()[0] + ".exe"), cwd=dest)
                self.assertEqual(got, code)
                if code:
                    self.assertFailure(lines, code, "Cannot start")
                if label != "temporary folder question":
                    self.assertExtracted(dest)

    def test_second_run_replaces_unless_the_script_keeps(self):
        for script, kept in ((b"", False), (b"Overwrite=2\r\n", True)):
            with self.subTest(script=script):
                exe = self.sfx(script=script, name="again%d.exe" % kept)
                dest = self.folder("again%d" % kept)
                self.assertEqual(self.quiet(exe, cwd=dest)[0], 0)
                with open(os.path.join(dest, "readme.txt"), "wb") as f:
                    f.write(b"changed by the user")
                got, lines = self.quiet(exe, cwd=dest)
                self.assertEqual(got, 0)
                found = files_below(dest)
                self.assertEqual(found["readme.txt"], b"changed by the user" if kept else SMALL["readme.txt"])
                self.assertEqual("Replacing readme.txt" in lines, not kept)

    def test_destination_from_the_command_line(self):
        # Spaces and characters outside the ANSI code page, over the
        # script's Path; and a drive that does not exist.
        exe = self.sfx(script=b"Path=C:\\Elsewhere\r\n", name="dir.exe")
        dest = os.path.join(self.case, "My Tools \u65e5\u672c\u8a9e")
        got, lines = self.quiet(exe, ['"/dir=%s"' % wineenv.win_path(dest)])
        self.assertEqual(got, 0)
        self.assertExtracted(dest)
        self.assertIn("Extracting readme.txt", lines)
        got, lines = self.quiet(exe, ["/dir=Q:\\nowhere"])
        self.assertEqual(got, 1)
        self.assertFailure(lines, 1, "folder is not accessible")
        # A person at the screen sees it in the start dialog, and may
        # still change it.
        r = self.robot()
        r.start(exe, ['"/dir=%s"' % wineenv.win_path(dest)], cwd=self.folder("cwd"))
        dlg = r.start_dialog()
        self.assertEqual(r.dump(dlg)["byId"][DESTINATION]["text"], wineenv.win_path(dest))
        self.shot("start-dialog-destination-from-command-line", r, dlg)
        r.click(dlg, CANCEL)
        self.assertEqual(r.wait_exit(), 255)

    def test_memory_does_not_grow_with_the_members(self):
        # Names whose digits, dots and separators cut each line of the log
        # into many pieces: under Wine a rich edit control keeps kilobytes
        # for each line it holds, tens of megabytes here, which a log pane
        # that nobody sees must not cost. The peak is the wine process's own
        # high-water mark (VmHWM), read until it ends: the kernel's figure
        # for a waited child (ru_maxrss) keeps the test process's size from
        # before the exec, which other tests may have made large.
        names = ["d%02d/f-%04d_v1.2.txt" % (i // 100, i) for i in range(2000)]
        installers = [("one", self.sfx([("one.txt", b"x" * len(names))], name="one.exe")),
                      ("many", self.sfx([(name, b"x") for name in names], name="many.exe"))]
        peaks = {}
        for label, exe in installers:
            dest = self.folder(label)
            proc = subprocess.Popen(wineenv.wine_command([exe, "/quiet"], dest), cwd=dest, env=self.env.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            peak = 0
            deadline = time.monotonic() + 300
            while proc.poll() is None and time.monotonic() < deadline:
                try:
                    with open("/proc/%d/status" % proc.pid) as f:
                        hwm = [line.split()[1] for line in f if line.startswith("VmHWM:")]
                    peak = max(peak, int(hwm[0])) if hwm else peak
                except (OSError, ValueError):
                    pass
                time.sleep(0.05)
            if proc.poll() is None:
                proc.kill()
            self.assertEqual(proc.wait(), 0, label)
            self.assertEqual(len(files_below(dest)), 1 if label == "one" else len(names))
            peaks[label] = peak / 1024  # MiB
        print("peak MiB: %s" % ", ".join("%s %.1f" % item for item in peaks.items()))
        self.assertLess(peaks["many"] - peaks["one"], 8)

    def test_temporary_folder_carrier_passes_on_its_programs_failure(self):
        # The setup program (a test program that ends with code 2 when it is
        # given too few arguments) is waited for; its code is the run's.
        with open(self.tool("sleeper.exe"), "rb") as f:
            program = f.read()
        exe = self.sfx([("sleeper.exe", program)], script=b"TempMode\r\nSetup=sleeper.exe\r\n", name="carrier.exe")
        got, lines = self.quiet(exe)
        self.assertEqual(got, 2)
        self.assertFailure(lines, 2, "ended with exit code 2")


class InstalledTimesTest(InstallerCase):
    """mksfx gives each member its time in UTC (an extended timestamp), and
    the module sets it: the installed file has the same instant in every
    zone. A member with a DOS time only is the control: its time counts as
    local time, so that the zones are seen to differ."""

    def test_the_same_instant_in_two_zones(self):
        when = 1700000000  # 2023-11-14 22:13:20 UTC
        tree = self.folder("tree")
        path = os.path.join(tree, "timed.txt")
        with open(path, "wb") as f:
            f.write(b"on time\r\n")
        os.utime(path, (when, when))
        built = os.path.join(self.case, "timed.exe")
        subprocess.run([os.path.join(wineenv.ROOT, "dist", "mksfx"), "build", "-o", built, "--module",
                        MODULE, tree], check=True, capture_output=True)
        dos_only = self.sfx([(zipfile.ZipInfo("dos.txt", (2023, 11, 14, 22, 13, 20)), b"dos\r\n")], name="dos.exe")
        seen = {}
        for zone in ("UTC", "America/New_York"):
            for exe in (built, dos_only):
                dest = self.folder("%s-%s" % (os.path.basename(exe), zone.replace("/", "-")))
                got, _ = self.quiet(exe, cwd=dest, env={"TZ": zone})
                self.assertEqual(got, 0)
                name = "tree/timed.txt" if exe == built else "dos.txt"
                seen[(exe, zone)] = int(os.stat(os.path.join(dest, name)).st_mtime)
        self.assertEqual(seen[(built, "UTC")], when)
        self.assertEqual(seen[(built, "America/New_York")], when)
        self.assertNotEqual(seen[(dos_only, "UTC")], seen[(dos_only, "America/New_York")],
                            "the zone did not reach Wine: the test shows nothing")

    quiet = UnattendedTest.quiet


if __name__ == "__main__":
    import unittest
    unittest.main()
