"""Installers whose module copy mksfx build changed, and signed installers,
run under Wine.

- Each --elevation level: the copy still runs and extracts.
- --icon and --version-info: the start dialog's caption shows the new icon
  (its pixels on the screen), and GetFileVersionInfo (verprobe.exe) reads
  the values back.
- Signed with osslsigncode and a test certificate made here: a small
  signature, one grown past the 66000 bytes of the end record search by a
  long certificate chain, and a 65535-byte script under a signature. Each
  passes `osslsigncode verify`, `mksfx test` says it is signed and where
  the archive ends, and it extracts.
- Scripts of 32745, 32746 and 65535 bytes, signed and not: the module and
  `mksfx list` read each whole (scripts over 32745 bytes were once lost).

Run from the repository's root after ./run build:
python3 -m unittest tests.e2e.test_module_options
"""
import os
import subprocess

from tests.e2e.installercase import MODULE, InstallerCase, files_below
from tests.mksfx.test_module_options import LEVELS, VERSION, make_icon
from tests.tools import signing
from tests.wine import wineenv
from tests.wine.robot import CANCEL, DESTINATION, INSTALL, TOOLS

MKSFX = os.path.join(wineenv.ROOT, "dist", "mksfx")
CERTS = os.path.join(wineenv.ROOT, "build", "test-certs")
FILES = {"readme.txt": b"Read me.\r\n" * 40, "bin/tool.dat": bytes(range(256)) * 100}


def red_pixels(png, box):
    """How many pixels of the box (left, top, right, bottom) in the image
    are pure red, as a solid red icon draws."""
    left, top, right, bottom = box
    raw = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                          "+repage", "-depth", "8", "rgb:-"], capture_output=True, check=True, timeout=60).stdout
    return sum(1 for i in range(0, len(raw) - 2, 3) if raw[i] > 200 and raw[i + 1] < 60 and raw[i + 2] < 60)


class ModuleOptionsTest(InstallerCase):
    def tree(self):
        top = self.folder("tree")
        for name, data in FILES.items():
            os.makedirs(os.path.dirname(os.path.join(top, name)), exist_ok=True)
            with open(os.path.join(top, name), "wb") as f:
                f.write(data)
        return top + "/"

    def build(self, *options, script=None, name="setup.exe"):
        out = os.path.join(self.case, name)
        args = [MKSFX, "build", "-o", out, "--module", MODULE]
        if script is not None:
            path = os.path.join(self.case, "script.txt")
            with open(path, "wb") as f:
                f.write(script)
            args += ["--script", path]
        r = subprocess.run(args + list(options) + [self.tree()], capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out

    def extracts_silently(self, exe):
        dest = self.folder("dest-" + os.path.basename(exe))
        code, out, err = self.env.run([exe, "-s"], cwd=dest, timeout=120)
        self.assertEqual(code, 0, err[-2000:])
        self.assertEqual(files_below(dest), FILES)

    def test_each_execution_level_runs(self):
        for level in LEVELS:
            with self.subTest(level):
                self.extracts_silently(self.build("--elevation", level, name=level + ".exe"))

    def test_icon_in_the_caption_and_version_info_read_back(self):
        icon = make_icon(os.path.join(self.case, "red.ico"), [16, 20, 24, 32, 48, 64], "red")
        info = ",".join("%s=%s" % (k, v.replace(",", "\\,")) for k, v in VERSION.items())
        exe = self.build("--icon", icon, "--version-info", info)
        code, out, err = self.env.run([os.path.join(TOOLS, "verprobe.exe"), wineenv.win_path(exe)])
        self.assertEqual(code, 0, out + err)
        lines = out.encode("latin-1").decode("utf-8").splitlines()
        self.assertIn("fixed FileVersion=1.2.3.4", lines)
        self.assertIn("fixed ProductVersion=2.5.0.0", lines)
        for key, value in VERSION.items():
            self.assertIn("%s=%s" % (key, value), lines)
        # The caption's icon, drawn by Wine at the left of the caption bar:
        # solid red, where the module's own icon has no red at all.
        for label, path in (("own", os.path.join(self.case, "plain.exe")), ("red", exe)):
            if label == "own":
                path = self.build(name="plain.exe")
            r = self.robot()
            r.start(path, cwd=self.folder("cwd-" + label))
            dlg = r.start_dialog()
            window = r.dump(dlg)["rect"]
            shot = self.shot("module-options-caption-" + label, r, dlg)
            caption = (0, 0, min(48, window[2] - window[0]), min(40, window[3] - window[1]))
            found = red_pixels(shot, caption)
            if label == "red":
                self.assertGreater(found, 100, "the caption shows no red icon")
            else:
                self.assertEqual(found, 0)
            r.click(dlg, CANCEL)
            r.wait_exit()

    def test_signed_installers_extract_and_verify(self):
        big_script = b"Title=Signed\r\n"
        big_script += b";" * (65535 - len(big_script) - 2) + b"\r\n"
        self.assertEqual(len(big_script), 65535)
        cases = [("small", 0, None), ("long-chain", 90, None), ("script-65535", 0, big_script)]
        for label, intermediates, script in cases:
            with self.subTest(label):
                chain = signing.make_chain(os.path.join(CERTS, "chain-%d" % intermediates), intermediates)
                built = self.build(script=script, name=label + ".exe")
                signed = signing.sign(chain, built, os.path.join(self.case, label + "-signed.exe"))
                table, size = signing.certificate_table(signed)
                self.assertGreaterEqual(table, os.path.getsize(built))
                if intermediates:
                    self.assertGreater(size, 66000)
                verified = signing.verify(chain, signed)
                self.assertEqual(verified.returncode, 0, verified.stdout[-2000:] + verified.stderr[-2000:])
                tested = subprocess.run([MKSFX, "test", signed], capture_output=True, text=True, timeout=120)
                self.assertEqual(tested.returncode, 0, tested.stdout)
                self.assertIn("signed: the archive ends where the signature begins, at offset %d" % table,
                              tested.stdout)
                self.extracts_silently(signed)
        # An installer as built says it is not signed.
        tested = subprocess.run([MKSFX, "test", built], capture_output=True, text=True, timeout=120)
        self.assertIn("not signed", tested.stdout.splitlines())

    def test_scripts_of_every_length_take_effect_signed_or_not(self):
        # A comment reaches 65535 bytes; the module once searched only the
        # last 32768 bytes of its file, which lost every script over 32745.
        chain = signing.make_chain(os.path.join(CERTS, "chain-0"), 0)
        for length in (32745, 32746, 65535):
            for signed in (False, True):
                label = "script-%d-%s" % (length, "signed" if signed else "plain")
                with self.subTest(label):
                    dest = os.path.join(self.case, label)
                    script = b"Title=Row %d\r\nPath=%s\r\n" % (length, wineenv.win_path(dest).encode())
                    script += b";" * (length - len(script) - 2) + b"\r\n"
                    self.assertEqual(len(script), length)
                    exe = self.build(script=script, name=label + ".exe")
                    if signed:
                        exe = signing.sign(chain, exe, os.path.join(self.case, label + "-signed.exe"))
                        self.assertNotEqual(signing.certificate_table(exe), (0, 0))
                    listed = subprocess.run([MKSFX, "list", exe], capture_output=True, text=True, timeout=120)
                    self.assertEqual(listed.returncode, 0, listed.stderr)
                    lines = listed.stdout.splitlines()
                    self.assertIn("script (%d bytes):" % length, lines)
                    self.assertIn("  | Title=Row %d" % length, lines)
                    r = self.robot()
                    r.start(exe, cwd=self.folder("cwd-" + label))
                    dlg = r.start_dialog()
                    d = r.dump(dlg)
                    self.assertEqual(d["caption"], "Row %d" % length)
                    self.assertEqual(d["byId"][DESTINATION]["text"], wineenv.win_path(dest))
                    r.click(dlg, INSTALL)
                    self.assertEqual(r.wait_exit(), 0)
                    self.assertEqual(files_below(dest), FILES)
