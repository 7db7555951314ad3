"""A private Wine prefix and X display for one test run, and the module
under test.

Every run gets its own WINEPREFIX (about ten seconds to create) and its own
Xvfb display, so runs never see each other's files, registry or windows.

PELLIX_E2E_BITS chooses the module: 64 (the default) tests
dist/zipsfx64.exe with the test programs of build/win64 under the host's
wine64; 32 tests the shipped dist/zipsfx32.exe with those of build/win32,
under the 32-bit Wine of tools/wine32.sh, whose `run` sets
PELLIX_WINE32_ROOT (Windows programs then start inside its chroot).
"""
import atexit
import os
import shutil
import subprocess
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE = shutil.which("wine") or "/usr/lib/wine/wine64"

BITS = int(os.environ.get("PELLIX_E2E_BITS", "64"))
MODULE = os.path.join(ROOT, "dist", "zipsfx%d.exe" % BITS)
BUILD = os.path.join(ROOT, "build", "win%d" % BITS)  # the test programs of the module's width
# Where a bare Path of a setup script lands: a 32-bit program on 64-bit
# Windows gets the folder of 32-bit programs.
PROGRAM_FILES = "Program Files (x86)" if BITS == 32 else "Program Files"
CHROOT = os.environ.get("PELLIX_WINE32_ROOT")
if BITS == 32 and not CHROOT:
    raise RuntimeError("the 32-bit module's tests run under tools/wine32.sh run (./run test does that)")


def wine_command(args, cwd=None):
    """The command line that runs a Windows program (or a Wine tool such
    as wineboot) under the Wine of this run, in the folder cwd."""
    if CHROOT:
        return ["chroot", CHROOT, "/usr/bin/env", "-C", cwd or os.getcwd(), "wine"] + list(args)
    return [WINE] + list(args)


def wineserver_command(*args):
    return (["chroot", CHROOT, "wineserver"] if CHROOT else ["wineserver"]) + list(args)


class WineEnv:
    def __init__(self, lang=None, name="prefix", screen="1024x768x24"):
        base = os.path.join(ROOT, "build", "wine")
        os.makedirs(base, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix=name + "-", dir=base)
        self.prefix = os.path.join(self.dir, "prefix")
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            # Shortcuts stay inside the prefix; no browser engine to wait for.
            "WINEDLLOVERRIDES": "winemenubuilder.exe=d;ieframe=d",
        })
        if lang:
            self.env["LANG"] = lang
            self.env["LC_ALL"] = lang
        self.xvfb = None
        self.screen = screen
        self._start_display()
        self._boot()
        atexit.register(self.close)

    def _start_display(self):
        for n in range(90 + os.getpid() % 300, 1000):
            if os.path.exists("/tmp/.X%d-lock" % n):
                continue
            proc = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", self.screen, "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(50):
                if os.path.exists("/tmp/.X11-unix/X%d" % n):
                    break
                if proc.poll() is not None:
                    break
                time.sleep(0.1)
            if proc.poll() is None:
                self.xvfb = proc
                self.env["DISPLAY"] = ":%d" % n
                return
        raise RuntimeError("no free X display for Xvfb")

    def _boot(self):
        subprocess.run(wine_command(["wineboot", "-i"]), env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False, timeout=300)
        # Unmanaged windows: without a window manager Wine otherwise waits two
        # seconds whenever a window is hidden. No crash dialog: a crash ends
        # the test instead of waiting for a click.
        self.reg_add(r"HKCU\Software\Wine\X11 Driver", "Managed", "REG_SZ", "N")
        self.reg_add(r"HKCU\Software\Wine\WineDbg", "ShowCrashDialog", "REG_DWORD", "0")
        self.wait_server()

    def reg_add(self, key, name, kind, value):
        subprocess.run(wine_command(["reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f"]), env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=120)

    def wait_server(self):
        subprocess.run(wineserver_command("-w"), env=self.env, check=False, timeout=300)

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def run(self, args, timeout=120, cwd=None, extra_env=None):
        """Runs a Windows program; returns (exit code, stdout, stderr)."""
        env = dict(self.env)
        if extra_env:
            env.update(extra_env)
        proc = subprocess.run(wine_command(args, cwd), env=env, cwd=cwd, capture_output=True, timeout=timeout)
        return proc.returncode, proc.stdout.decode("latin-1"), proc.stderr.decode("latin-1")

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root", path], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def close(self):
        if self.xvfb is None and not os.path.exists(self.dir):
            return
        subprocess.run(wineserver_command("-k"), env=self.env, check=False, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if self.xvfb is not None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
            self.xvfb = None
        if os.environ.get("SFX_KEEP_PREFIX") != "1":
            shutil.rmtree(self.dir, ignore_errors=True)


class MapWatch:
    """Every window the X server maps on the run's display while it is
    open: each window Wine shows on the screen, however briefly (top-level
    windows are X windows of their own, children of the root). Read by xev,
    so it sees what a user would see, not what the program says of itself."""

    def __init__(self, env):
        self.maps = []
        self._proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-display", env.env["DISPLAY"], "-root", "-event",
                                       "substructure"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        # xev prints nothing before the first event; give it time to select
        # its input on the root window.
        time.sleep(0.5)

    def _read(self):
        for line in self._proc.stdout:
            if line.startswith("MapNotify event"):
                self.maps.append({"at": time.monotonic(), "line": line.strip()})
            elif self.maps and "window 0x" in line and "window" not in self.maps[-1]:
                self.maps[-1]["window"] = line.strip()

    def close(self):
        """Stops watching; returns the maps seen."""
        time.sleep(0.3)  # events of the last moments reach xev
        self._proc.terminate()
        self._proc.wait(timeout=10)
        self._reader.join(timeout=10)
        self._proc.stdout.close()
        return self.maps


_shared = None


def shared_env():
    """One prefix for all end-to-end tests of a run."""
    global _shared
    if _shared is None:
        _shared = WineEnv(name="e2e")
    return _shared


def win_path(path):
    """The Windows name of a host path (Wine maps / to Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")
