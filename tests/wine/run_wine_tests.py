"""Runs every Windows test: the unit tests in win_tests.exe under wine64
(once normally, once on the double-byte code page 932), then the end-to-end
tests of tests/e2e against each module: dist/zipsfx64.exe under the host's
wine64, and the shipped dist/zipsfx32.exe under the 32-bit Wine of
tools/wine32.sh (inside its mount namespace, PELLIX_E2E_BITS=32).

  python3 -m tests.wine.run_wine_tests [--e2e] [--bits 32|64] [TEST...]

--e2e leaves out the unit tests, --bits runs one module only, and TEST names
(tests.e2e.test_installer.InstallerTest.test_...) replace the whole suite.
"""
import argparse
import os
import subprocess
import sys
import time
import unittest

from tests.wine import wineenv

ROOT = wineenv.ROOT
TESTS = os.path.join(ROOT, "build", "win64", "win_tests.exe")
WINE32 = os.path.join(ROOT, "tools", "wine32.sh")
PROBE = os.path.join(ROOT, "tools", "wine32_probe.py")


def run_unit(env, label, extra_args, allow_skips=True):
    print("-- win_tests.exe %s" % label, flush=True)
    code, out, err = env.run([TESTS, "--gtest_brief=1"] + extra_args, timeout=900,
                             extra_env={"SFX_MODULE": wineenv.win_path(wineenv.MODULE)})
    sys.stdout.write(out)
    sys.stderr.write(err[-4000:] if code else "")
    if not allow_skips and "[  SKIPPED ]" in out:
        # The double-byte tests skip themselves on a single-byte code page:
        # here that means Wine did not take code page 932 from the locale.
        print("tests were skipped in a run where none may be")
        return False
    return code == 0


def unit_tests():
    ok = True
    env = wineenv.WineEnv(name="unit")
    ok &= run_unit(env, "(code page of the C locale)", [])
    env.close()
    # Wine maps double-byte names to Linux names through the C library's
    # locale: without it generated, the file tests fail in ways that point
    # elsewhere.
    locales = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower().split()
    if "ja_jp.utf8" not in locales:
        print("the locale ja_JP.UTF-8 is not generated (./run setup generates it)")
        return False
    dbcs = wineenv.WineEnv(name="dbcs", lang="ja_JP.UTF-8")
    ok &= run_unit(dbcs, "(code page 932)", ["--gtest_filter=Dbcs*"], allow_skips=False)
    dbcs.close()
    return ok


def e2e_here(names):
    """The end-to-end tests against the module of this process's
    PELLIX_E2E_BITS, in this process."""
    if names:
        suite = unittest.defaultTestLoader.loadTestsFromNames(names)
    else:
        suite = unittest.defaultTestLoader.discover(os.path.join(ROOT, "tests", "e2e"), pattern="test_*.py",
                                                    top_level_dir=ROOT)
    return unittest.TextTestRunner(verbosity=1).run(suite).wasSuccessful()


def e2e(bits, names):
    module = "dist/zipsfx%d.exe" % bits
    start = time.monotonic()
    if bits == 64:
        print("-- end-to-end tests of %s (wine64)" % module, flush=True)
        ok = e2e_here(names)
    else:
        way = subprocess.run([WINE32, "mode"], capture_output=True, text=True).stdout.strip()
        if not way:
            # A machine that runs 32-bit code but has no 32-bit Wine fails
            # here; one whose kernel runs none at all cannot do better, and
            # says so (PELLIX_REQUIRE_WINE32=1 makes that fail too).
            runs32 = any(subprocess.run([sys.executable, PROBE, kind], capture_output=True).returncode == 0
                         for kind in ("i386", "compat"))
            required = runs32 or os.environ.get("PELLIX_REQUIRE_WINE32") == "1"
            print("*" * 72)
            print("NO 32-BIT WINE: the end-to-end tests of %s, the module users ship," % module)
            print("did NOT run.")
            if runs32:
                print("This machine runs 32-bit code: ./run setup makes the 32-bit Wine.")
            else:
                print("This machine's kernel runs no 32-bit x86 code at all (neither an i386")
                print("program nor 32-bit code in a 64-bit process), so neither 32-bit Wine")
                print("can run here; only the 64-bit module was tested.")
            print("*" * 72, flush=True)
            return not required
        print("-- end-to-end tests of %s (32-bit Wine: %s)" % (module, way), flush=True)
        env = dict(os.environ, PELLIX_E2E_BITS="32")
        ok = subprocess.run([WINE32, "run", sys.executable, "-m", "tests.wine.run_wine_tests", "--here"] + names,
                            env=env, cwd=ROOT).returncode == 0
    print("-- end-to-end tests of %s: %s in %.0f s" % (module, "passed" if ok else "FAILED",
                                                      time.monotonic() - start), flush=True)
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--e2e", action="store_true", help="the end-to-end tests only")
    parser.add_argument("--bits", type=int, choices=(32, 64), action="append", help="this module only")
    parser.add_argument("--here", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    if args.here:
        return 0 if e2e_here(args.names) else 1
    ok = True
    if not args.e2e:
        ok &= unit_tests()
    for bits in args.bits or (64, 32):
        ok &= e2e(bits, args.names)
    if not ok:
        print("Windows tests FAILED")
        return 1
    print("Windows tests passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
