"""Installer size and silent install time of ours, on one thread and on
all, beside NSIS, under wine64, for two payloads:

  tree      the tree of bench/module_speed.py (mingw-w64's headers and
            libraries, about 3,000 files)
  payload   eight members of 64 MiB made by bench/payload.py (deflate
            packs them to about half, LZMA to about a third)

Each is made into these installers:

  deflate     mksfx build --method deflate --level 6
  lzma        mksfx build --method lzma --level 6
  nsis-zlib   makensis, Target amd64-unicode, SetCompressor zlib
  nsis-lzma   the same with SetCompressor lzma (each file alone)
  nsis-lzma-solid   the same with SetCompressor /SOLID lzma (tree only)

and run: ours with /quiet /dir= and /threads=1 (rows deflate-1, lzma-1),
and with neither the switch nor PELLIX_SFX_THREADS (rows deflate-all,
lzma-all: one thread per processor, at most 16); NSIS's with /S /D=. LZMA
at level 6, xz's default preset and mksfx's default level: the same 8 MiB
dictionary as level 5 (so the same memory in the module, and NSIS's
default dictionary), about 2.5 % smaller on the tree; only the build
takes longer.

One Wine prefix for the whole set (wineenv.py: WINEDEBUG=-all, no
winemenubuilder, under Xvfb), its server kept up. Each installer runs
into a fresh, empty folder; per payload, after one warm-up round (not
counted) the counted rounds follow (--runs, default 5, for the tree;
--payload-runs, default 3, for the payload), each running every installer
in turn, so that a drift of the machine's speed reaches all of them. A
run is the whole wine process, start to exit; its peak resident memory is
the kernel's figure for that process. Every run is checked (exit code 0,
every name and size, the bytes of a sample of files: of the payload every
member) before its time counts. Prints a table per payload (medians),
then each time ratio as the median of the rounds' ratios and each size
ratio, named by payload and peers:

  ratio threads payload lzma 1/all: ...   lzma-1's time over lzma-all's
  ratio size tree lzma/nsis-lzma: ...
  ratio time tree lzma-all/nsis-lzma: ...

makensis takes minutes on either payload, and mksfx's LZMA minutes on the
payload: their work is kept in build/bench-module/nsis/PAYLOAD. NSIS's
installers are remade only when makensis, the script or the payload
changes; ours are remade every run with the module of dist/ (mksfx build
--zip, which takes the archive as it is) from an installer of the same
payload packed by mksfx, which is remade when mksfx or the payload changes.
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
import payload  # noqa: E402

WORK = os.path.join(module_speed.OUT, "nsis")
MKSFX = os.path.join(ROOT, "dist", "mksfx")
DEST = r"C:\bench-dest"
LEVEL = "6"
THREADS_VARIABLE = "PELLIX_SFX_THREADS"

# key, how it is made: mksfx's options, or NSIS's compressor
BUILDS = [
    ("deflate", ["--method", "deflate"]),
    ("lzma", ["--method", "lzma"]),
    ("nsis-zlib", "zlib"),
    ("nsis-lzma", "lzma"),
    ("nsis-lzma-solid", "/SOLID lzma"),
]
# Each of ours runs on one thread and on all.
THREADS = [("1", ["/threads=1"]), ("all", [])]
# The peers of each of ours.
PEERS = {"deflate": ["nsis-zlib"], "lzma": ["nsis-lzma", "nsis-lzma-solid"]}
# name, folder, what makes it (returns what names its bytes beyond the
# names and sizes, if anything), the builds made of it (as BUILDS), the
# option of its rounds
PAYLOADS = [
    ("tree", module_speed.CORPUS, module_speed.ensure_corpus,
     ["deflate", "lzma", "nsis-zlib", "nsis-lzma", "nsis-lzma-solid"], "runs"),
    ("payload", payload.FOLDER, payload.ensure, ["deflate", "lzma", "nsis-zlib", "nsis-lzma"], "payload_runs"),
]

NSIS_SCRIPT = """Target amd64-unicode
SetCompressor {compressor}
Name "Pellix bench"
OutFile "{out}"
InstallDir "$PROGRAMFILES64\\Pellix bench"
RequestExecutionLevel user
Section
  SetOutPath "$INSTDIR\\{name}"
  File /r "{corpus}/*"
SectionEnd
"""
# File /r takes the last part of its path for a pattern to look for in
# every folder below the rest: the folder's contents, not any other item of
# its name (such as nsis/payload here).


def file_hash(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def kept(path, stamp):
    """True when path was made from what stamp sums up."""
    stamp_path = path + ".stamp"
    return os.path.exists(path) and os.path.exists(stamp_path) and open(stamp_path).read() == stamp


def keep(path, stamp):
    with open(path + ".stamp", "w") as f:
        f.write(stamp)


def build_ours(work, key, args, folder, identity):
    """The packed installer, kept while mksfx and the payload are the same,
    then the measured one: its archive behind today's module."""
    packed = os.path.join(work, key + ".packed.exe")
    stamp = hashlib.sha256(repr((file_hash(MKSFX), LEVEL, args, identity)).encode()).hexdigest()
    if kept(packed, stamp):
        print("%s: packed by mksfx in an earlier run" % key)
    else:
        start = time.monotonic()
        subprocess.run([MKSFX, "build", "-o", packed, "--module", wineenv.MODULE, "--level", LEVEL] + args + [folder],
                       check=True, stdout=subprocess.DEVNULL)
        keep(packed, stamp)
        print("%s: packed by mksfx in %.1f s" % (key, time.monotonic() - start))
    path = os.path.join(work, key + ".exe")
    # Its note that only the archive of the packed installer is taken is
    # what is meant.
    subprocess.run([MKSFX, "build", "-o", path, "--module", wineenv.MODULE, "--zip", packed], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def build_nsis(work, key, compressor, folder, identity):
    path = os.path.join(work, key + ".exe")
    script = NSIS_SCRIPT.format(compressor=compressor, out=path, corpus=folder, name=os.path.basename(folder))
    version = subprocess.run(["makensis", "-VERSION"], check=True, capture_output=True, text=True).stdout
    stamp = hashlib.sha256(repr((version, script, identity)).encode()).hexdigest()
    if kept(path, stamp):
        print("%s: kept from an earlier run (makensis %s)" % (key, version.strip()))
        return path
    nsi = os.path.join(work, key + ".nsi")
    with open(nsi, "w") as f:
        f.write(script)
    start = time.monotonic()
    subprocess.run(["makensis", "-V2", nsi], check=True, stdout=subprocess.DEVNULL)
    print("%s: built by makensis %s in %.1f s" % (key, version.strip(), time.monotonic() - start))
    keep(path, stamp)
    return path


def sample(expected):
    """The five largest files and about twenty spread over the tree."""
    largest = sorted(expected, key=lambda e: -e[1])[:5]
    return sorted(set(name for name, _ in largest + expected[::max(1, len(expected) // 20)]))


def rows(builds):
    """(row key, build key, switches) of each run of a round."""
    out = []
    for build in builds:
        if build.startswith("nsis"):
            out.append((build, build, ["/S", "/D=" + DEST]))
        else:
            out += [("%s-%s" % (build, name), build, ["/quiet", "/dir=" + DEST] + switches)
                    for name, switches in THREADS]
    return out


def run_once(env, exe, switches, folder):
    """One silent install into a fresh folder: (seconds, peak KB, the
    installed tree's root, exit code)."""
    dest = env.drive_c(DEST[3:])
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    os.sync()  # the last run's writes are not this run's
    work = os.path.dirname(exe)
    start = time.monotonic()
    proc = subprocess.Popen(wineenv.wine_command([exe] + switches, work), cwd=work, env=env.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    timer = threading.Timer(900, proc.kill)
    timer.start()
    _, status, usage = os.wait4(proc.pid, 0)
    took = time.monotonic() - start
    timer.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    return took, usage.ru_maxrss, os.path.join(dest, os.path.basename(folder)), proc.returncode


def check(folder, got_root, code, expected, picks):
    if code != 0:
        return "exit code %d" % code
    got = module_speed.tree(got_root)
    if got != expected:
        return "tree differs: %d files, missing %s, extra %s" % (
            len(got), sorted(set(expected) - set(got))[:3], sorted(set(got) - set(expected))[:3])
    for name in picks:
        if not filecmp.cmp(os.path.join(folder, name), os.path.join(got_root, name), shallow=False):
            return "%s differs from the source" % name
    return None


def prepare(name, folder, make, builds):
    """Makes the payload when needed, then its installers: {build key:
    path}."""
    stamp = make()
    work = os.path.join(WORK, name)
    os.makedirs(work, exist_ok=True)
    identity = (module_speed.tree(folder), stamp)
    how = dict(BUILDS)
    return {key: (build_nsis if key.startswith("nsis") else build_ours)(work, key, how[key], folder, identity)
            for key in builds}


def measure(env, name, folder, exes, runs):
    """Every row's times and peaks over the counted rounds."""
    expected = module_speed.tree(folder)
    picks = sample(expected)
    times, peaks = {}, {}
    for round_ in range(runs + 1):
        line = []
        for key, build, switches in rows(exes):
            took, peak, got_root, code = run_once(env, exes[build], switches, folder)
            problem = check(folder, got_root, code, expected, picks)
            if problem:
                sys.exit("%s %s, round %d: %s (%.2f s): this run does not count, and the bench stops" %
                         (name, key, round_, problem, took))
            line.append("%s %.2f s" % (key, took))
            if round_ > 0:
                times.setdefault(key, []).append(took)
                peaks.setdefault(key, []).append(peak)
        print("%s %s: %s" % (name, "warm-up" if round_ == 0 else "round %d" % round_, ", ".join(line)), flush=True)
    shutil.rmtree(env.drive_c(DEST[3:]), ignore_errors=True)
    return expected, times, peaks


def report(name, expected, exes, times, peaks, runs):
    def ratio(a, b):
        return statistics.median(x / y for x, y in zip(times[a], times[b]))

    total = sum(size for _, size in expected)
    print()
    print("%s: %d files, %d bytes (%.1f MB); install: wine64, silent, into an empty folder, %d processors; "
          "median of %d runs" % (name, len(expected), total, total / 1e6, os.cpu_count(), runs))
    print("%-16s %12s %9s %10s %15s %9s" % ("installer", "bytes", "MB", "install s", "min-max s", "peak MiB"))
    for key, build, _ in rows(exes):
        size = os.path.getsize(exes[build])
        print("%-16s %12d %9.2f %10.2f %15s %9.1f" % (
            key, size, size / 1e6, statistics.median(times[key]),
            "%.2f-%.2f" % (min(times[key]), max(times[key])), statistics.median(peaks[key]) / 1024))
    print("(MB: 10^6 bytes; peak: the wine process's peak resident memory)")
    ours = [key for key in exes if not key.startswith("nsis")]
    for build in ours:
        print("ratio threads %s %s 1/all: %.2f" % (name, build, ratio(build + "-1", build + "-all")))
    for build in ours:
        for peer in [p for p in PEERS[build] if p in exes]:
            print("ratio size %s %s/%s: %.2f" % (name, build, peer,
                                                 os.path.getsize(exes[build]) / os.path.getsize(exes[peer])))
            for threads, _ in THREADS:
                row = "%s-%s" % (build, threads)
                print("ratio time %s %s/%s: %.2f" % (name, row, peer, ratio(row, peer)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="counted rounds of the tree (default 5)")
    parser.add_argument("--payload-runs", type=int, default=3, help="counted rounds of the payload (default 3)")
    parser.add_argument("--only", choices=[p[0] for p in PAYLOADS], help="measure this payload alone")
    args = parser.parse_args()
    if wineenv.BITS != 64:
        sys.exit("nsis_speed.py: the x86-64 installers run under wine64 (PELLIX_E2E_BITS=64)")
    chosen = [p for p in PAYLOADS if args.only in (None, p[0])]
    exes = {name: prepare(name, folder, make, builds) for name, folder, make, builds, _ in chosen}

    results = {}
    env = wineenv.WineEnv(name="bench-nsis")
    # The rows without the switch run on every processor.
    env.env.pop(THREADS_VARIABLE, None)
    try:
        subprocess.run(wineenv.wineserver_command("-p"), env=env.env, check=True)
        for name, folder, _, _, runs_option in chosen:
            results[name] = measure(env, name, folder, exes[name], getattr(args, runs_option))
    finally:
        env.close()
    for name, _, _, _, runs_option in chosen:
        expected, times, peaks = results[name]
        report(name, expected, exes[name], times, peaks, getattr(args, runs_option))


if __name__ == "__main__":
    main()
