"""End-to-end tests of the module's run driver and its fatal path under Wine."""
import io
import os
import shutil
import unittest
import zipfile

from tests.wine import wineenv

ROOT = wineenv.ROOT
MODULE = wineenv.MODULE
TOOLS = wineenv.BUILD


def make_installer(path):
    """The module with a one-member archive appended (offsets from the
    archive's own start), so that a silent run ends cleanly by itself."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("hello.txt", "hello\r\n" * 100)
    with open(path, "wb") as f:
        with open(MODULE, "rb") as module:
            f.write(module.read() + buf.getvalue())
    return path


class DriverTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = wineenv.shared_env()

    def test_silent_run_goes_from_start_up_to_shutdown(self):
        # Silent runs end by themselves: start-up, the start dialog's
        # initialisation with Install inside it, shutdown, exit code 0.
        work = os.path.join(self.env.dir, "driver-silent")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        setup = make_installer(os.path.join(work, "setup.exe"))
        for n, args in enumerate((["-s"], ["/S", "extra"])):
            dest = os.path.join(work, "dest%d" % n)
            os.makedirs(dest)
            code, out, err = self.env.run([setup] + args, timeout=60, cwd=dest)
            self.assertEqual(code, 0, "%s: %s" % (args, err[-2000:]))
            with open(os.path.join(dest, "hello.txt"), "rb") as f:
                self.assertEqual(f.read(), b"hello\r\n" * 100)

    def test_file_failures_end_the_run_with_exit_code_2(self):
        target = os.path.join(self.env.dir, "victim.bin")
        with open(target, "wb") as f:
            f.write(b"0123456789")
        tool = os.path.join(TOOLS, "fatalfile.exe")
        cases = {
            "read": "error: Read error in the file " + wineenv.win_path(target),
            "close": "error: File close error",
            # The seek failure has no text: nothing is logged, the run ends.
            "seek": None,
        }
        for op, line in cases.items():
            code, out, err = self.env.run([tool, op, wineenv.win_path(target)], timeout=60)
            self.assertEqual(code, 2, "%s: %s %s" % (op, out, err[-1000:]))
            self.assertNotIn("returned", out, op)
            if line:
                self.assertIn(line, out.splitlines(), op)
            else:
                self.assertEqual(out.strip(), "", op)


class PlantedLibraryTest(unittest.TestCase):
    """The module loads no library from its own folder or the current one."""

    # Wine's user32 imports version.dll and looks at uxtheme.dll, and its
    # shell32 imports shlwapi.dll, while the process starts, before the
    # module's first instruction (the planted library marks such loads
    # ".preentry"). On Windows user32 is a known
    # DLL whose dependencies come from the system folder; nothing a program
    # does can change a load that happens before it runs. A planted
    # version.dll makes Wine's user32 abort before the module starts, so it
    # is not planted here: that run would show nothing about the module.
    # The DLLs of the import table are known DLLs on Windows (the static
    # check keeps the table to those); planted with a native override they
    # replace Wine's own before the module starts, so no program starts at
    # all, which again says nothing about the module.
    NAMES = ["riched20.dll", "riched32.dll", "comctl32.dll", "uxtheme.dll", "dwmapi.dll", "shlwapi.dll",
             "msftedit.dll", "usp10.dll", "propsys.dll", "cryptbase.dll", "oleacc.dll", "msimg32.dll"]
    PLATFORM_PREENTRY = {"uxtheme.dll.preentry", "shlwapi.dll.preentry"}

    @classmethod
    def setUpClass(cls):
        cls.env = wineenv.shared_env()

    def plant(self, folder):
        os.makedirs(folder, exist_ok=True)
        for name in self.NAMES:
            shutil.copy(os.path.join(TOOLS, "planted.dll"), os.path.join(folder, name))

    def run_planted(self, program, args):
        work = os.path.join(self.env.dir, "planted-" + os.path.basename(program))
        shutil.rmtree(work, ignore_errors=True)
        app, cwd, markers = (os.path.join(work, d) for d in ("app", "cwd", "markers"))
        self.plant(app)
        self.plant(cwd)
        os.makedirs(markers)
        if program == MODULE:
            make_installer(os.path.join(app, "setup.exe"))
        else:
            shutil.copy(program, os.path.join(app, "setup.exe"))
        # Prefer native DLLs for every planted name, so Wine would take a
        # planted file wherever the module's search reached one.
        overrides = ";".join(n[:-4] + "=n,b" for n in self.NAMES)
        code, out, err = self.env.run(
            [os.path.join(app, "setup.exe")] + args, cwd=cwd, timeout=60,
            extra_env={"PLANTED_MARKER_DIR": wineenv.win_path(markers),
                       "WINEDLLOVERRIDES": self.env.env["WINEDLLOVERRIDES"] + ";" + overrides})
        return code, out, err, sorted(os.listdir(markers))

    def test_control_plain_search_loads_a_planted_library(self):
        # Shows that the planted files and the overrides work: a program that
        # searches the default way takes the library beside it.
        code, out, err, markers = self.run_planted(os.path.join(TOOLS, "plainload.exe"), ["riched20.dll"])
        self.assertEqual(code, 0)
        self.assertIn("riched20.dll.loaded", markers)

    def test_module_loads_no_planted_library(self):
        # Silent runs, so that the module ends by itself after showing its
        # dialog, loading the rich-edit, common-controls and shell libraries.
        for args in (["-s"], ["/S"]):
            code, out, err, markers = self.run_planted(MODULE, args)
            if code != 0 and not markers:
                # Not even Wine's own start-up loads (shell32 loading
                # shlwapi) left a marker: the process never reached its
                # imports, a start-up failure of Wine rather than anything
                # the module did. Seen once on a loaded machine; run again.
                code, out, err, markers = self.run_planted(MODULE, args)
            # The module ran to its end...
            self.assertEqual(code, 0, "%s: %s\n%s" % (args, markers, err[-2000:]))
            # ...and took no planted library on its way.
            by_module = [m for m in markers if m not in self.PLATFORM_PREENTRY]
            self.assertEqual(by_module, [], "planted libraries loaded in the module's run")


if __name__ == "__main__":
    unittest.main()
