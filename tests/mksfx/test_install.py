"""What ./run install puts below a prefix (tools/install.sh, which it runs
after building): mksfx, both modules and the demo where the installed mksfx
finds them, the documents, and the manual page mksfx(1), which man renders
and which holds every command and option of mksfx's help.

Run after ./run build: python3 -m unittest tests.mksfx.test_install
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DIST = os.path.join(ROOT, "dist")


def run(*args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, timeout=120, **kwargs)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="mksfx-install-")
        cls.prefix = os.path.join(cls.dir, "prefix")
        cls.installed = run(os.path.join(ROOT, "tools", "install.sh"), cls.prefix)
        cls.mksfx = os.path.join(cls.prefix, "bin", "mksfx")
        cls.page = os.path.join(cls.prefix, "share", "man", "man1", "mksfx.1")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_files_land_below_the_prefix(self):
        self.assertEqual(self.installed.returncode, 0, self.installed.stderr)
        share = os.path.join(self.prefix, "share")
        for path, source in (("bin/mksfx", "dist/mksfx"), ("share/pellix-sfx/zipsfx32.exe", "dist/zipsfx32.exe"),
                             ("share/pellix-sfx/zipsfx64.exe", "dist/zipsfx64.exe"),
                             ("share/pellix-sfx/demo/script.txt", "tools/demo/script.txt"),
                             ("share/pellix-sfx/demo/files/readme.txt", "tools/demo/files/readme.txt"),
                             ("share/doc/pellix-sfx/README.md", "README.md"),
                             ("share/doc/pellix-sfx/docs/script.md", "docs/script.md"),
                             ("share/doc/pellix-sfx/docs/deployment.md", "docs/deployment.md")):
            with self.subTest(path), open(os.path.join(self.prefix, path), "rb") as f, \
                    open(os.path.join(ROOT, source), "rb") as g:
                self.assertEqual(f.read(), g.read())
        self.assertTrue(os.access(self.mksfx, os.X_OK))
        with open(self.page, "rb") as f:
            self.assertEqual(run(self.mksfx, "--man").stdout, f.read())
        self.assertFalse(os.path.exists(os.path.join(share, "man", "man1", "mksfx.1.part")))

    def test_manual_page_renders_every_command_and_option(self):
        # groff finds nothing to warn of; man renders the page by its path
        # and by its name below the prefix's man folder.
        checked = run("groff", "-man", "-Tutf8", "-ww", "-z", self.page)
        self.assertEqual((checked.returncode, checked.stderr), (0, b""))
        env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat")
        by_path = run("man", "-l", self.page, env=env)
        self.assertEqual(by_path.returncode, 0, by_path.stderr)
        by_name = run("man", "-M", os.path.join(self.prefix, "share", "man"), "mksfx", env=env)
        self.assertEqual(by_name.stdout, by_path.stdout)
        page = by_path.stdout.decode()
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "EXIT STATUS", "ENVIRONMENT", "FILES"):
            self.assertRegex(page, r"\n%s\n" % section)
        self.assertIn("SOURCE_DATE_EPOCH", page)
        # The same command table as the help: every command, every option.
        listed = re.search(r"\ncommands:\n((?:  .*\n)+)", run(self.mksfx, "--help").stdout.decode()).group(1)
        commands = re.findall(r"^  (\w+) ", listed, re.M)
        self.assertEqual(commands, ["build", "script", "messages", "list", "test"])
        for command in commands:
            help_text = run(self.mksfx, "help", command).stdout.decode()
            options = re.findall(r"^  (-\S+(?: [A-Z][\w.|,-]*)?)", help_text, re.M)
            self.assertGreater(len(options), 2, command)
            with self.subTest(command=command):
                self.assertRegex(page, r"\n   %s\n" % command)
                for option in options:
                    self.assertIn(option.rstrip(","), page)

    def test_installed_mksfx_builds_with_the_installed_module(self):
        # No --module: the installed mksfx takes share/pellix-sfx/zipsfx32.exe,
        # also through a symbolic link to it elsewhere on the PATH.
        link = os.path.join(self.dir, "bin", "mksfx")
        os.makedirs(os.path.dirname(link), exist_ok=True)
        if not os.path.exists(link):
            os.symlink(self.mksfx, link)
        demo = os.path.join(self.prefix, "share", "pellix-sfx", "demo")
        with open(os.path.join(DIST, "zipsfx32.exe"), "rb") as f:
            module = f.read()
        out = os.path.join(self.dir, "files.exe")
        for tool in (self.mksfx, link):
            with self.subTest(tool=tool):
                r = run(tool, "build", "-o", out, os.path.join(demo, "files") + "/")
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(len(module)), module)
                with zipfile.ZipFile(out) as z:
                    self.assertIn("readme.txt", z.namelist())
                self.assertEqual(run(tool, "test", out).returncode, 0)
        # The demo as the README builds it: its Path lies under Program
        # Files, hence the elevation.
        r = run(self.mksfx, "build", "-o", os.path.join(self.dir, "demo.exe"), "--elevation", "requireAdministrator",
                "--script", os.path.join(demo, "script.txt"), os.path.join(demo, "files") + "/")
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        # Alone, without a module beside it or in ../share/pellix-sfx/.
        alone = os.path.join(self.dir, "alone", "mksfx")
        os.makedirs(os.path.dirname(alone))
        shutil.copy(self.mksfx, alone)
        r = run(alone, "build", "-o", os.path.join(self.dir, "none.exe"), os.path.join(demo, "files"))
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"no module: zipsfx32.exe is neither beside mksfx", r.stderr)


if __name__ == "__main__":
    unittest.main()
