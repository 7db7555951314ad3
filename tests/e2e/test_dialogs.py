"""The extraction dialogs of the real module end to end under wine64.

An archive member that already exists in the destination brings up the
replace dialog; the cases answer it with each of its buttons (and the rename
dialog behind Rename) and check the tree left behind. The script's Overwrite
command settles the question beforehand. Screenshots land in
build/e2e-shots/dialogs-*.png.

Run after ./run build: python3 -m unittest tests/e2e/test_dialogs.py
"""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_installer as ti  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
import make_archives  # noqa: E402

INSTALL, files_below = ti.INSTALL, ti.files_below

# Replace dialog.
YES, NO, RENAME, YES_ALL, NO_ALL, CANCEL_ALL = 108, 109, 110, 111, 112, 113
# Rename dialog.
NEW_NAME, OLD_NAME, OK, CANCEL = 102, 101, 1, 2

# Password dialog.
PASSWORD_NAME, PASSWORD_EDIT = 102, 101

REPLACE_CAPTION = "Confirm file replace"
PASSWORD_CAPTION = "Enter password"
RENAME_CAPTION = "Rename"

NEW = {"a.txt": b"new a\r\n", "b.txt": b"new b\r\n"}
OLD = {"a.txt": b"old a\r\n", "b.txt": b"old b\r\n"}


class DialogTest(ti.InstallerTest):
    """The installer cases' fixture and helpers, without their cases."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        ti.InstallerTest.serial = 0

    def prepared(self, script=b""):
        """A destination holding the old versions of both members, and the
        installer of the new ones; returns (robot, destination)."""
        dest = self.folder("dest")
        for name, data in OLD.items():
            with open(os.path.join(dest, name), "wb") as f:
                f.write(data)
        exe = self.sfx(members=sorted(NEW.items()), script=script)
        r = self.robot()
        r.start(exe, cwd=dest)
        dlg = r.start_dialog()
        r.click(dlg, INSTALL)
        return r, dest

    def replace_dialog(self, r, name, not_hwnd=None):
        filters = ["caption=" + REPLACE_CAPTION, "visible=1"] + (["not=%d" % not_hwnd] if not_hwnd else [])
        hwnd = r.window(*filters)["hwnd"]
        d = r.dump(hwnd)
        self.assertEqual(d["byId"][101]["text"], name)
        return hwnd

    def test_each_button_on_two_existing_files(self):
        # (answers for a.txt then b.txt, or one answer for all) -> tree, exit
        cases = [
            ("yes-no", [YES, NO], {"a.txt": NEW["a.txt"], "b.txt": OLD["b.txt"]}, 0),
            ("no-yes", [NO, YES], {"a.txt": OLD["a.txt"], "b.txt": NEW["b.txt"]}, 0),
            ("yes-all", [YES_ALL], NEW, 0),
            ("no-all", [NO_ALL], OLD, 0),
            ("cancel", [CANCEL_ALL], OLD, 255),
        ]
        for label, answers, tree, code in cases:
            with self.subTest(label):
                self.case = self.folder(label)
                r, dest = self.prepared()
                last = None
                for n, button in enumerate(answers):
                    hwnd = self.replace_dialog(r, "ab"[n] + ".txt", last)
                    if label == "yes-no" and n == 0:
                        self.shot("dialogs-replace", r, hwnd)
                    r.click(hwnd, button)
                    r.wait(hwnd, 0, "gone=1")
                    last = hwnd
                self.assertEqual(r.wait_exit(), code)
                self.assertEqual(files_below(dest), tree)

    def test_rename_with_a_new_name_and_rename_then_cancel(self):
        r, dest = self.prepared()
        hwnd = self.replace_dialog(r, "a.txt")
        r.click(hwnd, RENAME)
        ren = r.window("caption=" + RENAME_CAPTION, "visible=1")["hwnd"]
        self.assertEqual(r.text(ren, OLD_NAME), "a.txt")
        self.shot("dialogs-rename", r, ren)
        # Cancel in the rename dialog brings the question back.
        r.click(ren, CANCEL)
        r.wait(ren, 0, "gone=1")
        hwnd = self.replace_dialog(r, "a.txt")
        r.click(hwnd, RENAME)
        ren = r.window("caption=" + RENAME_CAPTION, "visible=1", "not=%d" % ren)["hwnd"]
        r("settext", ren, NEW_NAME, "renamed.txt")
        r.click(ren, OK)
        r.wait(ren, 0, "gone=1")
        hwnd = self.replace_dialog(r, "b.txt", hwnd)
        r.click(hwnd, NO)
        self.assertEqual(r.wait_exit(), 0)
        self.assertEqual(files_below(dest), {"a.txt": OLD["a.txt"], "b.txt": OLD["b.txt"],
                                             "renamed.txt": NEW["a.txt"]})

    def test_overwrite_command_settles_the_question(self):
        # 0 asks (answered No to All here), 1 replaces all, 2 skips all.
        for value, tree in ((0, OLD), (1, NEW), (2, OLD)):
            with self.subTest(overwrite=value):
                self.case = self.folder("overwrite%d" % value)
                r, dest = self.prepared(b"Overwrite=%d\r\n" % value)
                if value == 0:
                    r.click(self.replace_dialog(r, "a.txt"), NO_ALL)
                self.assertEqual(r.wait_exit(), 0)
                self.assertEqual(files_below(dest), tree)
                if value:
                    self.assertFalse([w for w in r("windows")["windows"] if w.get("caption") == REPLACE_CAPTION])

    # ---- password --------------------------------------------------------------

    def encrypted_sfx(self):
        """An installer of NEW, both members encrypted with one password by
        Info-ZIP zip; the archive refuses the wrong passwords used here."""
        src = self.folder("src")
        for name, data in NEW.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        path = os.path.join(self.case, "enc.zip")
        make_archives.encrypted(
            path, lambda: subprocess.run(["zip", "-q", "-P", "secret", path] + sorted(NEW), cwd=src, check=True),
            [b"wrong", b""])
        with open(path, "rb") as f:
            return self.sfx(archive=f.read())

    def test_password_asked_once_wrong_cancelled_and_empty(self):
        # typed password or None for Cancel -> tree, exit code, error lines
        wrong_lines = ["Wrong password for a.txt", "Wrong password for b.txt"]
        # A wrong password is an error line but raises no exit code.
        cases = [("right", "secret", NEW, 0, []),
                 ("wrong", "wrong", {}, 0, wrong_lines),
                 ("empty", "", {}, 0, wrong_lines),
                 ("cancel", None, {}, 255, ["Wrong password for a.txt"])]
        exe = self.encrypted_sfx()
        for label, typed, tree, code, errors in cases:
            with self.subTest(label):
                dest = self.folder("dest-" + label)
                r = self.robot()
                r.start(exe, cwd=dest)
                r.click(r.start_dialog(), INSTALL)
                ask = r.window("caption=" + PASSWORD_CAPTION, "visible=1")["hwnd"]
                d = r.dump(ask)
                self.assertEqual(d["byId"][PASSWORD_NAME]["text"], "a.txt")
                if label == "right":
                    r("settext", ask, PASSWORD_EDIT, typed)
                    self.shot("dialogs-password", r, ask)
                elif typed:
                    r("settext", ask, PASSWORD_EDIT, typed)
                r.click(ask, ti.CANCEL if typed is None else OK)
                r.wait(ask, 0, "gone=1")
                if errors:
                    # The end notice; a second password dialog would stand
                    # in its way. After Cancel too: the member it left was
                    # logged as an error, so the dialog waits for Close.
                    dlg = r.msgbox()["owner"]
                    self.assertEqual([w for w in r("windows")["windows"] if w.get("caption") == PASSWORD_CAPTION],
                                     [])
                    pane = r.text(dlg, ti.PANE).replace("\r\n", "\n").splitlines()
                    self.assertEqual([line for line in pane if line.startswith("Wrong password")], errors)
                    self.assertNotIn(typed or "secret", " ".join(pane))
                    r.msgbox("OK")
                    r.wait(dlg, INSTALL, "texthas=" + ti.CLOSE, "enabled=1", "visible=1")
                    r.click(dlg, INSTALL)
                self.assertEqual(r.wait_exit(), code)
                self.assertEqual(files_below(dest), tree)

    # ---- licence ---------------------------------------------------------------

    def test_licence_accepted_declined_captioned_and_silent(self):
        block = b"{\r\nTerms of use: be kind.\r\n}\r\n"
        # script, button (None: no dialog), caption, exit code, extracted
        cases = [("accept", b"License\r\n" + block, OK, "License", 0, True),
                 ("decline", b"License\r\n" + block, CANCEL, "License", 255, False),
                 ("caption", b"License=Our own terms\r\n" + block, OK, "Our own terms", 0, True),
                 ("silent", b"Silent=1\r\nLicense\r\n" + block, None, None, 0, True)]
        for label, script, button, caption, code, extracted in cases:
            with self.subTest(label):
                self.case = self.folder(label)
                dest = self.folder("dest")
                r = self.robot()
                r.start(self.sfx(members=sorted(NEW.items()), script=script), cwd=dest)
                if button is None:
                    reply = r("watch", 60000, wait=60)
                    self.assertEqual(reply["exitCode"], code)
                    self.assertFalse([w for w in reply["seenVisible"] if w.get("caption") == "License"])
                else:
                    hwnd = r.window("class=#32770", "caption=" + caption, "nochild=%d" % ti.PROGRESS,
                                    "visible=1")["hwnd"]
                    self.assertIn("Terms of use: be kind.", files_text(r.dump(hwnd)))
                    if label == "accept":
                        self.shot("dialogs-licence", r, hwnd)
                    r.click(hwnd, button)
                    if button == OK:
                        r.click(r.start_dialog(), INSTALL)
                    self.assertEqual(r.wait_exit(), code)
                self.assertEqual(files_below(dest), NEW if extracted else {})


def files_text(dump):
    return " ".join(c.get("text", "") for c in dump["children"])


for _name in dir(ti.InstallerTest):
    if _name.startswith("test_"):
        setattr(DialogTest, _name, None)


if __name__ == "__main__":
    unittest.main()
