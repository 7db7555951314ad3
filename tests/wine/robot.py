"""The Windows robot: robot.exe (tests/win/tools/robot.cpp, built for the
module's width: a 32-bit module's rich-edit pane takes the 32-bit layout of
the structures the robot passes into its process) under wine,
driven one command line in, one JSON line out; and the module's dialog and
control ids, read from res/resource.h, the header that res/zipsfx.rc and
the code include.

The end-to-end tests and tools/demo.py import it as tests.wine.robot, run
from the repository's root (python3 -m ...).
"""
import json
import os
import re
import select
import subprocess

from tests.wine import wineenv

TOOLS = os.environ.get("PELLIX_E2E_TOOLS", wineenv.BUILD)
ROBOT = os.path.join(TOOLS, "robot.exe")


def resource_ids(path=os.path.join(wineenv.ROOT, "res", "resource.h")):
    """Every '#define ID... number' of the resource header."""
    ids = {}
    with open(path) as f:
        for line in f:
            m = re.match(r"#define\s+(ID\w+)\s+(-?\d+)\b", line)
            if m:
                ids[m.group(1)] = int(m.group(2))
    return ids


IDS = resource_ids()
IDOK, IDCANCEL = 1, 2  # windows.h

# Start dialog controls.
INSTALL, CANCEL = IDOK, IDCANCEL
DESTINATION = IDS["IDC_START_DESTINATION"]
BROWSE = IDS["IDC_START_BROWSE"]
PANE = IDS["IDC_START_PANE"]
PROGRESS = IDS["IDC_START_PROGRESS"]


class RobotError(AssertionError):
    pass


class Robot:
    """robot.exe under wine: one command line in, one JSON line out."""

    def __init__(self, env, extra_env=None, log=None):
        full = dict(env.env)
        full.update(extra_env or {})
        self.log = open(log or os.devnull, "ab")
        self.proc = subprocess.Popen(wineenv.wine_command([ROBOT]), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.log, env=full)
        self.transcript = []

    def __call__(self, *fields, wait=30, check=True):
        line = "\t".join(str(f) for f in fields)
        self.proc.stdin.write(line.encode("utf-8") + b"\n")
        self.proc.stdin.flush()
        # The robot's own waits end by themselves; this one only guards
        # against a robot that died.
        ready, _, _ = select.select([self.proc.stdout], [], [], wait + 60)
        if not ready:
            raise RobotError("robot gave no answer to %r" % line[:200])
        raw = self.proc.stdout.readline()
        if not raw:
            raise RobotError("robot ended at %r" % line[:200])
        reply = json.loads(raw.decode("utf-8"))
        self.transcript.append(reply)
        if check and not reply.get("ok"):
            raise RobotError("%s: %s" % (line[:200], json.dumps(reply)[:3000]))
        return reply

    # Helpers over the commands.
    def start(self, exe, args=(), cwd=""):
        command = '"%s"' % wineenv.win_path(exe) + "".join(" " + a for a in args)
        return self("start", wineenv.win_path(cwd) if cwd else "", command)

    def window(self, *filters, wait=30):
        return self("window", int(wait * 1000), *filters, wait=wait)

    def start_dialog(self, wait=30, visible=True):
        """The start dialog (once it is visible). The progress bar tells it
        from the licence dialog, which has the same size and a control 101
        too."""
        filters = ["class=#32770", "child=%d" % PROGRESS] + (["visible=1"] if visible else [])
        return self.window(*filters, wait=wait)["hwnd"]

    def dump(self, hwnd):
        reply = self("dump", hwnd)
        reply["byId"] = {c["id"]: c for c in reply["children"] if c["parent"] == hwnd}
        return reply

    def text(self, hwnd, control):
        return self("text", hwnd, control)["text"]

    def wait(self, hwnd, control, *conditions, wait=30, check=True):
        return self("wait", int(wait * 1000), hwnd, control, *conditions, wait=wait, check=check)

    def click(self, hwnd, control, check=True):
        return self("click", hwnd, control, check=check)

    def msgbox(self, button=None, wait=30):
        fields = ["msgbox", int(wait * 1000)] + ([button] if button else [])
        return self(*fields, wait=wait)

    def wait_exit(self, wait=60):
        return self("wait-exit", int(wait * 1000), wait=wait)["exitCode"]

    def close(self, transcript=None):
        try:
            if self.proc.poll() is None:
                self("windows", check=False)
                self("kill", check=False)
                self.proc.stdin.write(b"quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=30)
        except (OSError, RobotError, subprocess.TimeoutExpired, ValueError):
            self.proc.kill()
            self.proc.wait()
        if transcript:
            with open(transcript, "w") as f:
                for reply in self.transcript:
                    f.write(json.dumps(reply)[:20000] + "\n")
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except OSError:
                pass
        self.log.close()
