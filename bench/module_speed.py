"""Speed of the real module against the console engine runner: the same
installer (about 3,000 files, mingw-w64's headers and libraries copied
here), extracted silently under the same Wine prefix, first by the module
with -s (start dialog hidden, log pane and progress bar working), then by
engine_runner.exe of the same width (the same engine, no window). Each is
run twice, alternating, into a fresh folder; the faster run of each counts.
Prints the ratio module/runner and checks that both trees are whole.
The module is the one of PELLIX_E2E_BITS (tests/wine/wineenv.py): ./run
bench module runs this for zipsfx64.exe under wine64, then for zipsfx32.exe
under the 32-bit Wine, which then prints both modules' times side by side.
"""
import json
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
from tests.wine import wineenv  # noqa: E402

OUT = os.path.join(ROOT, "build", "bench-module")
CORPUS = os.path.join(OUT, "corpus")
SOURCES = ["/usr/share/mingw-w64", "/usr/x86_64-w64-mingw32", "/usr/i686-w64-mingw32"]
RUNNER = os.path.join(wineenv.BUILD, "engine_runner.exe")
MODULE_NAME = os.path.basename(wineenv.MODULE)


def make_corpus():
    shutil.rmtree(CORPUS, ignore_errors=True)
    for source in SOURCES:
        target = os.path.join(CORPUS, os.path.basename(source))
        shutil.copytree(source, target, symlinks=False, ignore_dangling_symlinks=True)
    open(os.path.join(OUT, ".complete"), "w").close()


def ensure_corpus():
    """Copies the tree once; later runs (and bench/nsis_speed.py) reuse it."""
    os.makedirs(OUT, exist_ok=True)
    if not os.path.exists(os.path.join(OUT, ".complete")):
        make_corpus()


def tree(folder):
    return sorted((os.path.relpath(os.path.join(d, f), folder), os.path.getsize(os.path.join(d, f)))
                  for d, _, files in os.walk(folder) for f in files)


def main():
    ensure_corpus()
    setup = os.path.join(OUT, "setup.exe")
    subprocess.run([os.path.join(ROOT, "dist", "mksfx"), "build", "-o", setup, "--module",
                    wineenv.MODULE, CORPUS], check=True, stdout=subprocess.DEVNULL)
    expected = tree(CORPUS)
    print("%s: installer of %d files, %d bytes, setup.exe %d bytes" % (MODULE_NAME, len(expected), sum(s for _, s in expected),
                                                                  os.path.getsize(setup)))
    env = wineenv.WineEnv(name="bench-module")
    try:
        # A server that stays up between runs: no run pays for its start.
        subprocess.run(wineenv.wineserver_command("-p"), env=env.env, check=True)
        best = {}
        for attempt in range(2):
            for name in ("module", "runner"):
                dest = env.drive_c("dest-%s" % name)
                shutil.rmtree(dest, ignore_errors=True)
                os.makedirs(dest)
                if name == "module":
                    args, cwd = wineenv.wine_command([setup, "-s"], dest), dest
                else:
                    args, cwd = wineenv.wine_command([RUNNER, "-d", wineenv.win_path(dest), wineenv.win_path(setup)],
                                                     OUT), OUT
                start = time.monotonic()
                proc = subprocess.run(args, cwd=cwd, env=env.env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, timeout=900)
                took = time.monotonic() - start
                got = tree(os.path.join(dest, "corpus"))  # mksfx keeps the folder's name
                ok = proc.returncode == 0 and got == expected
                print("%s run %d: %.2f s, exit code %d%s" % (name, attempt + 1, took, proc.returncode,
                                                             "" if ok else ", TREE DIFFERS"))
                if not ok:
                    print("missing:", sorted(set(expected) - set(got))[:5], "extra:", sorted(set(got) - set(expected))[:5])
                    sys.exit(1)
                best[name] = min(best.get(name, took), took)
                shutil.rmtree(dest)
        print("%s: ratio module/runner: %.2f (module %.2f s, engine_runner %.2f s)"
              % (MODULE_NAME, best["module"] / best["runner"], best["module"], best["runner"]))
        with open(os.path.join(OUT, "result-%d.json" % wineenv.BITS), "w") as f:
            json.dump(best, f)
        if wineenv.BITS == 32 and os.path.exists(os.path.join(OUT, "result-64.json")):
            with open(os.path.join(OUT, "result-64.json")) as f:
                wide = json.load(f)
            print("module i686 %.2f s beside x86-64 %.2f s (ratio %.2f); engine_runner i686 %.2f s, x86-64 %.2f s"
                  % (best["module"], wide["module"], best["module"] / wide["module"], best["runner"],
                     wide["runner"]))
    finally:
        env.close()


if __name__ == "__main__":
    main()
