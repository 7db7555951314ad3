"""The module's five dialogs at 96, 144 and 192 DPI under Wine (the
prefix's LogPixels): the module is DPI-aware, so the system draws it at the
display's resolution without stretching, and the dialogs must come out
whole at every one of them: no control outside its dialog or over another
(a group box holds the controls inside it, clear of its sides), every
label's and button's text wide enough for its control.

One installer brings up all five: the licence (License), the start dialog,
the replace question for a member that exists, the rename dialog behind
Rename, and the password question for the encrypted member. Screenshots of
each land in build/e2e-shots/dpi-<dpi>-<dialog>.png, to be looked at.

Run from the repository's root after ./run build:
python3 -m unittest tests.e2e.test_dpi
"""
import os
import tempfile

from tests.e2e.installercase import InstallerCase, files_below
from tests.wine import wineenv
from tests.wine.robot import IDCANCEL, IDOK, IDS, INSTALL

RENAME = IDS["IDC_REPLACE_RENAME"]
YES = IDS["IDC_REPLACE_YES"]
PASSWORD_EDIT = IDS["IDC_PASSWORD_EDIT"]
SIDE = IDS["IDC_START_SIDE"]

SS_TYPEMASK, SS_ICON, SS_BITMAP, SS_ETCHEDHORZ = 0x1F, 0x3, 0xE, 0x10
SS_ELLIPSISMASK = 0xC000
BS_TYPEMASK, BS_GROUPBOX = 0xF, 0x7

NEW = {"a.txt": b"new a\r\n", "b.txt": b"new b\r\n"}
SCRIPT = b"License\r\n{\r\nTerms of use: be kind.\r\n}\r\n"


def inside(inner, outer):
    return outer[0] <= inner[0] and outer[1] <= inner[1] and inner[2] <= outer[2] and inner[3] <= outer[3]


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def layout_faults(dump, dpi):
    """What is clipped or overlaps in a dialog, from the robot's dump."""
    faults = []
    client = dump["client"]
    controls = [c for c in dump["children"] if c["parent"] == dump["hwnd"] and c["visible"]]
    boxes = [c for c in controls if c["class"].lower() == "button" and c["style"] & BS_TYPEMASK == BS_GROUPBOX]
    for c in controls:
        label = "%s %d %r" % (c["class"], c["id"], c["text"])
        r = c["rect"]
        if not inside(r, client):
            faults.append("%s at %s lies outside the dialog %s" % (label, r, client))
        width = r[2] - r[0]
        kind = c["class"].lower()
        if kind == "static" and c["style"] & SS_TYPEMASK not in (SS_ICON, SS_BITMAP, SS_ETCHEDHORZ) and \
                not c["style"] & SS_ELLIPSISMASK and c["textWidth"] > width:
            faults.append("%s: its text needs %d pixels, it has %d" % (label, c["textWidth"], width))
        if kind == "button" and c not in boxes and c["textWidth"] + 6 > width:
            faults.append("%s: its text needs %d pixels and a margin, it has %d" % (label, c["textWidth"], width))
    for i, a in enumerate(controls):
        for b in controls[i + 1:]:
            if a in boxes or b in boxes:
                continue
            if overlap(a["rect"], b["rect"]):
                faults.append("%s %d %r at %s overlaps %s %d %r at %s" % (
                    a["class"], a["id"], a["text"], a["rect"], b["class"], b["id"], b["text"], b["rect"]))
    # A themed group box paints a band inside its frame: what it holds keeps
    # clear of its sides (4 pixels at 96 DPI, scaled, and 2 for the frame).
    margin = round(4 * dpi / 96) + 2
    for box in boxes:
        b = box["rect"]
        for c in controls:
            r = c["rect"]
            if c is box or not overlap(r, b):
                continue
            if not inside(r, b):
                faults.append("%s %d %r at %s crosses the group box at %s" % (c["class"], c["id"], c["text"], r, b))
            elif r[0] - b[0] < margin or b[2] - r[2] < margin:
                faults.append("%s %d %r at %s lies within %d pixels of the side of the group box at %s" % (
                    c["class"], c["id"], c["text"], r, margin, b))
    return faults


class DpiTest(InstallerCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A prefix of its own, whose DPI the cases change, on a screen where
        # the start dialog fits at 192 DPI.
        cls.env = wineenv.WineEnv(name="dpi", screen="2400x1800x24")
        cls.work = tempfile.mkdtemp(prefix="installer-", dir=cls.env.dir)

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def set_dpi(self, dpi):
        # Wine reads the system DPI when a process starts: the desktop's
        # setting first, the font setting of the current configuration next.
        self.env.reg_add(r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", str(dpi))
        self.env.reg_add(r"HKCC\Software\Fonts", "LogPixels", "REG_DWORD", str(dpi))

    def check(self, r, hwnd, dpi, name):
        r("sleep", 500)  # the dialog painted whole before the picture
        self.shot("dpi-%d-%s" % (dpi, name), r, hwnd)
        d = r.dump(hwnd)
        self.assertEqual(layout_faults(d, dpi), [], "%s at %d DPI" % (name, dpi))
        return d

    def test_five_dialogs_whole_at_96_144_and_192_dpi(self):
        exe = self.encrypted_sfx(NEW, wrong=[b"wrong"], script=SCRIPT)
        sizes = {}
        for dpi in (96, 144, 192):
            with self.subTest(dpi=dpi):
                self.set_dpi(dpi)
                self.case = self.folder("dpi%d" % dpi)
                dest = self.folder("dest")
                with open(os.path.join(dest, "a.txt"), "wb") as f:
                    f.write(b"old a\r\n")
                r = self.robot()
                r.start(exe, cwd=dest)
                licence = r.window("caption=License", "visible=1")["hwnd"]
                self.check(r, licence, dpi, "licence")
                r.click(licence, IDOK)
                start = r.start_dialog()
                d = self.check(r, start, dpi, "start")
                line = [c["rect"] for c in d["children"] if c["style"] & SS_TYPEMASK == SS_ETCHEDHORZ][0]
                sizes[dpi] = (d["client"][3], d["byId"][SIDE]["rect"], line)
                r.click(start, INSTALL)
                replace = r.window("caption=Confirm file replace", "visible=1")["hwnd"]
                self.check(r, replace, dpi, "replace")
                r.click(replace, RENAME)
                rename = r.window("caption=Rename", "visible=1")["hwnd"]
                self.check(r, rename, dpi, "rename")
                r.click(rename, IDCANCEL)
                r.wait(rename, 0, "gone=1")
                replace = r.window("caption=Confirm file replace", "visible=1", "not=%d" % replace)["hwnd"]
                r.click(replace, YES)
                ask = r.window("caption=Enter password", "visible=1")["hwnd"]
                r("settext", ask, PASSWORD_EDIT, "secret")
                self.check(r, ask, dpi, "password")
                r.click(ask, IDOK)
                self.assertEqual(r.wait_exit(), 0)
                self.assertEqual(files_below(dest), NEW)
        # The dialogs grew with the DPI (the system did not stretch a
        # 96-DPI picture of them), and the side picture with them: a static
        # control resizes itself to its picture, which fills the height of
        # its place in the template (9 to 195 dialog units, the line below
        # at 201) at every DPI.
        self.assertEqual(sorted(sizes), [96, 144, 192])
        for dpi in (144, 192):
            self.assertGreater(sizes[dpi][0] / sizes[96][0], dpi / 96 * 0.8)
        for dpi, (height, side, line) in sizes.items():
            self.assertAlmostEqual((side[3] - side[1]) / (line[1] - side[1]), 186 / 192, delta=0.02, msg=dpi)
