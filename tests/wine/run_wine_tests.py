"""Runs every Windows test under wine64: the unit tests in win_tests.exe
(once normally, once on the double-byte code page 932) and the end-to-end
tests of the real module in tests/e2e."""
import os
import subprocess
import sys
import unittest

from tests.wine import wineenv

ROOT = wineenv.ROOT
TESTS = os.path.join(ROOT, "build", "win64", "win_tests.exe")
MODULE = os.path.join(ROOT, "dist", "zipsfx64.exe")


def run_unit(env, label, extra_args, allow_skips=True):
    print("-- win_tests.exe %s" % label, flush=True)
    code, out, err = env.run([TESTS, "--gtest_brief=1"] + extra_args, timeout=900,
                             extra_env={"SFX_MODULE": wineenv.win_path(MODULE)})
    sys.stdout.write(out)
    sys.stderr.write(err[-4000:] if code else "")
    if not allow_skips and "[  SKIPPED ]" in out:
        # The double-byte tests skip themselves on a single-byte code page:
        # here that means Wine did not take code page 932 from the locale.
        print("tests were skipped in a run where none may be")
        return False
    return code == 0


def main():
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
        return 1
    dbcs = wineenv.WineEnv(name="dbcs", lang="ja_JP.UTF-8")
    ok &= run_unit(dbcs, "(code page 932)", ["--gtest_filter=Dbcs*"], allow_skips=False)
    dbcs.close()

    print("-- end-to-end tests of the module", flush=True)
    suite = unittest.defaultTestLoader.discover(os.path.join(ROOT, "tests", "e2e"), pattern="test_*.py",
                                                top_level_dir=ROOT)
    result = unittest.TextTestRunner(verbosity=1).run(suite)
    ok &= result.wasSuccessful()
    if not ok:
        print("Windows tests FAILED")
        return 1
    print("Windows tests passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
