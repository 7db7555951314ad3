"""Demo: a small installer made from tools/demo, run under wine64 on Xvfb.

dist/mksfx builds it: the files of tools/demo/files go into a ZIP archive
whose comment is the setup script tools/demo/script.txt (a title, a text, a
default folder under Program Files and a Start-menu shortcut), appended to
the 64-bit module; mksfx list then shows what the installer holds. The installer is then run twice in a private Wine prefix:

1. interactively, driven by robot.exe: its start dialog is photographed
   (build/demo/start-dialog.png, copied to docs/start-dialog.png) and
   cancelled;
2. silently (-s): it extracts by itself; the extracted tree, the shortcut
   and the exit code are printed.
"""
import os
import shutil
import subprocess
import sys

from tests.e2e.installercase import MODULE
from tests.wine import wineenv
from tests.wine.robot import CANCEL, Robot

ROOT = wineenv.ROOT

DEMO = os.path.join(ROOT, "tools", "demo")
MKSFX = os.path.join(ROOT, "dist", "mksfx")
OUT = os.path.join(ROOT, "build", "demo")


def make_installer(path):
    files = os.path.join(DEMO, "files")
    script = os.path.join(DEMO, "script.txt")
    subprocess.run([MKSFX, "build", "-o", path, "--module", MODULE, "--script", script, files + "/"], check=True,
                   timeout=120)
    subprocess.run([MKSFX, "list", path], check=True, timeout=120)


def photograph_start_dialog(env, setup):
    robot = Robot(env, log=os.path.join(OUT, "robot.log"))
    try:
        robot.start(setup, cwd=OUT)
        hwnd = robot.start_dialog()
        # The dialog has painted once it answers a message.
        robot("ping", hwnd, 5000)
        robot("sleep", 500)
        dialog = robot.dump(hwnd)
        left, top, right, bottom = dialog["rect"]
        full = os.path.join(OUT, "screen.png")
        env.screenshot(full)
        shot = os.path.join(OUT, "start-dialog.png")
        # Without metadata (-strip) the picture's bytes repeat from run to run.
        crop = "%dx%d+%d+%d" % (right - left, bottom - top, left, top)
        subprocess.run(["convert", full, "-crop", crop, "+repage", "-strip", shot], check=True, timeout=60)
        os.makedirs(os.path.join(ROOT, "docs"), exist_ok=True)
        shutil.copy(shot, os.path.join(ROOT, "docs", "start-dialog.png"))
        print("start dialog %r: screenshot in %s (and docs/start-dialog.png)" % (dialog["caption"],
                                                                              os.path.relpath(shot, ROOT)))
        robot.click(hwnd, CANCEL)
        print("cancelled: exit code %d" % robot.wait_exit())
    finally:
        robot.close()


def print_tree(folder):
    for base, dirs, names in os.walk(folder):
        dirs.sort()
        depth = os.path.relpath(base, folder).count(os.sep) + (base != folder)
        if base != folder:
            print("  " * depth + os.path.basename(base) + "/")
        for name in sorted(names):
            print("  " * (depth + 1) + "%s (%d bytes)" % (name, os.path.getsize(os.path.join(base, name))))


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    os.makedirs(OUT)
    setup = os.path.join(OUT, "setup.exe")
    make_installer(setup)
    env = wineenv.WineEnv(name="demo")
    try:
        photograph_start_dialog(env, setup)
        print("silent run: wine setup.exe -s")
        code, _, err = env.run([setup, "-s"], cwd=OUT, timeout=120)
        target = env.drive_c("Program Files", "Pellix Demo")
        print("extracted to C:\\Program Files\\Pellix Demo:")
        print_tree(target)
        links = [os.path.join(base, n) for base, _, names in os.walk(env.drive_c("users")) for n in names
                 if n.endswith(".lnk") and "Pellix Demo" in base]
        for link in links:
            print("shortcut: " + os.path.relpath(link, env.drive_c()).replace(os.sep, "\\"))
        print("exit code: %d" % code)
        return 0 if code == 0 and os.path.isdir(target) and links else 1
    finally:
        env.close()


if __name__ == "__main__":
    sys.exit(main())
