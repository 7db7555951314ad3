"""The project's mutation check: do the tests see the slips that matter?

Each row of the table below is a one-line fault a developer could make. It is
put into a scratch copy of the repository (build/mutate/tree: the files git
knows of, as they stand in the working tree, copied only where they changed,
so that the copy's own build folders rebuild incrementally), the copy is
built, and the row's quick suites run against it. A row is caught when a
suite fails (or runs past its time limit), missed when every suite passes.
Only the copy is ever changed; each row's file is put back before the next.

Before the first row, every suite the chosen rows name runs once on the
unchanged copy: a suite that fails without a fault would catch everything,
so the run stops there. Every find text is checked before anything is
built: a text that no longer stands exactly once in its file stops the run,
so the table cannot rot silently.

Run after ./run build (the mksfx tests take the real tree's
dist/zipsfx32.exe as their module, and install it with dist/zipsfx64.exe):
    ./run mutate [NAME...]          python3 -m tools.mutate [--list] [NAME...]
Prints a line per row and closes with "N caught, M missed"; exit code 0 when
every row was caught. Logs: build/mutate/logs/NAME.log.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

# The faults, one row a line: (name, file, find, replace, suites)
#   name     what `./run mutate NAME...` selects
#   file     the file to change, from the repository's root
#   find     text that stands exactly once in the file
#   replace  the slip it becomes
#   suites   the tests that must see it, separated by spaces, run in order
#            until one fails:
#              host[:FILTER]  build/host/host_tests, with --gtest_filter=FILTER
#              mksfx[:TESTS]  the mksfx tests (python3 -m unittest discover -s
#                             tests/mksfx), or the named ones, separated by
#                             commas, e.g. tests.mksfx.test_mksfx.MksfxTest.test_x
#              e2e:TEST       a module, class or test of tests/e2e under
#                             wine64 (python3 -m unittest TEST), e.g.
#                             tests.e2e.test_hostile; builds the copy's
#                             64-bit module and its test programs too
ROWS = [
    ("utf8-surrogate-last", "src/fs/unicode.cpp", "value <= 0xDFFF", "value < 0xDFFF", "host:UnicodeTest.*"),
    ("utf8-three-byte-overlong", "src/fs/unicode.cpp", "least = 0x800;", "least = 0x80;", "host:UnicodeTest.*"),
    ("names-utf8-rule-on-fat", "src/zip/walk.cpp", "c.hostSystem == kHostOsx)", "c.hostSystem == kHostOsx || c.hostSystem == kHostFat)", "host:*NameDecodingTest.*:WalkTest.*"),
    ("names-ntfs-oem-version", "src/zip/walk.cpp", "c.versionMade == kNtfsOemVersion", "c.versionMade >= kNtfsOemVersion", "host:*OemNameTest.*:WalkTest.*"),
    ("zip64-descriptor-packed-32", "src/zip/walk.cpp", "    l.compressedSize = walk->member->compressedSize;", "    l.compressedSize = static_cast<uint32_t>(walk->member->compressedSize);", "host:WalkTest.*"),
    ("crc-cpuid-inverted", "src/zip/crc32.cpp", "!(c & (1u << 1))", "(c & (1u << 1))", "host:Crc32Test.*"),
    ("signed-start-past-end", "src/zip/peformat.cpp", "start > fileSize || ", "", "host:LocatorTest.*"),
    ("signed-four-directories", "src/zip/peformat.cpp", "pe.directoryCount <= kPeDirCertificates", "pe.directoryCount < kPeDirCertificates", "host:LocatorTest.*"),
    ("mksfx-mark-text-unchecked", "tools/mksfx/inputs.cpp", "PeInside(size, mark, markSize) && memcmp(d + mark, kMarkText, markSize) == 0;", "PeInside(size, mark, markSize);", "mksfx:tests.mksfx.test_mksfx.MksfxTest.test_refusals_list_every_case_with_both_paths"),
    ("mksfx-keyword-without-equals", "tools/mksfx/scriptcheck.cpp", "if (command < 0) {", "if (command < 0 && hasValue) {", "mksfx:tests.mksfx.test_mksfx.MksfxTest.test_script_checker_reports_by_line"),
    ("mksfx-frame-order", "tools/mksfx/frames.cpp", "owner.frame <= m->next", "owner.frame < m->next", "host:FrameMergeTest.*"),
    ("script-window-32768", "src/script/comment.cpp", "end > kEndSearchSpan ? end - kEndSearchSpan : 0", "end > 32768 ? end - 32768 : 0", "host:ArchiveComment.*"),
    # mksfx in a pipeline: inputs never touched, names Windows changes.
    ("mksfx-output-folder-as-file", "tools/mksfx/treewalk.cpp", "folder.st_dev != out->folderDev || folder.st_ino != out->folderIno", "folder.st_dev != out->dev || folder.st_ino != out->ino", "mksfx:tests.mksfx.test_mksfx.MksfxTest.test_bad_inputs_are_refused_and_leave_nothing"),
    ("mksfx-trailing-space-kept", "tools/mksfx/treewalk.cpp", "(part.back() == '.' || part.back() == ' ')", "(part.back() == '.')", "mksfx:tests.mksfx.test_mksfx.MksfxTest.test_refusals_list_every_case_with_both_paths"),
    ("mksfx-signal-keeps-temporary", "tools/mksfx/build.cpp", "  if (gTemporaryMade) unlink(gTemporary);\n", "", "mksfx:tests.mksfx.test_mksfx.MksfxTest.test_a_stopped_build_leaves_no_temporary_file"),
    ("mksfx-dos-time-local", "tools/mksfx/treewalk.cpp", "gmtime_r(&when, &t);", "localtime_r(&when, &t);", "mksfx:tests.mksfx.test_mksfx.MksfxTest.test_same_bytes_whatever_zone_locale_umask_order_and_workers"),
    ("mksfx-epoch-sets-every-time", "tools/mksfx/treewalk.cpp", "if (o.sourceDateEpochGiven && e.modified > o.sourceDateEpoch)", "if (o.sourceDateEpochGiven)", "mksfx:tests.mksfx.test_mksfx.MksfxTest.test_source_date_epoch_clamps_and_mtime_sets_the_times"),
    ("mksfx-exclude-whole-name", "tools/mksfx/treewalk.cpp", "pattern.find('/') == std::string::npos ? last : name;", "name;", "mksfx:tests.mksfx.test_mksfx.MksfxTest.test_paths_from_lists_and_excludes"),
    ("mksfx-strict-lets-one-pass", "tools/mksfx/build.cpp", "if (ok && o.strict && WarningCount() > 0)", "if (ok && o.strict && WarningCount() > 1)", "mksfx:tests.mksfx.test_mksfx.MksfxTest.test_strict_fails_on_any_warning_and_many_are_summarised"),
    ("mksfx-json-archive-bit", "tools/mksfx/listjson.cpp", "fact.attributes = c.externalAttributes & 0xFF;", "fact.attributes = (c.externalAttributes | 0x20) & 0xFF;", "mksfx:tests.mksfx.test_mksfx.MksfxTest.test_list_json_agrees_with_zipfile"),
    ("mksfx-module-not-in-share", "tools/mksfx/inputs.cpp", "folder + \"/../\" + kModuleFolder + \"/zipsfx32.exe\"", "folder + \"/\" + kModuleFolder + \"/zipsfx32.exe\"", "mksfx:tests.mksfx.test_install"),
    ("names-superscript-two", "src/zip/names.cpp", "(c | 1) == 0xB3", "c == 0xB3", "host:UnsafeName*"),
    # Exit codes and unattended runs.
    ("exit-path-memory-no-code", "src/zip/names.cpp", "EngineLogError(mapper->log, FailureWrite, MsgNoMemory)", "EngineLogError(mapper->log, FailureNone, MsgNoMemory)", "host:*OutOfMemory*"),
    ("exit-bad-data-no-code", "src/zip/extract.cpp", "failed == 2 ? FailureWrite : FailureDamaged", "failed == 2 ? FailureWrite : FailureNone", "host:ExtractTest.*"),
    ("exit-driver-drops-codes", "src/driver/engineui.cpp", "if (outcome.failure != FailureNone) RaiseExitCode(outcome.failure);", "if (outcome.failure == FailureCannotCreate) RaiseExitCode(outcome.failure);", "host:EngineTest.*:ExtractTest.*"),
    ("exit-unreadable-over-damage", "src/zip/engine.cpp", "(failure == FailureUnreadable && log->failure != FailureNone)", "(failure == FailureUnreadable && log->failure == FailureNone)", "host:EngineLog*"),
    ("exit-cancel-as-wrong-password", "src/zip/engine.cpp", "      if (EngineCancelled(log)) failure = FailureNone;\n", "", "host:EngineTest.*"),
    ("exit-fatal-over-damage", "src/driver/runstate.cpp", "if (gRun.exitCode == 0 || gRun.exitCode == 1) gRun.exitCode = code;", "gRun.exitCode = code;", "host:RaiseExitCode.*"),
    ("switch-dir-left-in-tail", "src/driver/cmdline.cpp", "if (FindSwitch(text) >= SwitchDir) {", "if (FindSwitch(text) > SwitchDir) {", "host:*Unattended*:CommandLine*"),
    ("switch-long-dir-cut", "src/driver/cmdline.cpp", "    if (cut) text[5] = 0;\n", "", "host:*Unattended*:CommandLine*"),
    ("quiet-shows-error-notice", "src/driver/startdlg_win.cpp", "if (gRun.errorCount > 0 && !gRun.quiet)", "if (gRun.errorCount > 0)", "e2e:tests.e2e.test_unattended.UnattendedTest.test_faults_end_by_themselves_with_their_code"),
]

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "mutate")
TREE = os.path.join(WORK, "tree")
LOGS = os.path.join(WORK, "logs")
JOBS = str(os.cpu_count() or 2)

# The copy's build folders (as ./run build configures them) and the targets
# each kind of suite needs; None: every target.
CONFIGURE = {
    "host": ["-DCMAKE_BUILD_TYPE=Debug"],
    "mksfx": ["-DSFX_MKSFX=ON", "-DCMAKE_BUILD_TYPE=Release"],
    "win64": ["-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake", "-DCMAKE_BUILD_TYPE=Release"],
}
NEEDS = {
    "host": {"host": {"host_tests"}},
    "mksfx": {"mksfx": {"mksfx"}},
    "e2e": {"host": None, "mksfx": {"mksfx"}, "win64": None},
}
# What the builds put into the copy's dist/, as ./run build does.
DIST = {"mksfx": [("build/mksfx/mksfx", "dist/mksfx")],
        "win64": [("build/win64/zipsfx64.exe", "dist/zipsfx64.exe")]}


class TableError(Exception):
    pass


def check_rows(rows):
    """Every row well formed, its find text once in its file."""
    names = set()
    for row in rows:
        if len(row) != 5:
            raise TableError("row %r: five fields, not %d" % (row[0] if row else row, len(row)))
        name, path, find, replace, suites = row
        if name in names:
            raise TableError("row %s: the name is taken by an earlier row" % name)
        names.add(name)
        full = os.path.join(ROOT, path)
        if not os.path.isfile(full):
            raise TableError("row %s: no file %s" % (name, path))
        with open(full, encoding="utf-8") as f:
            count = f.read().count(find)
        if count != 1:
            raise TableError("row %s: %r stands %d times in %s, not once" % (name, find, count, path))
        if find == replace:
            raise TableError("row %s: the replacement changes nothing" % name)
        for suite in suites.split():
            kind = suite.split(":", 1)[0]
            if kind not in NEEDS or (kind == "e2e" and ":" not in suite):
                raise TableError("row %s: unknown suite %r" % (name, suite))


def repository_files():
    out = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                         capture_output=True, check=True).stdout.decode()
    return sorted(p for p in set(out.split("\0")) if p and os.path.isfile(os.path.join(ROOT, p)))


def sync_tree():
    """The copy made equal to the working tree: changed files written anew
    (so that their builds see them as new), unchanged ones left alone,
    files the repository no longer has removed."""
    files = repository_files()
    for rel in files:
        src, dst = os.path.join(ROOT, rel), os.path.join(TREE, rel)
        with open(src, "rb") as f:
            data = f.read()
        if os.path.isfile(dst):
            with open(dst, "rb") as f:
                same = f.read() == data
        else:
            same = False
            os.makedirs(os.path.dirname(dst), exist_ok=True)
        if not same:
            with open(dst, "wb") as f:
                f.write(data)
        mode = os.stat(src).st_mode & 0o777
        if os.stat(dst).st_mode & 0o777 != mode:
            os.chmod(dst, mode)
    known = set(files)
    for folder, dirs, names in os.walk(TREE):
        rel_folder = os.path.relpath(folder, TREE)
        if rel_folder == ".":
            dirs[:] = [d for d in dirs if d not in ("build", "dist")]
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for n in names:
            rel = os.path.normpath(os.path.join(rel_folder, n))
            if rel not in known:
                os.remove(os.path.join(folder, n))
    os.makedirs(os.path.join(TREE, "dist"), exist_ok=True)
    for name in ("zipsfx32.exe", "zipsfx64.exe"):  # what mksfx builds with, and what tools/install.sh installs
        module = os.path.join(ROOT, "dist", name)
        if not os.path.isfile(module):
            raise TableError("no dist/%s: run ./run build first" % name)
        shutil.copyfile(module, os.path.join(TREE, "dist", name))


def builds_for(suites):
    """Build folder -> targets (None: all) for a list of suites."""
    out = {}
    for suite in suites:
        for folder, targets in NEEDS[suite.split(":", 1)[0]].items():
            if folder not in out:
                out[folder] = None if targets is None else set(targets)
            elif out[folder] is not None:
                out[folder] = None if targets is None else out[folder] | targets
    return out


def run_logged(command, log, cwd=TREE, timeout=None):
    """Runs command with its output appended to log; returns (exit code or
    "timeout", seconds). A run past the timeout is killed with every
    process it started."""
    start = time.monotonic()
    with open(log, "ab") as out:
        out.write(("$ %s\n" % " ".join(command)).encode())
        out.flush()
        proc = subprocess.Popen(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                start_new_session=True)
        try:
            code = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            code = "timeout"
    return code, time.monotonic() - start


def configure(folders, log):
    for folder in folders:
        code, _ = run_logged(["cmake", "-S", TREE, "-B", os.path.join(TREE, "build", folder)] + CONFIGURE[folder], log)
        if code != 0:
            raise TableError("configuring the copy's build/%s failed (see %s)" % (folder, log))


def build(needed, log):
    """Builds what the suites need; False when the build failed."""
    for folder, targets in sorted(needed.items()):
        command = ["cmake", "--build", os.path.join(TREE, "build", folder), "-j", JOBS]
        if targets is not None:
            command += ["--target"] + sorted(targets)
        if run_logged(command, log)[0] != 0:
            return False
        for src, dst in DIST.get(folder, []):
            shutil.copyfile(os.path.join(TREE, src), os.path.join(TREE, dst))
            os.chmod(os.path.join(TREE, dst), 0o755)
    return True


def suite_command(suite):
    kind, _, arg = suite.partition(":")
    if kind == "host":
        return [os.path.join(TREE, "build", "host", "host_tests"), "--gtest_brief=1"] + (
            ["--gtest_filter=" + arg] if arg else [])
    if kind == "mksfx":
        return [sys.executable, "-m", "unittest"] + (arg.split(",") if arg else ["discover", "-s", "tests/mksfx"])
    return [sys.executable, "-m", "unittest", arg]


# GoogleTest's "[  FAILED  ] Suite.Test, where ..." and unittest's
# "FAIL: test_x (module.Class.test_x) [subtest]".
FAILURE = re.compile(rb"^\[  FAILED  \] ([^\s,]+)|^(?:FAIL|ERROR): (\S+)(?: \([^)]*\))?(.*)$", re.M)


def first_failure(log, since):
    """The first failed test named in the log after offset since."""
    with open(log, "rb") as f:
        f.seek(since)
        m = FAILURE.search(f.read())
    if not m:
        return ""
    return (m.group(1) or m.group(2) + m.group(3)).decode(errors="replace").strip()


def run_suites(suites, log, limits):
    """(the suite that failed, why) or (None, "") when every suite passed."""
    for suite in suites:
        since = os.path.getsize(log) if os.path.exists(log) else 0
        code, _ = run_logged(suite_command(suite), log, timeout=limits.get(suite))
        if code == "timeout":
            return suite, "ran past %d s" % limits[suite]
        if code != 0:
            return suite, first_failure(log, since) or "exit code %d" % code
    return None, ""


def apply_row(row):
    _, path, find, replace, _ = row
    full = os.path.join(TREE, path)
    with open(full, encoding="utf-8") as f:
        original = f.read()
    with open(full, "w", encoding="utf-8") as f:
        f.write(original.replace(find, replace, 1))
    return full, original


def main(argv=None):
    parser = argparse.ArgumentParser(prog="./run mutate", description=__doc__.split("\n\n")[0])
    parser.add_argument("--list", action="store_true", help="print the table and stop")
    parser.add_argument("names", nargs="*", help="rows to run (default: all)")
    args = parser.parse_args(argv)
    try:
        check_rows(ROWS)
        rows = ROWS
        if args.names:
            unknown = [n for n in args.names if n not in {r[0] for r in ROWS}]
            if unknown:
                raise TableError("no row named %s" % ", ".join(unknown))
            rows = [r for r in ROWS if r[0] in args.names]
        if args.list:
            for name, path, find, replace, suites in rows:
                print("%-30s %-28s %s" % (name, path, suites))
                print("    %r -> %r" % (find, replace))
            return 0

        started = time.monotonic()
        os.makedirs(LOGS, exist_ok=True)
        os.makedirs(TREE, exist_ok=True)
        sync_tree()
        suites = []
        for row in rows:
            suites += [s for s in row[4].split() if s not in suites]
        needed = builds_for(suites)
        baseline_log = os.path.join(LOGS, "baseline.log")
        if os.path.exists(baseline_log):
            os.remove(baseline_log)
        configure(sorted(needed), baseline_log)
        print("mutate: building the copy (build/mutate/tree) and running its %d suite%s unchanged" % (
            len(suites), "" if len(suites) == 1 else "s"), flush=True)
        if not build(needed, baseline_log):
            raise TableError("the unchanged copy does not build (see %s)" % baseline_log)
        # Each suite's limit: five times its time on the unchanged copy, and
        # a minute for the machine's moods; a fault that makes it hang is
        # caught when it passes the limit.
        limits = {}
        for suite in suites:
            code, seconds = run_logged(suite_command(suite), baseline_log)
            if code != 0:
                raise TableError("%s fails without a fault: %s (see %s)" % (
                    suite, first_failure(baseline_log, 0) or "exit code %s" % code, baseline_log))
            limits[suite] = int(5 * seconds) + 60

        caught = missed = broken = 0
        for row in rows:
            name, path, _, _, row_suites = row
            log = os.path.join(LOGS, name + ".log")
            if os.path.exists(log):
                os.remove(log)
            row_start = time.monotonic()
            full, original = apply_row(row)
            try:
                row_list = row_suites.split()
                if not build(builds_for(row_list), log):
                    broken += 1
                    verdict, why = "no build", "the fault does not compile (see %s)" % os.path.relpath(log, ROOT)
                else:
                    suite, why = run_suites(row_list, log, limits)
                    if suite:
                        caught += 1
                        verdict, why = "caught", "%s: %s" % (suite.split(":", 1)[0], why)
                    else:
                        missed += 1
                        verdict, why = "MISSED", "%s pass (see %s)" % (row_suites, os.path.relpath(log, ROOT))
            finally:
                with open(full, "w", encoding="utf-8") as f:
                    f.write(original)
            print("%-8s %-30s %-28s %4.0f s  %s" % (verdict, name, path, time.monotonic() - row_start, why),
                  flush=True)
        minutes, seconds = divmod(int(time.monotonic() - started), 60)
        print("mutate: %d row%s in %d min %02d s" % (len(rows), "" if len(rows) == 1 else "s", minutes, seconds))
        print("%d caught, %d missed%s" % (caught, missed, ", %d did not build" % broken if broken else ""))
        return 0 if caught == len(rows) else 1
    except TableError as e:
        print("mutate: %s" % e, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
