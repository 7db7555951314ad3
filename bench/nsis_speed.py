"""Installer size and silent install time of ours beside NSIS, on the tree
of bench/module_speed.py (mingw-w64's headers and libraries, about 3,000
files), under wine64:

  mksfx deflate       mksfx build --method deflate --level 6, run /quiet /dir=
  mksfx lzma          mksfx build --method lzma --level 6, run /quiet /dir=
  nsis zlib           makensis, Target amd64-unicode, SetCompressor zlib
  nsis lzma solid     the same with SetCompressor /SOLID lzma
  nsis lzma           the same with SetCompressor lzma (each file alone)

NSIS installers run with /S /D=. LZMA at level 6, xz's default preset and
mksfx's default level: the same 8 MiB dictionary as level 5 (so the same
memory in the module, and NSIS's default dictionary), about 2.5 % smaller
on this tree; only the build takes longer.

One Wine prefix for the whole set (wineenv.py: WINEDEBUG=-all, no
winemenubuilder, under Xvfb), its server kept up. Each installer runs
into a fresh, empty folder; after one warm-up round (not counted) RUNS
rounds follow (--runs, default 5), each running every installer in turn,
so that a drift of the machine's speed reaches all of them. A run is the
whole wine process, start to exit; its peak resident memory is the
kernel's figure for that process. Every run is checked (exit code 0, every
name and size of the tree, the bytes of a sample of files) before its
time counts. Prints medians, then each time ratio as the median of the
rounds' ratios and each size ratio: "ratio size lzma/nsis-lzma: ...".

makensis takes minutes on this tree; its installers are kept in
build/bench-module/nsis and remade only when makensis, the script or the
tree changes. Ours are built every time (they are what is measured).
"""
import argparse
import filecmp
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tests.wine import wineenv  # noqa: E402
import module_speed  # noqa: E402

WORK = os.path.join(module_speed.OUT, "nsis")
MKSFX = os.path.join(ROOT, "dist", "mksfx")
DEST = r"C:\bench-dest"
LEVEL = "6"

# key, label, how it is made: mksfx's options, or NSIS's compressor
INSTALLERS = [
    ("deflate", "mksfx deflate -6", ["--method", "deflate"]),
    ("lzma", "mksfx lzma -6", ["--method", "lzma"]),
    ("nsis-zlib", "nsis zlib", "zlib"),
    ("nsis-lzma", "nsis lzma /SOLID", "/SOLID lzma"),
    ("nsis-lzma-nonsolid", "nsis lzma", "lzma"),
]
RATIOS = [("lzma", "nsis-lzma"), ("deflate", "nsis-zlib"), ("lzma", "nsis-lzma-nonsolid")]

NSIS_SCRIPT = """Target amd64-unicode
SetCompressor {compressor}
Name "Pellix bench"
OutFile "{out}"
InstallDir "$PROGRAMFILES64\\Pellix bench"
RequestExecutionLevel user
Section
  SetOutPath "$INSTDIR"
  File /r "{corpus}"
SectionEnd
"""


def build_ours(key, args):
    path = os.path.join(WORK, key + ".exe")
    start = time.monotonic()
    subprocess.run([MKSFX, "build", "-o", path, "--module", wineenv.MODULE, "--level", LEVEL] + args +
                   [module_speed.CORPUS], check=True, stdout=subprocess.DEVNULL)
    print("%s: built by mksfx in %.1f s" % (key, time.monotonic() - start))
    return path


def build_nsis(key, compressor, expected):
    path = os.path.join(WORK, key + ".exe")
    script = NSIS_SCRIPT.format(compressor=compressor, out=path, corpus=module_speed.CORPUS)
    version = subprocess.run(["makensis", "-VERSION"], check=True, capture_output=True, text=True).stdout
    stamp = hashlib.sha256(repr((version, script, expected)).encode()).hexdigest()
    stamp_path = path + ".stamp"
    if os.path.exists(path) and os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
        print("%s: kept from an earlier run (makensis %s)" % (key, version.strip()))
        return path
    nsi = os.path.join(WORK, key + ".nsi")
    with open(nsi, "w") as f:
        f.write(script)
    start = time.monotonic()
    subprocess.run(["makensis", "-V2", nsi], check=True, stdout=subprocess.DEVNULL)
    print("%s: built by makensis %s in %.1f s" % (key, version.strip(), time.monotonic() - start))
    with open(stamp_path, "w") as f:
        f.write(stamp)
    return path


def sample(expected):
    """The five largest files and about twenty spread over the tree."""
    largest = sorted(expected, key=lambda e: -e[1])[:5]
    return sorted(set(name for name, _ in largest + expected[::max(1, len(expected) // 20)]))


def run_once(env, key, exe):
    """One silent install into a fresh folder: (seconds, peak KB, the
    installed tree's root, exit code)."""
    dest = env.drive_c(DEST[3:])
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    os.sync()  # the last run's writes are not this run's
    switches = ["/S", "/D=" + DEST] if key.startswith("nsis") else ["/quiet", "/dir=" + DEST]
    start = time.monotonic()
    proc = subprocess.Popen(wineenv.wine_command([exe] + switches, WORK), cwd=WORK, env=env.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    timer = threading.Timer(900, proc.kill)
    timer.start()
    _, status, usage = os.wait4(proc.pid, 0)
    took = time.monotonic() - start
    timer.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    return took, usage.ru_maxrss, os.path.join(dest, os.path.basename(module_speed.CORPUS)), proc.returncode


def check(got_root, code, expected, picks):
    if code != 0:
        return "exit code %d" % code
    got = module_speed.tree(got_root)
    if got != expected:
        return "tree differs: %d files, missing %s, extra %s" % (
            len(got), sorted(set(expected) - set(got))[:3], sorted(set(got) - set(expected))[:3])
    for name in picks:
        if not filecmp.cmp(os.path.join(module_speed.CORPUS, name), os.path.join(got_root, name), shallow=False):
            return "%s differs from the source" % name
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="counted rounds (default 5)")
    runs = parser.parse_args().runs
    if wineenv.BITS != 64:
        sys.exit("nsis_speed.py: the x86-64 installers run under wine64 (PELLIX_E2E_BITS=64)")
    module_speed.ensure_corpus()
    os.makedirs(WORK, exist_ok=True)
    expected = module_speed.tree(module_speed.CORPUS)
    picks = sample(expected)
    exes = {}
    for key, _, how in INSTALLERS:
        exes[key] = build_ours(key, how) if isinstance(how, list) else build_nsis(key, how, expected)

    times = {key: [] for key in exes}
    peaks = {key: [] for key in exes}
    env = wineenv.WineEnv(name="bench-nsis")
    try:
        subprocess.run(wineenv.wineserver_command("-p"), env=env.env, check=True)
        for round_ in range(runs + 1):
            line = []
            for key, exe in exes.items():
                took, peak, got_root, code = run_once(env, key, exe)
                problem = check(got_root, code, expected, picks)
                if problem:
                    sys.exit("%s, round %d: %s (%.2f s): this run does not count, and the bench stops" %
                             (key, round_, problem, took))
                line.append("%s %.2f s" % (key, took))
                if round_ > 0:
                    times[key].append(took)
                    peaks[key].append(peak)
            print("%s: %s" % ("warm-up" if round_ == 0 else "round %d" % round_, ", ".join(line)))
    finally:
        env.close()

    total = sum(size for _, size in expected)
    print()
    print("%d files, %d bytes (%.1f MB); install: wine64, silent, into an empty folder; median of %d runs"
          % (len(expected), total, total / 1e6, runs))
    print("%-18s %12s %9s %10s %15s %9s" % ("installer", "bytes", "MB", "install s", "min-max s", "peak MB"))
    for key, label, _ in INSTALLERS:
        size = os.path.getsize(exes[key])
        print("%-18s %12d %9.2f %10.2f %15s %9.1f" % (
            label, size, size / 1e6, statistics.median(times[key]),
            "%.2f-%.2f" % (min(times[key]), max(times[key])), statistics.median(peaks[key]) / 1024))
    print("(MB: 10^6 bytes; peak: the wine process's peak resident memory, MiB)")
    for ours, theirs in RATIOS:
        print("ratio size %s/%s: %.2f" % (ours, theirs, os.path.getsize(exes[ours]) / os.path.getsize(exes[theirs])))
        print("ratio time %s/%s: %.2f" % (ours, theirs, statistics.median(
            a / b for a, b in zip(times[ours], times[theirs]))))


if __name__ == "__main__":
    main()
