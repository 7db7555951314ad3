"""Paths outside the ANSI code page (1252 here): the module started from
such a folder, and such a destination typed, remembered and used by Setup.

The archives hold ASCII member names; the folders around them carry the
characters.

Run from the repository's root after ./run build:
    python3 -m unittest tests.e2e.test_wide_paths
"""
import os
import unittest

from tests.e2e.installercase import InstallerCase, SMALL_MEMBERS, read_record, wait_for_file
from tests.wine import wineenv
from tests.wine.robot import CANCEL, DESTINATION, INSTALL

# Cyrillic, Japanese and Greek: none of them is in code page 1252.
DOWNLOADS = "Загрузки"
INSTALLER = "安装"
DESTINATION_NAME = "Προορισμός 目的地"


class WidePathTest(InstallerCase):

    def test_module_in_a_folder_outside_the_code_page(self):
        # It reads its script and archive from its own file, publishes its
        # path as sfxname, and the Setup line carries that path whole. (The
        # archive is opened through the engine's file layer by the wide
        # name.)
        record = os.path.join(self.case, "setup.rec")
        folder = self.folder(DOWNLOADS, INSTALLER)
        members = SMALL_MEMBERS + [("argrecorder.exe", self.tool("argrecorder.exe"))]
        exe = self.sfx(members=members, script=b'Setup=argrecorder.exe "%sfxname%"\r\n',
                       name=os.path.join(DOWNLOADS, INSTALLER, "setup.exe"))
        dest = self.folder("dest")
        r = self.robot({"PELLIX_ARGRECORD": wineenv.win_path(record)})
        r.start(exe, ["-s"], cwd=dest)
        self.assertEqual(r.wait_exit(), 0)
        self.assertExtracted(dest)
        self.assertTrue(wait_for_file(record), "Setup did not run")
        # The module's own command-line tail follows the script's arguments.
        self.assertEqual(read_record(record), {"cwd": wineenv.win_path(dest),
                                               "args": [wineenv.win_path(os.path.join(folder, "setup.exe")), "-s"]})

    def test_destination_outside_the_code_page_typed_remembered_and_run_in(self):
        record = os.path.join(self.case, "setup.rec")
        default = wineenv.win_path(os.path.join(self.case, "default"))
        chosen = os.path.join(self.case, DESTINATION_NAME, "app")
        members = SMALL_MEMBERS + [("argrecorder.exe", self.tool("argrecorder.exe"))]
        exe = self.sfx(members=members, script=b"Path=%s\r\nSavePath\r\nSetup=argrecorder.exe\r\n" % default.encode())
        r = self.robot({"PELLIX_ARGRECORD": wineenv.win_path(record)})
        r.start(exe, cwd=self.folder("cwd"))
        dlg = r.start_dialog()
        r("settext", dlg, DESTINATION, wineenv.win_path(chosen))
        self.assertEqual(r.text(dlg, DESTINATION), wineenv.win_path(chosen))
        r.click(dlg, INSTALL)
        self.assertEqual(r.wait_exit(), 0)
        self.assertExtracted(chosen)
        self.assertTrue(wait_for_file(record), "Setup did not run")
        self.assertEqual(read_record(record)["cwd"], wineenv.win_path(chosen))

        # The next run offers it again, after the script's default.
        r = self.robot()
        r.start(exe, cwd=self.folder("cwd2"))
        dlg = r.start_dialog()
        box = r.dump(dlg)["byId"][DESTINATION]
        self.assertEqual(box["text"], wineenv.win_path(chosen))
        self.assertEqual(box["items"], [default, wineenv.win_path(chosen)])
        r.click(dlg, CANCEL)
        self.assertEqual(r.wait_exit(), 255)


if __name__ == "__main__":
    unittest.main()
