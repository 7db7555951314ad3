"""The floors of src/ stay where they are: nothing under src/zip (the ZIP
engine and the format homes) or src/fs (the file layer) includes from
src/driver, src/dialogs or src/script, which stand above them.

    python3 -m tools.layering [ROOT]

Reads every #include "..." of the files under ROOT/src/zip and ROOT/src/fs
(ROOT: the repository's root by default), prints each that reaches up a
floor, with its file and line, and exits with 1 when there is one, else
prints a line of what it read and exits with 0. ./run test runs it.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Floor -> the folders of src/ it must not include from.
RULES = {
    "zip": ("driver", "dialogs", "script"),
    "fs": ("driver", "dialogs", "script"),
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = (".h", ".cpp", ".inc")


def crossings(root):
    """(file, line number, included path) of every include that reaches up
    a floor, and the number of files read."""
    found = []
    files = 0
    for floor, above in sorted(RULES.items()):
        top = os.path.join(root, "src", floor)
        for folder, dirs, names in os.walk(top):
            dirs.sort()
            for name in sorted(names):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(folder, name)
                files += 1
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m and m.group(1).split("/", 1)[0] in above:
                            found.append((os.path.relpath(path, root), number, m.group(1)))
    return found, files


def main(argv):
    root = argv[1] if len(argv) > 1 else ROOT
    found, files = crossings(root)
    for path, number, included in found:
        print("%s:%d: includes %s from a floor above %s" % (path, number, included, path.split(os.sep)[1]))
    if found:
        print("layering: %d include%s across the floors" % (len(found), "" if len(found) == 1 else "s"))
        return 1
    print("layering: %d files of src/zip and src/fs read, none includes from src/driver, src/dialogs or src/script"
          % files)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
