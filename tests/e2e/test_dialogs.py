"""The extraction dialogs of the real module end to end under Wine.

An archive member that already exists in the destination brings up the
replace dialog; the cases answer it with each of its buttons (and the rename
dialog behind Rename) and check the tree left behind. The script's Overwrite
command settles the question beforehand. Encrypted members bring up the
password dialog, the License command the licence dialog, and a message
block between module and archive translates, mirrors and scales them.
Screenshots land in build/e2e-shots/dialogs-*.png.

Run from the repository's root after ./run build:
python3 -m unittest tests.e2e.test_dialogs
"""
import os
import unittest
import zlib

from tests.e2e.installercase import CLOSE, InstallerCase, files_below, zip_bytes
from tests.wine.robot import IDCANCEL, IDOK, IDS, INSTALL, PANE, PROGRESS

# Replace dialog.
YES, NO, RENAME = IDS["IDC_REPLACE_YES"], IDS["IDC_REPLACE_NO"], IDS["IDC_REPLACE_RENAME"]
YES_ALL, NO_ALL, CANCEL_ALL = IDS["IDC_REPLACE_YES_TO_ALL"], IDS["IDC_REPLACE_NO_TO_ALL"], IDS["IDC_REPLACE_CANCEL"]
REPLACE_PATH, EXISTING_SIZE, EXISTING_DATE = (IDS["IDC_REPLACE_PATH"], IDS["IDC_REPLACE_EXISTING_SIZE"],
                                              IDS["IDC_REPLACE_EXISTING_DATE"])
# Rename dialog.
NEW_NAME, OLD_NAME, OK, CANCEL = IDS["IDC_RENAME_NEW"], IDS["IDC_RENAME_OLD"], IDOK, IDCANCEL

# Password dialog.
PASSWORD_NAME, PASSWORD_EDIT = IDS["IDC_PASSWORD_NAME"], IDS["IDC_PASSWORD_EDIT"]

REPLACE_CAPTION = "Confirm file replace"
PASSWORD_CAPTION = "Enter password"
RENAME_CAPTION = "Rename"

NEW = {"a.txt": b"new a\r\n", "b.txt": b"new b\r\n"}
OLD = {"a.txt": b"old a\r\n", "b.txt": b"old b\r\n"}


class DialogTest(InstallerCase):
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
        self.assertEqual(d["byId"][REPLACE_PATH]["text"], name)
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

    def test_read_only_existing_file(self):
        # Yes replaces a read-only file: its attribute is cleared first and
        # the new file takes the member's attributes (none here). No leaves
        # it byte for byte and read-only.
        base = self.case
        for button, content in ((YES, NEW["a.txt"]), (NO, OLD["a.txt"])):
            with self.subTest(button=button):
                self.case = os.path.join(base, str(button))
                dest = self.folder("dest")
                target = os.path.join(dest, "a.txt")
                with open(target, "wb") as f:
                    f.write(OLD["a.txt"])
                os.chmod(target, 0o444)
                r = self.robot()
                r.start(self.sfx(members=[("a.txt", NEW["a.txt"])]), cwd=dest)
                r.click(r.start_dialog(), INSTALL)
                r.click(self.replace_dialog(r, "a.txt"), button)
                self.assertEqual(r.wait_exit(), 0)
                self.assertEqual(files_below(dest), {"a.txt": content})
                # Wine shows a file without write permission as read-only.
                self.assertEqual(bool(os.stat(target).st_mode & 0o200), button == YES)

    # ---- password --------------------------------------------------------------

    def test_password_asked_once_wrong_cancelled_and_empty(self):
        # typed password or None for Cancel -> tree, exit code, error lines
        wrong_lines = ["Wrong password for a.txt", "Wrong password for b.txt"]
        # A wrong or empty password: its error lines and exit code 6; Cancel
        # ends the run as cancelled.
        cases = [("right", "secret", NEW, 0, []),
                 ("wrong", "wrong", {}, 6, wrong_lines),
                 ("empty", "", {}, 6, wrong_lines),
                 ("cancel", None, {}, 255, ["Wrong password for a.txt"])]
        exe = self.encrypted_sfx(NEW)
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
                r.click(ask, CANCEL if typed is None else OK)
                r.wait(ask, 0, "gone=1")
                if errors:
                    # The end notice; a second password dialog would stand
                    # in its way. After Cancel too: the member it left was
                    # logged as an error, so the dialog waits for Close.
                    dlg = r.msgbox()["owner"]
                    self.assertEqual([w for w in r("windows")["windows"] if w.get("caption") == PASSWORD_CAPTION],
                                     [])
                    pane = r.text(dlg, PANE).replace("\r\n", "\n").splitlines()
                    self.assertEqual([line for line in pane if line.startswith("Wrong password")], errors)
                    self.assertNotIn(typed or "secret", " ".join(pane))
                    r.msgbox("OK")
                    r.wait(dlg, INSTALL, "texthas=" + CLOSE, "enabled=1", "visible=1")
                    r.click(dlg, INSTALL)
                self.assertEqual(r.wait_exit(), code)
                self.assertEqual(files_below(dest), tree)

    # ---- message block ---------------------------------------------------------

    def translated(self, entries):
        """prepared() with a message block between module and archive."""
        dest = self.folder("dest")
        for name, data in OLD.items():
            with open(os.path.join(dest, name), "wb") as f:
                f.write(data)
        lines = [b"**" + b"*messages** test translation"] + [k + b'="' + v + b'"' for k, v in entries]
        archive = b"\r\n".join(lines) + b"\r\n" + zip_bytes(sorted(NEW.items()))
        r = self.robot()
        r.start(self.sfx(archive=archive), cwd=dest)
        return r, dest

    def test_message_block_translates_mirrors_and_scales(self):
        german = [(key(b"STARTDLG", b"Pellix self-extracting archive"), b"Pellix Selbstentpacker"),
                  (key(b"STARTDLG", b"Install"), b"Installieren"),
                  (key(b"STARTDLG", b"Cancel"), b"Abbrechen"),
                  (key(b"STARTDLG", b"&Destination folder"), b"&Zielordner"),
                  (key(b"REPLACEFILEDLG", b"Confirm file replace"), b"Ersetzen best\xe4tigen"),
                  (key(b"REPLACEFILEDLG", b"&Yes"), b"&Ja"),
                  (key(b"REPLACEFILEDLG", b"No to A&ll"), b"&Keine"),
                  (key(b"REPLACEFILEDLG", b"&No"), b"&Nein"),
                  (key(b"", b"bytes", kind=b"s"), b"Byte"),
                  (key(b"", b"modified on", kind=b"s"), b"ge\xe4ndert am")]
        rtl = [(key(b"LTR", b"LTR"), b"RTL")]
        scaled = [(key(b"STARTDLG", b""), b"120*110")]
        found = {}
        base = self.case
        for label, entries in (("plain", []), ("german", german), ("mirrored", german + rtl), ("scaled", scaled)):
            with self.subTest(label):
                self.case = os.path.join(base, label)
                r, dest = self.translated(entries)
                dlg = r.start_dialog()
                start = found[label] = r.dump(dlg)
                mirrored = bool(start["exStyle"] & WS_EX_LAYOUTRTL)
                self.assertEqual(mirrored, label == "mirrored")
                if label in ("german", "mirrored"):
                    self.assertEqual(start["caption"], "Pellix Selbstentpacker")
                    self.assertEqual([start["byId"][i]["text"] for i in (INSTALL, CANCEL)],
                                     ["Installieren", "Abbrechen"])
                    self.assertIn("&Zielordner", [c["text"] for c in start["children"]])
                else:
                    self.assertEqual(start["caption"], "Pellix self-extracting archive")
                    self.assertEqual(start["byId"][INSTALL]["text"], "Install")
                if label != "plain":
                    self.shot("dialogs-start-" + label, r, dlg)
                r.click(dlg, INSTALL)
                ask = r.window("captionhas=" + ("Ersetzen" if label in ("german", "mirrored") else "Confirm"),
                               "visible=1")["hwnd"]
                d = r.dump(ask)
                self.assertEqual(bool(d["exStyle"] & WS_EX_LAYOUTRTL), mirrored)
                if label in ("german", "mirrored"):
                    self.assertEqual(d["caption"], "Ersetzen best\u00e4tigen")
                    self.assertEqual([d["byId"][i]["text"] for i in (YES, NO, NO_ALL, RENAME)],
                                     ["&Ja", "&Nein", "&Keine", "&Rename"])
                    self.assertEqual(d["byId"][EXISTING_SIZE]["text"], "7 Byte")
                    self.assertTrue(d["byId"][EXISTING_DATE]["text"].startswith("ge\u00e4ndert am "), d["byId"][EXISTING_DATE]["text"])
                    self.shot("dialogs-replace-" + label, r, ask)
                else:
                    self.assertEqual(d["byId"][EXISTING_SIZE]["text"], "7 bytes")
                r.click(ask, NO_ALL)
                self.assertEqual(r.wait_exit(), 0)
                self.assertEqual(files_below(dest), OLD)
        # 120*110: the client area a fifth wider and a tenth taller, every
        # control moved and sized by the same factors.
        plain, big = found["plain"], found["scaled"]

        def size(d):
            return d["rect"][2] - d["rect"][0], d["rect"][3] - d["rect"][1]

        (w0, h0), (w1, h1) = size(plain), size(big)
        self.assertGreater(w1, w0 * 1.15)
        self.assertLess(w1, w0 * 1.21)
        self.assertGreater(h1, h0 * 1.06)
        self.assertLess(h1, h0 * 1.11)
        for control in (INSTALL, CANCEL, PANE):
            r0, r1 = plain["byId"][control]["rect"], big["byId"][control]["rect"]
            self.assertAlmostEqual(r1[0], r0[0] * 1.2, delta=3)
            self.assertAlmostEqual(r1[2] - r1[0], (r0[2] - r0[0]) * 1.2, delta=3)
            self.assertAlmostEqual(r1[3] - r1[1], (r0[3] - r0[1]) * 1.1, delta=3)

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
                    hwnd = r.window("class=#32770", "caption=" + caption, "nochild=%d" % PROGRESS,
                                    "visible=1")["hwnd"]
                    self.assertIn("Terms of use: be kind.", files_text(r.dump(hwnd)))
                    if label == "accept":
                        self.shot("dialogs-licence", r, hwnd)
                    r.click(hwnd, button)
                    if button == OK:
                        r.click(r.start_dialog(), INSTALL)
                    self.assertEqual(r.wait_exit(), code)
                self.assertEqual(files_below(dest), NEW if extracted else {})


WS_EX_LAYOUTRTL = 0x00400000


def key(context, text, kind=b"$"):
    """A message block key: CRC-32 of the kind letter ('$' dialog texts,
    's' string-table texts), the context (a template name) and the text."""
    return b"%08x" % zlib.crc32(kind + context + text)


def files_text(dump):
    return " ".join(c.get("text", "") for c in dump["children"])


if __name__ == "__main__":
    unittest.main()
