"""End-to-end tests of the module's run driver and file object under wine64."""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "wine"))
import wineenv  # noqa: E402

ROOT = wineenv.ROOT
MODULE = os.path.join(ROOT, "dist", "zipsfx64.exe")
TOOLS = os.path.join(ROOT, "build", "win64")


class DriverTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = wineenv.shared_env()

    def test_module_runs_to_its_exit_code(self):
        # The start dialog ends at once for now; a run without an archive
        # goes through start-up and shutdown and ends with success.
        for args in ([], ["-s"], ["/S", "extra"]):
            code, out, err = self.env.run([MODULE] + args, timeout=60)
            self.assertEqual(code, 0, "%s: %s" % (args, err[-2000:]))

    def test_diskfile_failures_end_the_run_with_exit_code_2(self):
        target = os.path.join(self.env.dir, "victim.bin")
        with open(target, "wb") as f:
            f.write(b"0123456789")
        tool = os.path.join(TOOLS, "diskfile_fatal.exe")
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

    # Wine's user32 imports version.dll and looks at uxtheme.dll while the
    # process starts, before the module's first instruction (the planted
    # library marks such loads ".preentry"). On Windows user32 is a known
    # DLL whose dependencies come from the system folder; nothing a program
    # does can change a load that happens before it runs. A planted
    # version.dll makes Wine's user32 abort before the module starts, so it
    # is not planted here: that run would show nothing about the module.
    NAMES = ["riched20.dll", "riched32.dll", "comctl32.dll", "uxtheme.dll", "dwmapi.dll", "shlwapi.dll",
             "msftedit.dll", "usp10.dll", "propsys.dll", "cryptbase.dll", "oleacc.dll", "msimg32.dll"]
    PLATFORM_PREENTRY = {"uxtheme.dll.preentry"}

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
        shutil.copy(program, os.path.join(app, "setup.exe"))
        # Prefer native DLLs for every planted name, so Wine would take a
        # planted file wherever the module's search reached one.
        overrides = ";".join(n[:-4] + "=n,b" for n in self.NAMES)
        code, out, err = self.env.run(
            [os.path.join(app, "setup.exe")] + args, cwd=cwd, timeout=60,
            extra_env={"PLANTED_MARKER_DIR": wineenv.win_path(markers),
                       "WINEDLLOVERRIDES": self.env.env["WINEDLLOVERRIDES"] + ";" + overrides})
        return code, out, sorted(os.listdir(markers))

    def test_control_plain_search_loads_a_planted_library(self):
        # Shows that the planted files and the overrides work: a program that
        # searches the default way takes the library beside it.
        code, out, markers = self.run_planted(os.path.join(TOOLS, "plainload.exe"), ["riched20.dll"])
        self.assertEqual(code, 0)
        self.assertIn("riched20.dll.loaded", markers)

    def test_module_loads_no_planted_library(self):
        for args in ([], ["-s"]):
            code, out, markers = self.run_planted(MODULE, args)
            # The module ran to its end...
            self.assertEqual(code, 0, "%s: %s" % (args, markers))
            # ...and took no planted library on its way.
            by_module = [m for m in markers if m not in self.PLATFORM_PREENTRY]
            self.assertEqual(by_module, [], "planted libraries loaded in the module's run")


if __name__ == "__main__":
    unittest.main()
