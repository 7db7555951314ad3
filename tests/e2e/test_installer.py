"""The real module end to end under Wine and Xvfb, driven as a user would.

Every case builds a self-extracting file (the module with a ZIP archive
appended, its setup script as the archive comment), starts it through
robot.exe (tests/win/tools/robot.cpp), and reads and drives its dialogs from
outside: the start dialog's caption, pane, destination box and buttons, and
the message boxes. Then it checks the extracted tree, the programs the
script started, the registry and the exit code. Screenshots of the
start dialog before Install, during an extraction and after errors land in
build/e2e-shots.

Run from the repository's root after ./run build:
python3 -m unittest tests.e2e.test_installer (the fixture, in
tests/e2e/installercase.py, says which variables choose another module).
"""
import os
import struct
import subprocess
import sys
import time
import unittest
import zipfile
import zlib

from tests.e2e.installercase import (CLOSE, DEFAULT_TEXT_START, FILES_CORRUPT, NOT_ACCESSIBLE, SMALL_MEMBERS,
                                     InstallerCase, files_below, read_record, wait_for_file)
from tests.wine import wineenv
from tests.wine.robot import BROWSE, CANCEL, DESTINATION, INSTALL, PANE, PROGRESS


class InstallerTest(InstallerCase):
    # ---- cases ---------------------------------------------------------------

    def test_no_comment_default_text_and_install_into_current_folder(self):
        # Both layouts of a self-extracting file: offsets counted from the
        # archive's start (plain concatenation) and from the file's start.
        for from_file_start in (False, True):
            with self.subTest(from_file_start=from_file_start):
                exe = self.sfx(from_file_start=from_file_start, name="setup%d.exe" % from_file_start)
                cwd = self.folder("cwd%d" % from_file_start)
                r = self.robot()
                r.start(exe, cwd=cwd)
                dlg = r.start_dialog()
                d = r.dump(dlg)
                self.assertEqual(d["caption"], "Pellix self-extracting archive")
                self.assertEqual(d["byId"][DESTINATION]["text"], wineenv.win_path(cwd))
                pane = d["byId"][PANE]
                self.assertIn(DEFAULT_TEXT_START, pane["text"])
                self.assertIn("it will be created automatically before extraction.", pane["text"])
                self.assertEqual(pane["textEx"], pane["text"])
                self.assertTrue(pane["visible"])
                for control in (INSTALL, CANCEL, DESTINATION, BROWSE):
                    self.assertTrue(d["byId"][control]["enabled"], control)
                self.assertEqual(d["byId"][INSTALL]["text"], "Install")
                if not from_file_start:
                    self.shot("start-dialog-default", r, dlg)
                r.click(dlg, INSTALL)
                self.assertEqual(r.wait_exit(), 0)
                self.assertExtracted(cwd)

    def test_silent_runs_show_no_dialog(self):
        # The script's Silent=1 and the -s switch: the extraction runs inside
        # the dialog's initialisation, which ends it, so no window may ever
        # reach the screen, not even for a moment. Busy processes on every
        # processor stretch each moment of the run, as a loaded machine does.
        cases = ((b"Silent=1\r\nTitle=Never seen\r\n", []), (b"", ["-s"]), (b"Text=Not shown\r\n", ["/S"]))
        load = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 2)]
        try:
            for n, (script, args) in enumerate(cases):
                with self.subTest(script=script, args=args):
                    exe = self.sfx(script=script, name="silent%d.exe" % n)
                    for run in range(3):
                        cwd = self.folder("silent%d-%d" % (n, run))
                        r = self.robot()
                        watch = wineenv.MapWatch(self.env)
                        r.start(exe, args, cwd=cwd)
                        reply = r("watch", 60000, wait=60)
                        maps = watch.close()
                        self.assertEqual(reply["exitCode"], 0)
                        self.assertEqual(reply["seenVisible"], [])
                        self.assertEqual(maps, [])
                        self.assertExtracted(cwd)
        finally:
            for p in load:
                p.kill()
                p.wait()

    def test_silent_mode_two_disables_the_destination_and_starts_by_itself(self):
        # With a destination that cannot be made current the run stops at the
        # message box, while the dialog shows the state that the silent mode
        # left: mode 2 disables the destination box, mode 3 does not. Nobody
        # pressed Install.
        blocker = os.path.join(self.case, "a-file")
        with open(blocker, "wb") as f:
            f.write(b"not a folder")
        for mode, destination_enabled in ((2, False), (3, True)):
            with self.subTest(mode=mode):
                script = b"Silent=%d\r\nPath=%s\r\n" % (mode, wineenv.win_path(blocker).encode())
                r = self.robot()
                r.start(self.sfx(script=script, name="mode%d.exe" % mode), cwd=self.folder("cwd%d" % mode))
                box = r.msgbox()
                self.assertEqual(box["text"], '"%s"\n%s' % (wineenv.win_path(blocker), NOT_ACCESSIBLE))
                self.assertTrue(box["ownerVisible"])
                d = r.dump(box["owner"])
                self.assertEqual(d["byId"][DESTINATION]["enabled"], destination_enabled)
                self.assertTrue(d["byId"][BROWSE]["enabled"])
                r.msgbox("OK")
                self.assertEqual(r.wait_exit(), 1)
        # A reachable destination: the run extracts and ends by itself.
        dest = os.path.join(self.case, "mode2-dest")
        r = self.robot()
        r.start(self.sfx(script=b"Silent=2\r\nPath=%s\r\n" % wineenv.win_path(dest).encode(), name="mode2ok.exe"),
                cwd=self.folder("cwd-ok"))
        self.assertEqual(r("watch", 60000, wait=60)["exitCode"], 0)
        self.assertExtracted(dest)

    def test_backslash_separated_names_from_windows_tools(self):
        # Names as Windows tools long wrote them (host 0, '\' between the
        # parts, a folder member ending in '\'): a silent run makes the
        # folders and puts the files in them.
        members = []
        for name, data in (("a\\b\\c", b"c data"), ("d\\e\\", b""), ("f/g\\h", b"h data")):
            info = zipfile.ZipInfo(name, (2021, 6, 1, 12, 0, 0))
            info.create_system = 0
            info.external_attr = 0x10 if name.endswith("\\") else 0x20
            members.append((info, data))
        cwd = self.folder("dest")
        r = self.robot()
        r.start(self.sfx(members), ["-s"], cwd=cwd)
        self.assertEqual(r("watch", 60000, wait=60)["exitCode"], 0)
        self.assertEqual(files_below(cwd), {"a/b/c": b"c data", "f/g/h": b"h data"})
        self.assertTrue(os.path.isdir(os.path.join(cwd, "d", "e")))

    def test_title_text_and_a_bare_path_under_program_files(self):
        script = (b"Title=Pellix Demo Tool\r\n"
                  b"Text=Welcome to <b>Demo Tool</b>.\r\n"
                  b"Text=It needs 2 MB.\r\n"
                  b"Path=Pellix Demo Tool\r\n")
        r = self.robot()
        r.start(self.sfx(script=script), cwd=self.folder("cwd"))
        dlg = r.start_dialog()
        d = r.dump(dlg)
        self.assertEqual(d["caption"], "Pellix Demo Tool")
        pane = d["byId"][PANE]["text"]
        self.assertIn("Welcome to Demo Tool.", pane)
        self.assertIn("It needs 2 MB.", pane)
        self.assertNotIn(DEFAULT_TEXT_START, pane)
        self.assertLess(pane.index("Welcome"), pane.index("It needs"))
        # The two Text lines are joined by a line break.
        self.assertIn("It needs 2 MB.", pane.splitlines())
        # A bare Path goes under the program files folder, which for a
        # 32-bit program on 64-bit Windows is the one of 32-bit programs.
        folder = "C:\\%s\\Pellix Demo Tool" % wineenv.PROGRAM_FILES
        self.assertEqual(d["byId"][DESTINATION]["text"], folder)
        self.assertEqual(d["byId"][DESTINATION]["items"], [folder])
        self.shot("start-dialog-script", r, dlg)
        r.click(dlg, INSTALL)
        self.assertEqual(r.wait_exit(), 0)
        self.assertExtracted(self.env.drive_c(wineenv.PROGRAM_FILES, "Pellix Demo Tool"))

    def test_typed_nested_destination_is_created(self):
        dest = os.path.join(self.case, "new", "nested", "deeper")
        r = self.robot()
        r.start(self.sfx(), cwd=self.folder("cwd"))
        dlg = r.start_dialog()
        # Browse opens the folder browser over the dialog; cancelled, it
        # leaves the destination as it was.
        r.click(dlg, BROWSE)
        browser = r.window("class=#32770", "visible=1", "not=%d" % dlg)
        texts = [c["text"] for c in r.dump(browser["hwnd"])["children"]]
        self.assertIn("Select destination folder", texts)
        self.assertFalse(r.dump(dlg)["enabled"])
        r.click(browser["hwnd"], CANCEL)
        r.wait(dlg, 0, "enabled=1")
        self.assertEqual(r.text(dlg, DESTINATION), wineenv.win_path(self.folder("cwd")))
        self.assertEqual(r("settext", dlg, DESTINATION, wineenv.win_path(dest))["text"], wineenv.win_path(dest))
        r.click(dlg, INSTALL)
        self.assertEqual(r.wait_exit(), 0)
        self.assertExtracted(dest)
        self.assertEqual(os.listdir(self.folder("cwd")), [])

    def test_destination_that_cannot_be_made_current(self):
        # A file stands where the folder should be. The run ends with exit
        # code 1 after the message box, and the Setup program does not run.
        blocker = os.path.join(self.case, "taken")
        with open(blocker, "wb") as f:
            f.write(b"a file")
        record = os.path.join(self.case, "setup.rec")
        script = b"Setup=%s\r\n" % wineenv.win_path(self.tool("argrecorder.exe")).encode()
        r = self.robot({"PELLIX_ARGRECORD": wineenv.win_path(record)})
        r.start(self.sfx(script=script), cwd=self.folder("cwd"))
        dlg = r.start_dialog()
        r("settext", dlg, DESTINATION, wineenv.win_path(blocker))
        r.click(dlg, INSTALL)
        box = r.msgbox()
        self.assertEqual(box["caption"], "Error")
        self.assertEqual(box["text"], '"%s"\n%s' % (wineenv.win_path(blocker), NOT_ACCESSIBLE))
        self.assertEqual(box["owner"], dlg)
        self.assertEqual(box["buttons"], ["OK"])
        self.shot("error-destination-not-accessible")
        r.msgbox("OK")
        self.assertEqual(r.wait_exit(), 1)
        self.assertEqual(os.listdir(self.folder("cwd")), [])
        time.sleep(1)
        self.assertFalse(os.path.exists(record), "Setup ran after a failed run")

    def test_cancel_before_install(self):
        record = os.path.join(self.case, "setup.rec")
        script = b"Setup=%s\r\n" % wineenv.win_path(self.tool("argrecorder.exe")).encode()
        # The Cancel button, and the close box, which sends the same command.
        for how in ("button", "close box"):
            with self.subTest(how=how):
                cwd = self.folder("cwd-" + how)
                r = self.robot({"PELLIX_ARGRECORD": wineenv.win_path(record)})
                r.start(self.sfx(script=script), cwd=cwd)
                dlg = r.start_dialog()
                if how == "button":
                    r.click(dlg, CANCEL)
                else:
                    r("close", dlg)
                self.assertEqual(r.wait_exit(), 255)
                self.assertEqual(os.listdir(cwd), [])
        time.sleep(1)
        self.assertFalse(os.path.exists(record), "Setup ran after Cancel")

    def test_cancel_during_a_large_extraction(self):
        # One GB of zeros in one member, between two small ones. Cancel while
        # it is written: the engine stops, the partial file is deleted, the
        # member after it is not extracted, the shortcut of stage 6 is still
        # made, Setup does not run, and the exit code is 255.
        record = os.path.join(self.case, "setup.rec")
        script = (b"Shortcut=P,big.bin,PellixE2E Cancelled,Made after Cancel,Big\r\n"
                  b"Setup=%s\r\n" % wineenv.win_path(self.tool("argrecorder.exe")).encode())
        archive = raw_zip([stored("first.txt", b"first\r\n"), big_zero_member("big.bin", 1024),
                           stored("after.txt", b"after\r\n")], script)
        dest = self.folder("dest")
        # One thread: holding the dialog's thread (below) then holds the
        # extraction too (tests/e2e/test_threads.py cancels the workers).
        r = self.robot({"PELLIX_ARGRECORD": wineenv.win_path(record), "PELLIX_SFX_THREADS": "1"})
        r.start(self.sfx(archive=archive), cwd=dest)
        dlg = r.start_dialog()
        r.click(dlg, INSTALL)
        state = r.wait(dlg, PANE, "texthas=Extracting big.bin", wait=60)
        self.assertIn("Extracting first.txt", state["text"])
        self.assertNotIn(DEFAULT_TEXT_START, state["text"])
        r.wait(dlg, PROGRESS, "posmin=20", wait=60)
        d = r.dump(dlg)
        # Held still, the module cannot finish the member before the click
        # arrives; the screen keeps what it last painted.
        r("suspend")
        self.shot("start-dialog-extracting", r, dlg, d["rect"])
        for control, enabled in ((INSTALL, False), (BROWSE, False), (DESTINATION, False), (CANCEL, True)):
            self.assertEqual(d["byId"][control]["enabled"], enabled, control)
        self.assertNotIn("Extracting after.txt", d["byId"][PANE]["text"])
        r.click(dlg, CANCEL)
        r("resume")
        self.assertEqual(r.wait_exit(wait=120), 255)
        self.assertEqual(sorted(os.listdir(dest)), ["first.txt"])
        links = find_files(self.env.drive_c("users"), "Big.lnk")
        self.assertEqual([os.path.basename(os.path.dirname(l)) for l in links], ["PellixE2E Cancelled"])
        time.sleep(1)
        self.assertFalse(os.path.exists(record), "Setup ran after Cancel")

    def test_crc_error_logs_a_line_and_ends_with_code_3(self):
        # The error line, the end notice, then the dialog waits with Close.
        # Close and Cancel both end the run with the code raised (3); in a
        # silent run the notice comes first and the dialog shows after it.
        record = os.path.join(self.case, "setup.rec")
        script = b"Setup=%s\r\n" % wineenv.win_path(self.tool("argrecorder.exe")).encode()
        good = b"good data\r\n" * 10
        archive = bytearray(raw_zip([stored("a-good.txt", good), stored("b-bad.txt", b"0123456789" * 10),
                                     stored("c-good.txt", good)], script))
        at = archive.index(b"0123456789")
        archive[at] ^= 0x01  # the data changes, the recorded CRC does not
        exe = self.sfx(archive=bytes(archive))
        for how, args, button in (("close", [], INSTALL), ("cancel", [], CANCEL), ("silent", ["-s"], INSTALL)):
            with self.subTest(how=how):
                dest = self.folder("dest-" + how)
                r = self.robot({"PELLIX_ARGRECORD": wineenv.win_path(record)})
                r.start(exe, args, cwd=dest)
                if not args:
                    dlg = r.start_dialog()
                    r.click(dlg, INSTALL)
                box = r.msgbox()
                self.assertEqual((box["caption"], box["text"]), ("Error", FILES_CORRUPT))
                self.assertEqual(box["ownerVisible"], not args)
                dlg = box["owner"]
                if how == "close":
                    self.shot("error-crc-notice")
                r.msgbox("OK")
                state = r.wait(dlg, INSTALL, "texthas=" + CLOSE, "enabled=1", "visible=1")
                self.assertEqual(state["text"], CLOSE)
                r.wait(dlg, 0, "visible=1")
                if how == "close":
                    self.shot("start-dialog-after-error", r, dlg)
                # The notice gave the dialog back its focus: the log ends with
                # nothing selected (not drawn highlighted) and the caret at
                # its end.
                sel = r("selection", dlg, PANE)
                self.assertEqual((sel["start"], sel["end"]), (sel["length"], sel["length"]), sel)
                pane = r.text(dlg, PANE)
                lines = pane.replace("\r\n", "\n").replace("\r", "\n").splitlines()
                self.assertIn("CRC failed in b-bad.txt", lines)
                self.assertIn("Extracting c-good.txt", lines)
                if how == "close":
                    error = r("format", dlg, PANE, "CRC failed in b-bad.txt")
                    self.assertEqual((error["bold"], error["autoColor"], error["color"]), (True, False, 0x0000A0))
                    plain = r("format", dlg, PANE, "Extracting c-good.txt")
                    self.assertEqual((plain["bold"], plain["autoColor"]), (False, True))
                r.click(dlg, button)
                self.assertEqual(r.wait_exit(), 3)
                self.assertEqual(files_below(dest).get("c-good.txt"), good)
        time.sleep(1)
        self.assertFalse(os.path.exists(record), "Setup ran after a run with errors")

    def test_setup_runs_after_a_clean_run(self):
        # Setup names a program of the archive; it starts in the destination
        # folder with the module's command-line tail.
        record = os.path.join(self.case, "setup.rec")
        members = SMALL_MEMBERS + [("argrecorder.exe", self.tool("argrecorder.exe"))]
        dest = self.folder("dest")
        r = self.robot({"PELLIX_ARGRECORD": wineenv.win_path(record)})
        r.start(self.sfx(members=members, script=b"Setup=argrecorder.exe\r\n"), ["alpha", "beta"], cwd=dest)
        dlg = r.start_dialog()
        r.click(dlg, INSTALL)
        self.assertEqual(r.wait_exit(), 0)
        self.assertTrue(wait_for_file(record), "Setup did not run")
        self.assertEqual(read_record(record), {"cwd": wineenv.win_path(dest), "args": ["alpha", "beta"]})

    def test_presetup_is_waited_for(self):
        # The Presetup program waits for an event that the test sets; until
        # then the dialog is hidden and nothing is extracted.
        marker = os.path.join(self.case, "presetup.marker")
        event = "pellix-e2e-presetup-%d" % os.getpid()
        script = b"Title=PresetupProbe\r\nPresetup=%s %s event:%s PresetupProbe\r\n" % (
            wineenv.win_path(self.tool("sleeper.exe")).encode(), wineenv.win_path(marker).encode(),
            event.encode())
        dest = self.folder("dest")
        r = self.robot()
        r("event", event)
        r.start(self.sfx(script=script), cwd=dest)
        dlg = r.start_dialog()
        r.click(dlg, INSTALL)
        r.wait(dlg, 0, "visible=0")
        time.sleep(1)
        self.assertEqual(os.listdir(dest), [])
        self.assertFalse(os.path.exists(marker))
        r("signal", event)
        self.assertEqual(r.wait_exit(), 0)
        with open(marker) as f:
            self.assertEqual(f.read().strip(), "hidden=1")
        self.assertExtracted(dest)

    def test_temp_mode_end_to_end(self):
        # The question is answered Yes; the archive goes into a new temporary
        # folder, both Setup programs run there and are waited for, and the
        # folder is removed once they have ended.
        record = os.path.join(self.case, "setup.rec")
        marker = os.path.join(self.case, "setup.marker")
        event = "pellix-e2e-temp-%d" % os.getpid()
        members = SMALL_MEMBERS + [("argrecorder.exe", self.tool("argrecorder.exe")),
                                   ("sleeper.exe", self.tool("sleeper.exe"))]
        script = (b"TempMode=Extract into a temporary folder?,Temporary setup\r\n"
                  b"Setup=argrecorder.exe\r\n"
                  b"Setup=sleeper.exe %s event:%s\r\n" % (wineenv.win_path(marker).encode(), event.encode()))
        exe = self.sfx(members=members, script=script)
        r = self.robot({"PELLIX_ARGRECORD": wineenv.win_path(record)})
        r("event", event)
        r.start(exe, cwd=self.folder("cwd"))
        box = r.msgbox()
        self.assertEqual((box["caption"], box["text"]), ("Temporary setup", "Extract into a temporary folder?"))
        self.assertEqual(box["buttons"], ["Yes", "No"])
        temp = r.dump(box["owner"])["byId"][DESTINATION]["text"]
        self.assertRegex(temp, r"\\KivSFX\d+$")
        r.msgbox("Yes")
        self.assertTrue(wait_for_file(record), "the first Setup program did not run")
        rec = read_record(record)
        self.assertEqual(rec["cwd"].lower(), temp.lower())
        host_temp = self.host_path(temp)
        # The second program is still running: the folder is there, full.
        self.assertExtracted(host_temp)
        self.assertFalse(os.path.exists(marker))
        r("signal", event)
        self.assertEqual(r.wait_exit(), 0)
        self.assertTrue(os.path.exists(marker))
        self.assertFalse(os.path.exists(host_temp), "temporary folder left behind")

        # Answered No: nothing is made, the run counts as cancelled.
        r = self.robot()
        r.start(exe, cwd=self.folder("cwd2"))
        box = r.msgbox()
        temp = r.dump(box["owner"])["byId"][DESTINATION]["text"]
        r.msgbox("No")
        self.assertEqual(r.wait_exit(), 255)
        self.assertFalse(os.path.exists(self.host_path(temp)))

    def test_save_path_remembers_the_destination_across_runs(self):
        default = wineenv.win_path(os.path.join(self.case, "default"))
        chosen = os.path.join(self.case, "chosen")
        script = b"Path=%s\r\nSavePath\r\n" % default.encode()
        exe = self.sfx(script=script)
        r = self.robot()
        r.start(exe, cwd=self.folder("cwd"))
        dlg = r.start_dialog()
        self.assertEqual(r.dump(dlg)["byId"][DESTINATION]["text"], default)
        r("settext", dlg, DESTINATION, wineenv.win_path(chosen))
        r.click(dlg, INSTALL)
        self.assertEqual(r.wait_exit(), 0)
        self.assertExtracted(chosen)
        self.assertFalse(os.path.exists(os.path.join(self.case, "default")))
        code, out, _ = self.env.run(["reg", "query", r"HKCU\Software\Pellix SFX"], timeout=60)
        self.assertIn(default.replace(":", "%").replace("\\", "%"), out)

        r = self.robot()
        r.start(exe, cwd=self.folder("cwd2"))
        dlg = r.start_dialog()
        box = r.dump(dlg)["byId"][DESTINATION]
        self.assertEqual(box["text"], wineenv.win_path(chosen))
        self.assertEqual(box["items"], [default, wineenv.win_path(chosen)])
        r.click(dlg, CANCEL)
        self.assertEqual(r.wait_exit(), 255)

    def test_browser_present_plain_text_after_the_wait(self):
        # Without ieframe=d Wine creates the browser control, but no document
        # ever comes: after the wait the pane shows the plain text. During
        # the wait the dialog keeps handling its messages.
        overrides = self.env.env["WINEDLLOVERRIDES"].replace(";ieframe=d", "").replace("ieframe=d", "")
        r = self.robot({"WINEDLLOVERRIDES": overrides})
        r.start(self.sfx(), cwd=self.folder("cwd"))
        dlg = r.start_dialog(visible=False)
        r.wait(dlg, PANE, "visible=0")
        hosts = [c for c in r.dump(dlg)["children"] if c["class"] == "KivHtmlClassName"]
        self.assertEqual(len(hosts), 1, "no browser host while the document is awaited")
        self.assertTrue(r("ping", dlg, 2000)["answered"])
        self.assertTrue(r("move", dlg, 20, 30, 5000)["moved"])
        self.assertEqual(r.text(dlg, PANE), "")
        still = [c for c in r.dump(dlg)["children"] if c["class"] == "KivHtmlClassName"]
        self.assertEqual(len(still), 1, "the wait was over before the dialog was tried")
        r.wait(dlg, PANE, "visible=1", "texthas=" + DEFAULT_TEXT_START, wait=60)
        self.assertEqual([c for c in r.dump(dlg)["children"] if c["class"] == "KivHtmlClassName"], [])
        r.start_dialog()
        r.click(dlg, INSTALL)
        self.assertEqual(r.wait_exit(), 0)

    # ---- bad input -------------------------------------------------------------

    def test_overlong_script_lines(self):
        # Every line longer than the line buffers. A command whose value does
        # not fit is passed over (a cut value could name another folder or
        # program); a cut block line only shortens the text shown. A comment
        # of 64 KB is read whole, and its commands are passed over alike.
        def lines(n):
            out = []
            for i in range(n):
                out.append(b"Title=" + b"T" * 4200)
                out.append(b"Text=" + b"x" * 4200)
                out.append(b"Path=" + b"p" * 4200)
                out.append(b"Silent=1" + b"1" * 4100)
                out.append(b"K" * 4200 + b"=" + b"v" * 100)
            return b"\r\n".join(out) + b"\r\n"

        small = lines(1) + b"Text\r\n{\r\n" + b"b" * 4500 + b"\r\n" + b"c" * 4200 + b"\r\n}\r\n"
        big = lines(3)
        big += b";" * (65535 - len(big) - 2) + b"\r\n"
        self.assertLess(len(small), 32000)
        self.assertEqual(len(big), 65535)
        for n, script in enumerate((small, big)):
            with self.subTest(length=len(script)):
                cwd = self.folder("cwd%d" % n)
                r = self.robot()
                r.start(self.sfx(script=script, name="long%d.exe" % n), cwd=cwd)
                dlg = r.start_dialog()
                d = r.dump(dlg)
                self.assertEqual(d["caption"], "Pellix self-extracting archive")
                self.assertEqual(d["byId"][DESTINATION]["text"], wineenv.win_path(cwd))
                pane = d["byId"][PANE]["text"]
                self.assertNotIn("xxx", pane)
                if script is small:
                    # Each block line cut to 4095 characters; one line end
                    # within a paragraph reads as a space, as in a browser.
                    self.assertTrue(" %s %s " % ("b" * 4095, "c" * 4095) in " %s " % pane.strip(), pane[:200])
                else:
                    self.assertIn(DEFAULT_TEXT_START, pane)
                r.click(dlg, INSTALL)
                self.assertEqual(r.wait_exit(), 0)
                self.assertExtracted(cwd)

    def test_unclosed_html_and_an_unclosed_text_block(self):
        cases = [
            (b"Text=<html><body><b><i>Unclosed <table><tr><td>cell one<td>cell two<ul><li>item\r\n",
             ["Unclosed", "cell one", "cell two", "item"]),
            (b"Title=Brace\r\nText\r\n{\r\nfirst line\r\nsecond line   \r\n", ["first line", "second line"]),
        ]
        for n, (script, words) in enumerate(cases):
            with self.subTest(script=script[:30]):
                cwd = self.folder("cwd%d" % n)
                r = self.robot()
                r.start(self.sfx(script=script, name="html%d.exe" % n), cwd=cwd)
                dlg = r.start_dialog()
                pane = r.text(dlg, PANE)
                for w in words:
                    self.assertIn(w, pane)
                self.assertNotIn("<", pane)
                r.click(dlg, INSTALL)
                self.assertEqual(r.wait_exit(), 0)
                self.assertExtracted(cwd)

    def test_destination_of_1023_characters_and_more(self):
        base = wineenv.win_path(self.case) + "\\"
        for length in (1023, 1500):
            with self.subTest(length=length):
                typed = base
                while len(typed) < length:
                    typed += ("d" * 150 + "\\")[: length - len(typed)]
                r = self.robot()
                r.start(self.sfx(name="long%d.exe" % length), cwd=self.folder("cwd%d" % length))
                dlg = r.start_dialog()
                self.assertEqual(r("settext", dlg, DESTINATION, typed)["text"], typed)
                r.click(dlg, INSTALL)
                box = r.msgbox()
                # The handler reads at most 1023 characters of the box.
                self.assertEqual(box["text"], '"%s"\n%s' % (typed[:1023], NOT_ACCESSIBLE))
                r.msgbox("OK")
                self.assertEqual(r.wait_exit(), 1)

    # ---- helpers of the cases --------------------------------------------------

    def host_path(self, windows_path):
        """The host path of a C: path of the prefix."""
        self.assertTrue(windows_path[:3].upper() == "C:\\", windows_path)
        return self.env.drive_c(*windows_path[3:].split("\\"))


def find_files(top, name):
    return sorted(os.path.join(base, n) for base, _, names in os.walk(top) for n in names if n == name)


def stored(name, data):
    return (name, 0, zlib.crc32(data), len(data), data)


def big_zero_member(name, megabytes):
    """A deflated member of that many MB of zeros, made quickly: after the
    first megabyte each further one compresses to the same bytes."""
    chunk = bytes(1 << 20)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = c.compress(chunk) + c.flush(zlib.Z_SYNC_FLUSH)
    middle = c.compress(chunk) + c.flush(zlib.Z_SYNC_FLUSH)
    last = c.compress(chunk) + c.flush()
    crc = 0
    for _ in range(megabytes):
        crc = zlib.crc32(chunk, crc)
    return (name, 8, crc, megabytes << 20, first + middle * (megabytes - 2) + last)


def raw_zip(members, comment=b""):
    """A ZIP file from (name, method, crc, size, data) members (APPNOTE 4.3)."""
    out, central = bytearray(), bytearray()
    for name, method, crc, size, data in members:
        n = name.encode()
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, crc, len(data), size, len(n), 0)
        out += n + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x21, crc, len(data), size,
                               len(n), 0, 0, 0, 0, 0, offset) + n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central), len(out),
                      len(comment))
    return bytes(out + central + end + comment)


if __name__ == "__main__":
    unittest.main()
