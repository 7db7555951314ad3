"""Installers made by dist/mksfx from the module under test, run under Wine.

Each case builds a self-extracting file with `mksfx build`, checks it with
`mksfx test` and Python's zipfile, runs it in the shared Wine prefix (a
silent script, or driven by robot.exe) and compares what the module made
with the input tree: contents, folders, times, the read-only attribute, a
name outside ASCII, an encrypted archive whose password the robot types,
a message block from `mksfx messages --template` whose translations the
robot reads in the start dialog, and a tree whose names Windows takes for
one file: refused, then installed whole once the clash is gone.

Run from the repository's root after ./run build:
python3 -m unittest tests.e2e.test_mksfx
"""
import calendar
import os
import subprocess
import tempfile
import time
import unittest
import zipfile

from tests.e2e.installercase import MODULE
from tests.tools import make_archives
from tests.wine import wineenv
from tests.wine.robot import CANCEL, INSTALL, Robot

MKSFX = os.path.join(wineenv.ROOT, "dist", "mksfx")
CAFE = "caf\u00e9.txt"
STAMP = calendar.timegm((2021, 6, 15, 13, 45, 30))  # an even second; mksfx writes UTC times


def make_tree(top):
    """The input tree: text, a binary, nested and empty folders, a read-only
    file, a dot file and a name outside ASCII; every time set to STAMP."""
    files = {
        "readme.txt": b"Read me.\r\n" * 50,
        "bin/tool.dat": bytes(range(256)) * 300,
        "bin/deep/er/numbers.txt": "".join("%d\n" % i for i in range(20000)).encode(),
        "locked.txt": b"read only\n",
        ".hidden": b"dot file\n",
        CAFE: b"accent\n",
    }
    for name, data in files.items():
        path = os.path.join(top, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(top, "empty"))
    for base, dirs, names in os.walk(top):
        for n in names + dirs:
            os.utime(os.path.join(base, n), (STAMP, STAMP))
    os.chmod(os.path.join(top, "locked.txt"), 0o444)
    return files


class MksfxInstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = wineenv.shared_env()
        cls.work = tempfile.mkdtemp(prefix="mksfx-", dir=cls.env.dir)
        cls.tree = os.path.join(cls.work, "tree")
        cls.files = make_tree(cls.tree)

    def setUp(self):
        self.case = os.path.join(self.work, self._testMethodName[5:40])
        os.makedirs(self.case)
        self.robots = []

    def tearDown(self):
        for n, r in enumerate(self.robots):
            r.close(os.path.join(self.case, "robot-%d.transcript" % n))

    def robot(self):
        r = Robot(self.env, log=os.path.join(self.case, "robot-%d.log" % len(self.robots)))
        self.robots.append(r)
        return r

    def mksfx(self, *args):
        return subprocess.run([MKSFX] + list(args), capture_output=True, text=True, timeout=120)

    def build(self, *args, name="setup.exe"):
        out = os.path.join(self.case, name)
        r = self.mksfx("build", "-o", out, "--module", MODULE, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out

    def assertChecks(self, exe, password=None):
        extra = ["--password-file", password] if password else []
        r = self.mksfx("test", *extra, exe)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with zipfile.ZipFile(exe) as z:
            aes = any(i.compress_type == 99 for i in z.infolist())
            if password:
                with open(password, "rb") as f:
                    z.setpassword(f.read().strip())
            if not aes:
                self.assertIsNone(z.testzip())
        if aes:  # Python's zipfile reads no AES member: 7-Zip checks them
            with open(password, encoding="utf-8") as f:
                secret = f.readline().rstrip("\r\n")
            r = subprocess.run(["7zz", "t", "-p" + secret, exe], capture_output=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def assertTree(self, folder):
        for name, data in self.files.items():
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data, name)
            self.assertEqual(int(os.stat(path).st_mtime), int(STAMP), name)
        self.assertTrue(os.path.isdir(os.path.join(folder, "empty")))
        # Wine keeps the read-only attribute as missing write permission.
        self.assertEqual(os.stat(os.path.join(folder, "locked.txt")).st_mode & 0o222, 0, "read-only attribute lost")
        self.assertNotEqual(os.stat(os.path.join(folder, "readme.txt")).st_mode & 0o200, 0)

    def test_silent_script_extracts_the_tree_with_times_and_attributes(self):
        script = os.path.join(self.case, "script.txt")
        with open(script, "w") as f:
            f.write("Silent=1\r\nTitle=Made by mksfx\r\n")
        exe = self.build("--script", script, self.tree + "/")
        self.assertChecks(exe)
        with zipfile.ZipFile(exe) as z:
            self.assertEqual(z.comment, b"Silent=1\r\nTitle=Made by mksfx\r\n")
            info = z.getinfo("locked.txt")
            self.assertEqual(info.external_attr & 0xFF, 0x21)
            self.assertEqual(info.date_time, time.gmtime(STAMP)[:6])
        dest = os.path.join(self.case, "dest")
        os.makedirs(dest)
        code, _, _ = self.env.run([exe], cwd=dest, timeout=120)
        self.assertEqual(code, 0)
        self.assertTree(dest)

    def test_both_offset_layouts_and_a_store_only_archive_extract(self):
        for n, args in enumerate((["--offsets", "archive"], ["--store"], ["--level", "9", "--offsets", "file"])):
            with self.subTest(args=args):
                script = os.path.join(self.case, "s.txt")
                with open(script, "w") as f:
                    f.write("Silent=1\r\n")
                exe = self.build("--script", script, *args, self.tree + "/", name="layout%d.exe" % n)
                self.assertChecks(exe)
                dest = os.path.join(self.case, "dest%d" % n)
                os.makedirs(dest)
                code, _, err = self.env.run([exe], cwd=dest, timeout=120)
                if code != 0 and not os.listdir(dest):
                    # Nothing extracted, not even the first file: the run
                    # never got going (seen once, exit code 1, on a machine
                    # loaded by four builds). Once more; a module that fails
                    # on its own fails again.
                    code, _, err = self.env.run([exe], cwd=dest, timeout=120)
                self.assertEqual(code, 0, err[-2000:])
                self.assertTree(dest)

    def test_password_typed_through_the_robot(self):
        password = os.path.join(self.case, "password.txt")
        with open(password, "w") as f:
            f.write("s3cret pass\n")
        script = os.path.join(self.case, "script.txt")
        with open(script, "w") as f:
            f.write("Silent=1\r\n")
        parts = [os.path.join(self.tree, p) for p in ("readme.txt", "bin", "locked.txt", CAFE)]
        for encryption in ("aes256", "zipcrypto"):
            with self.subTest(encryption=encryption):
                # The encryption headers are random: the installer is made
                # again until the empty password, which `mksfx test` tries
                # without a password file, fails the check of every member,
                # as the lines below say.
                exe = os.path.join(self.case, "setup-%s.exe" % encryption)
                make_archives.encrypted(exe, lambda: self.build("--script", script, "--password-file", password,
                                                                "--encryption", encryption, *parts,
                                                                name=os.path.basename(exe)),
                                        b"s3cret pass", [b""])
                self.assertChecks(exe, password)
                unchecked = self.mksfx("test", exe)  # no password: the encrypted members fail, each by its name
                self.assertEqual(unchecked.returncode, 1)
                self.assertIn("Wrong password for " + CAFE, unchecked.stderr)
                dest = os.path.join(self.case, "dest-" + encryption)
                os.makedirs(dest)
                r = self.robot()
                r.start(exe, cwd=dest)
                ask = r.window("class=#32770", "caption=Enter password", "visible=1", wait=60)["hwnd"]
                r("settext", ask, 101, "s3cret pass")
                r.click(ask, 1)
                self.assertEqual(r.wait_exit(), 0)
                for name in ("readme.txt", "bin/tool.dat", "bin/deep/er/numbers.txt", "locked.txt", CAFE):
                    with open(os.path.join(dest, name), "rb") as f:
                        self.assertEqual(f.read(), self.files[name], name)

    def test_names_windows_takes_for_one_file_are_refused_then_install_whole(self):
        # README and readme, trail and "trail." (Windows drops the dot, so a
        # name ending in one is refused itself): an installer of this tree
        # would leave one file of each pair.
        tree = os.path.join(self.case, "clash")
        files = {"README": b"upper\n", "readme": b"lower\n", "trail": b"plain\n", "trail.": b"dotted\n",
                 "docs/Guide.txt": b"guide\n" * 100, "docs/guide.TXT": b"other guide\n"}
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            with open(os.path.join(tree, name), "wb") as f:
                f.write(data)
        script = os.path.join(self.case, "script.txt")
        with open(script, "w") as f:
            f.write("Silent=1\r\nOverwrite=1\r\n")
        exe = os.path.join(self.case, "setup.exe")
        r = self.mksfx("build", "-o", exe, "--module", MODULE, "--script", script, tree + "/")
        self.assertEqual(r.returncode, 1)
        self.assertFalse(os.path.exists(exe))
        for pair in (("README", "readme"), ("docs/Guide.txt", "docs/guide.TXT")):
            self.assertIn("%s/%s and %s/%s would be one file on Windows" % (tree, pair[0], tree, pair[1]), r.stderr)
        self.assertIn("%s/trail.: the name ends in a dot, which Windows drops" % tree, r.stderr)
        for name in ("readme", "trail.", "docs/guide.TXT"):
            os.remove(os.path.join(tree, name))
            del files[name]
        r = self.mksfx("build", "-o", exe, "--module", MODULE, "--script", script, tree + "/")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")  # no warning either
        self.assertChecks(exe)
        dest = os.path.join(self.case, "dest")
        os.makedirs(dest)
        for run in range(2):  # the second run over the installed copy: Overwrite=1, no question
            code, _, _ = self.env.run([exe], cwd=dest, timeout=120)
            self.assertEqual(code, 0, "run %d" % run)
            installed = {}
            for base, _, names in os.walk(dest):
                for n in names:
                    with open(os.path.join(base, n), "rb") as f:
                        installed[os.path.relpath(os.path.join(base, n), dest)] = f.read()
            self.assertEqual(installed, files)

    def test_translated_template_changes_the_start_dialog(self):
        template = self.mksfx("messages", "--template", "--lang", "Deutsch")
        self.assertEqual(template.returncode, 0)
        lines = template.stdout.replace('077e53df="Install"', '077e53df="Installieren"')
        lines = lines.replace('e040fd4a="Cancel"', 'e040fd4a="Abbrechen"')
        self.assertNotEqual(lines, template.stdout)
        messages = os.path.join(self.case, "de.txt")
        with open(messages, "w") as f:
            f.write(lines)
        self.assertEqual(self.mksfx("messages", "--check", messages).returncode, 0)
        exe = self.build("--messages", messages, self.tree + "/")
        self.assertChecks(exe)
        listed = self.mksfx("list", exe).stdout
        self.assertIn('077e53df STARTDLG control', listed)
        self.assertIn('"Installieren"', listed)
        r = self.robot()
        r.start(exe, cwd=self.case)
        dialog = r.start_dialog()
        self.assertEqual(r.text(dialog, INSTALL), "Installieren")
        self.assertEqual(r.text(dialog, CANCEL), "Abbrechen")
        self.assertEqual(r.text(dialog, 0), "Pellix self-extracting archive")  # left as it was
        r.click(dialog, CANCEL)
        r.wait_exit()


if __name__ == "__main__":
    unittest.main()
