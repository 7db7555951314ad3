#!/usr/bin/env python3
"""Long fault sweeps over the engine: ./run stress [--wine-every N] [--threads N] [--step N].

Each sweep injects one kind of fault at every place it can take effect and
runs the engine (build/host/engine_runner: the host build under
AddressSanitizer and UndefinedBehaviorSanitizer; every Nth case also
engine_runner.exe under wine64) into a destination two folders deep. After every run:

- the run ended by itself within the time limit, without a sanitizer report;
- nothing was written beside the destination, on any level;
- every file in the destination whose name is a member's holds exactly that
  member's data: a damaged member leaves no partial or wrong file behind.

Sweeps:
  cut    the self-extracting file cut at every offset (step 3 bytes)
  gap    5 bytes taken out of the archive at every offset (step 3): the
         end records stay, every offset after the gap is wrong
  flip   one byte of the archive changed, at every offset (xor 0x55, 0xFF, 0x01)
  full   the destination on a tmpfs of every size from 4 KB to 160 KB
         (mounted here, so run as root)

With --threads N every case runs twice, one member at a time and N at
once (engine_runner -t), and the two runs must agree: the same exit code,
the same log line for line, the same files byte for byte. --step N takes
every Nth offset only (./run test runs a short sweep so).

The summary gives the cases run per sweep, and the exit codes seen.
"""
import argparse
import collections
import os
import random
import shutil
import subprocess
import sys
import tempfile

from tests.e2e import test_hostile as th
from tests.wine import wineenv

ROOT = wineenv.ROOT

HOST_RUNNER = th.HOST_RUNNER
LIMIT = 60


def members():
    rng = random.Random(1951)
    text = " ".join(rng.choice(["setup", "archive", "member", "deflate", "window"]) for _ in range(2000)).encode()
    return {
        "readme.txt": b"Read me first.\r\n" * 30,
        "docs/guide.txt": text,
        "bin/tool.bin": rng.randbytes(3000),
        "empty.dat": b"",
    }


def archive(files):
    rows = []
    for name, data in files.items():
        method = 8 if name.endswith(".txt") else 0
        rows.append(th.member(name, data, method=method))
    return th.build(rows, comment=b"Title=Stress\r\n")


class Sweeper:
    def __init__(self, work, wine_every, threads=None):
        self.work = work
        self.wine_every = wine_every
        self.threads = threads
        self.env = None
        self.count = collections.Counter()
        self.codes = collections.defaultdict(collections.Counter)
        self.failures = []

    def wine(self):
        if self.env is None:
            self.env = wineenv.shared_env()
        return self.env

    def check(self, sweep, label, data, files, dest_parent=None, options=()):
        """Runs one case through the host runner (and every Nth through
        wine64) and checks the invariants; with threads, also with that
        many members at once, which must give the same."""
        self.count[sweep] += 1
        runners = ["host"]
        if self.wine_every and self.count[sweep] % self.wine_every == 0:
            runners.append("wine")
        counts = [None] if not self.threads else ["1", str(self.threads)]
        for runner in runners:
            seen = []
            for threads in counts:
                case = tempfile.mkdtemp(dir=dest_parent or self.work)
                try:
                    extra = list(options) + (["-t", threads] if threads else [])
                    seen.append(self.one(sweep, label, runner, case, data, files, extra))
                finally:
                    shutil.rmtree(case, ignore_errors=True)
            if len(seen) == 2 and seen[0] is not None and seen[1] is not None and seen[0] != seen[1]:
                self.fail(sweep, label, runner, "%s threads differ from one: %r against %r" %
                          (self.threads, seen[1], seen[0]))

    def one(self, sweep, label, runner, case, data, files, options):
        """One run; (exit code, log lines, files) or None when it failed."""
        outer = os.path.join(case, "l1", "l2")
        dest = os.path.join(outer, "dest")
        os.makedirs(dest)
        # The file lies outside the case folder, which may be a small file
        # system.
        path = os.path.join(self.work, "setup.exe")
        with open(path, "wb") as f:
            f.write(data)
        try:
            if runner == "host":
                proc = subprocess.run([HOST_RUNNER] + options + ["-d", dest, path], capture_output=True,
                                      timeout=LIMIT)
                code, out, err = proc.returncode, proc.stdout.decode("latin-1"), proc.stderr.decode("latin-1")
            else:
                env = self.wine()
                code, out, err = env.run([th.WINE_RUNNER, "-n", "-p", "x"] + options +
                                         ["-d", wineenv.win_path(dest), wineenv.win_path(path)],
                                         timeout=LIMIT)
        except subprocess.TimeoutExpired:
            self.fail(sweep, label, runner, "no end within %d s" % LIMIT)
            return None
        self.codes[sweep][code] += 1
        if "Sanitizer" in err or "exit code:" not in out:
            self.fail(sweep, label, runner, "crashed (%d): %s" % (code, err[-1500:]))
            return None
        if os.listdir(case) != ["l1"] or os.listdir(os.path.join(case, "l1")) != ["l2"] \
                or os.listdir(outer) != ["dest"]:
            self.fail(sweep, label, runner, "written outside the destination")
        below = th.files_below(dest)
        for name, content in below.items():
            if name in files and content != files[name]:
                self.fail(sweep, label, runner, "%s left with %d wrong bytes" % (name, len(content)))
        return code, out.splitlines(), below

    def fail(self, sweep, label, runner, what):
        self.failures.append("%s %s (%s): %s" % (sweep, label, runner, what))
        print("FAIL", self.failures[-1], flush=True)


def sweep_cut(s, prefix, files, data, step=3):
    for at in range(len(prefix), len(data), step):
        s.check("cut", "at %d" % at, data[:at], files)


def sweep_gap(s, prefix, files, data, step=3):
    for at in range(len(prefix), len(data) - 5, step):
        s.check("gap", "5 bytes out at %d" % at, data[:at] + data[at + 5:], files)


def sweep_flip(s, prefix, files, data, step=1):
    for at in range(len(prefix), len(data), step):
        for mask in (0x55, 0xFF, 0x01):
            changed = bytearray(data)
            changed[at] ^= mask
            s.check("flip", "byte %d ^ %#x" % (at, mask), bytes(changed), files)


def sweep_full(s, files, data, step=1):
    for kb in range(4, 164, 4 * step):
        mount = os.path.join(s.work, "tmpfs-%d" % kb)
        os.makedirs(mount)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % kb, "tmpfs", mount], check=True)
        try:
            s.check("full", "%d KB" % kb, data, files, dest_parent=mount)
        finally:
            subprocess.run(["umount", "-l", mount], check=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wine-every", type=int, default=25, help="every Nth case also under wine64 (0: never)")
    parser.add_argument("--threads", type=int, help="also run every case with this many members at once, and "
                        "compare with one")
    parser.add_argument("--step", type=int, default=1, help="every Nth offset (and size) only")
    parser.add_argument("sweeps", nargs="*", default=["cut", "gap", "flip", "full"])
    args = parser.parse_args()
    files = members()
    # A stand-in for the module: the engine finds the archive after it.
    prefix = b"MZ" + bytes(random.Random(3).randbytes(20000))
    data = prefix + archive(files)
    work = tempfile.mkdtemp(prefix="stress-", dir=os.path.join(ROOT, "build"))
    s = Sweeper(work, args.wine_every, args.threads)
    step = max(1, args.step)
    try:
        if "cut" in args.sweeps:
            sweep_cut(s, prefix, files, data, 3 * step)
        if "gap" in args.sweeps:
            sweep_gap(s, prefix, files, data, 3 * step)
        if "flip" in args.sweeps:
            sweep_flip(s, prefix, files, data, step)
        if "full" in args.sweeps:
            if os.geteuid() != 0:
                sys.exit("stress: the full sweep mounts file systems and needs root")
            sweep_full(s, files, data, max(1, step // 8))
    finally:
        if s.env is not None:
            s.env.close()
        shutil.rmtree(work, ignore_errors=True)
    for sweep in args.sweeps:
        codes = ", ".join("%d x%d" % kv for kv in sorted(s.codes[sweep].items()))
        print("%s: %d cases, exit codes %s" % (sweep, s.count[sweep], codes))
    print("archive %d bytes after a %d-byte prefix; %d failures" % (len(data) - len(prefix), len(prefix),
                                                                   len(s.failures)))
    return 1 if s.failures else 0


if __name__ == "__main__":
    sys.exit(main())
