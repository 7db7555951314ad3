"""What mksfx build writes into its copy of the real modules: the manifest
(the modules' own, and the execution level of --elevation), the icon of
--icon and the version resource of --version-info, read back with Debian's
PE readers (python3-pefile, icoutils); the refusals; the Program Files
warning. The copies run under wine64 in tests/e2e/test_module_options.py.

Run after ./run build: python3 -m unittest tests.mksfx.test_module_options
"""
import os
import re
import subprocess
import tempfile
import unittest
import xml.dom.minidom

from tests.tools.pecheck import icon_images, pe_report

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MKSFX = os.environ.get("PELLIX_MKSFX", os.path.join(ROOT, "dist", "mksfx"))
MODULES = [os.path.join(ROOT, "dist", m) for m in ("zipsfx32.exe", "zipsfx64.exe")]

# The supportedOS ids: Vista, 7, 8, 8.1, 10 and 11.
SUPPORTED_OS = {"{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}
LEVELS = ["asInvoker", "highestAvailable", "requireAdministrator"]
VERSION = {"ProductName": "Pellix Demo \u00e9dition", "FileDescription": "Demo installer",
           "CompanyName": "Pellix, Ltd.", "LegalCopyright": "\u00a9 2026 Pellix", "ProductVersion": "2.5",
           "FileVersion": "1.2.3.4"}


def run(*args):
    return subprocess.run([MKSFX] + [str(a) for a in args], capture_output=True, timeout=120)


def manifest_facts(text):
    """(execution level, supportedOS ids, dpiAware text, Common Controls version)."""
    doc = xml.dom.minidom.parseString(text)
    level = [e.getAttribute("level") for e in doc.getElementsByTagName("requestedExecutionLevel")]
    ids = {e.getAttribute("Id") for e in doc.getElementsByTagName("supportedOS")}
    dpi = [e.firstChild.data.strip() for e in doc.getElementsByTagName("dpiAware")]
    controls = [e.getAttribute("version") for e in doc.getElementsByTagName("assemblyIdentity")
                if e.getAttribute("name") == "Microsoft.Windows.Common-Controls"]
    return level, ids, dpi, controls


def make_icon(path, sizes, color="red"):
    """An .ico of solid squares made by ImageMagick, one image per size."""
    subprocess.run(["convert", "-size", "256x256", "xc:" + color, "-define",
                    "icon:auto-resize=" + ",".join(str(s) for s in sizes), path], check=True, timeout=60)
    return path


class ModuleOptionsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mksfx-module-")
        self.payload = self.write("app/readme.txt", b"read me\r\n")

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.dir])

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def build(self, module, *options, name="setup.exe"):
        out = os.path.join(self.dir, name)
        r = run("build", "-o", out, "--module", module, *options, self.payload)
        self.assertEqual(r.returncode, 0, r.stderr)
        tested = run("test", out)
        self.assertEqual(tested.returncode, 0, tested.stdout)
        return out

    def assertValidImage(self, report):
        """Sections in order, aligned, not overlapping, the resource and
        relocation directories on their sections, SizeOfImage at the last
        section's aligned end, the checksum right."""
        self.assertTrue(report["checksum_ok"])
        sections = report["sections"]
        for a, b in zip(sections, sections[1:]):
            self.assertGreaterEqual(b["rva"], a["rva"] + a["vsize"], (a, b))
            if b["rawsize"]:
                self.assertGreaterEqual(b["raw"], a["raw"] + a["rawsize"], (a, b))
        for s in sections:
            self.assertEqual(s["rva"] % report["section_alignment"], 0, s)
            self.assertEqual(s["raw"] % report["file_alignment"], 0, s)
            self.assertEqual(s["rawsize"] % report["file_alignment"], 0, s)
        last = sections[-1]
        align = report["section_alignment"]
        self.assertEqual(report["size_of_image"], (last["rva"] + last["vsize"] + align - 1) // align * align)
        byName = {s["name"]: s for s in sections}
        self.assertEqual(report["resource_directory"], [byName[".rsrc"]["rva"], byName[".rsrc"]["vsize"]])
        if ".reloc" in byName:
            self.assertEqual(report["reloc_directory"][0], byName[".reloc"]["rva"])
        else:  # the i686 module has no relocations
            self.assertEqual(report["reloc_directory"], [0, 0])
        self.assertEqual(report["size_of_initialized_data"],
                         sum(s["rawsize"] for s in sections if s["data"] and not s["code"]))

    def test_both_modules_carry_the_manifest(self):
        for module in MODULES:
            with self.subTest(os.path.basename(module)):
                report = pe_report(module)
                level, ids, dpi, controls = manifest_facts(report["manifest"])
                self.assertEqual(level, ["asInvoker"])
                self.assertEqual(ids, SUPPORTED_OS)
                self.assertEqual(dpi, ["true"])
                self.assertEqual(controls, ["6.0.0.0"])
                self.assertTrue(report["checksum_ok"])

    def test_elevation_writes_each_level_in_place(self):
        for module in MODULES:
            with open(module, "rb") as f:
                original = f.read()
            for level in LEVELS:
                with self.subTest(module=os.path.basename(module), level=level):
                    out = self.build(module, "--elevation", level)
                    report = pe_report(out)
                    self.assertEqual(manifest_facts(report["manifest"])[0], [level])
                    self.assertEqual(manifest_facts(report["manifest"])[1], SUPPORTED_OS)
                    with open(out, "rb") as f:
                        copy = f.read(len(original))
                    # Only the manifest's level and the checksum differ.
                    changed = [i for i in range(len(original)) if original[i] != copy[i]]
                    manifest = original.find(b'level="asInvoker"')
                    checksum = report_checksum_offset(original)
                    self.assertTrue(all(manifest <= i < manifest + 40 or checksum <= i < checksum + 4
                                        for i in changed), changed[:20])
                    self.assertValidImage(report)

    def test_icon_and_version_info_rebuild_the_resource_section(self):
        icon = make_icon(os.path.join(self.dir, "app.ico"), [16, 24, 32, 48, 64, 256])
        info = ",".join("%s=%s" % (k, v.replace(",", "\\,")) for k, v in VERSION.items())
        for module in MODULES:
            with self.subTest(os.path.basename(module)):
                before = pe_report(module)
                out = self.build(module, "--icon", icon, "--version-info", info, "--elevation",
                                 "highestAvailable", name=os.path.basename(module))
                report = pe_report(out)
                # pefile's guess from byte counts (a small file with much
                # 0xFF in its icons and tables) is not about the structure.
                self.assertEqual([w for w in report["warnings"] if not w.startswith("Byte 0x")], [])
                self.assertValidImage(report)
                self.assertEqual(report["version_strings"], VERSION)
                signature, file_ms, file_ls, product_ms, product_ls = report["fixed"]
                self.assertEqual((signature, file_ms, file_ls), (0xFEEF04BD, 0x10002, 0x30004))
                self.assertEqual((product_ms, product_ls), (0x20005, 0))
                self.assertEqual(icon_images(out), icon_images(icon))
                self.assertEqual(manifest_facts(report["manifest"])[0], ["highestAvailable"])
                # Everything else is there unchanged: dialogs, strings, bitmap.
                for kind in ("2", "5", "6"):
                    self.assertEqual(report["resources"][kind], before["resources"][kind], kind)
                # The images of the old icon are gone, the new ones all there.
                self.assertEqual(len(report["resources"]["3"]), 6)

    def test_version_info_alone_keeps_the_icon(self):
        out = self.build(MODULES[1], "--version-info", "FileVersion=7.0")
        report = pe_report(out)
        self.assertValidImage(report)
        self.assertEqual(report["version_strings"], {"FileVersion": "7.0"})
        self.assertEqual(report["fixed"][1:3], [0x70000, 0])
        self.assertEqual(icon_images(out), icon_images(MODULES[1]))

    def test_bad_icon_files_and_version_info_are_refused(self):
        good = make_icon(os.path.join(self.dir, "good.ico"), [16, 32])
        with open(good, "rb") as f:
            data = f.read()
        icons = {
            "text.ico": (b"not an icon at all\n", "no icon directory"),
            "empty.ico": (b"\0\0\1\0\0\0", "no image"),
            "cut.ico": (data[:6 + 16], "directory is cut short"),
            "outside.ico": (data[:data.find(b"\x89PNG") if b"\x89PNG" in data else 60], "lies outside"),
            "cursor.ico": (b"\0\0\2\0" + data[4:], "no icon directory"),
        }
        out = os.path.join(self.dir, "refused.exe")
        for name, (content, why) in icons.items():
            with self.subTest(name):
                r = run("build", "-o", out, "--module", MODULES[1], "--icon", self.write(name, content),
                        self.payload)
                self.assertEqual(r.returncode, 1)
                self.assertIn(b"not an icon file (.ico)", r.stderr)
                self.assertIn(why.encode(), r.stderr)
                self.assertFalse(os.path.exists(out))
        number = "is one to four numbers from 0 to 65535 separated by dots"
        for value, why in (("Product=X", "KEY one of"), ("FileVersion", "KEY one of"),
                           ("FileVersion=1,FileVersion=2", "twice"), ("FileVersion=70000.1", number),
                           ("FileVersion=1.2.3.4.5", number), ("ProductVersion=abc", number),
                           ("FileVersion=1..2", number), ("FileVersion=", number), ("ProductVersion=2.", number)):
            with self.subTest(value):
                r = run("build", "-o", out, "--module", MODULES[1], "--version-info", value, self.payload)
                self.assertEqual(r.returncode, 2)  # a wrong command line
                self.assertIn(why.encode(), r.stderr)
                self.assertTrue(r.stderr.startswith(b"mksfx build: --version-info"), r.stderr)
                self.assertFalse(os.path.exists(out))
        r = run("build", "-o", out, "--module", MODULES[1], "--elevation", "admin", self.payload)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"--elevation takes", r.stderr)

    def test_program_files_path_warns_while_the_level_is_asinvoker(self):
        cases = [
            ("Path=%ProgramFiles%\\Demo", [], True),
            ("path=C:\\Program Files (x86)\\Demo", [], True),
            ("Path =%ProgramFiles%\\Demo", [], False),  # no keyword: the installer passes over the line
            ("Path=%ProgramFiles%\\Demo", ["--elevation", "asInvoker"], True),
            ("Path=%ProgramFiles%\\Demo", ["--elevation", "requireAdministrator"], False),
            ("Path=%ProgramFiles%\\Demo", ["--elevation", "highestAvailable"], False),
            ("Path=%LOCALAPPDATA%\\Programs\\Demo", [], False),
            ("Text=Installs into Program Files", [], False),
            # A relative name goes under Program Files too, unless it starts
            # with .\ (below the installer's folder) or climbs out.
            ("Path=My Tool", [], True),
            ("Path=\"Vendor\\My Tool\"", [], True),
            ("Path=My Tool", ["--elevation", "requireAdministrator"], False),
            ("Path=.\\My Tool", [], False),
            ("Path=..\\My Tool", [], False),
            ("Path=C:\\Tools\\My Tool", [], False),
        ]
        for script, options, warns in cases:
            with self.subTest(script=script, options=options):
                s = self.write("setup.txt", (script + "\r\n").encode())
                r = run("build", "-o", os.path.join(self.dir, "w.exe"), "--module", MODULES[1], "--script", s,
                        *options, self.payload)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(b"Program Files, which a standard user cannot write" in r.stderr, warns, r.stderr)
                if warns:
                    self.assertIn(("%s:1: Path=%s %s under Program Files" % (
                        s, script.split("=", 1)[1], "lies" if "Program" in script or "%" in script else "is a relative name: the installer puts it"
                    )).encode(), r.stderr)


def report_checksum_offset(image):
    pe = int.from_bytes(image[0x3C:0x40], "little")
    return pe + 24 + 64


if __name__ == "__main__":
    unittest.main()
