"""The layering check (tools/layering.py) on the real tree, which keeps its
floors, and on a copy with includes planted across them, which it must
refuse, naming each with its file and line.

    python3 -m unittest tests.test_layering
"""
import contextlib
import io
import os
import shutil
import tempfile
import unittest

from tools import layering


class LayeringTest(unittest.TestCase):
    def test_the_tree_keeps_its_floors(self):
        found, files = layering.crossings(layering.ROOT)
        self.assertEqual(found, [])
        self.assertGreater(files, 40)

    def test_a_planted_include_fails_the_check(self):
        with tempfile.TemporaryDirectory() as root:
            for floor in ("zip", "fs"):
                shutil.copytree(os.path.join(layering.ROOT, "src", floor), os.path.join(root, "src", floor))
            planted = {
                os.path.join("src", "zip", "walk.cpp"): '#include "driver/runstate.h"',
                os.path.join("src", "fs", "posix", "prims_posix.cpp"): '#  include "script/scriptread.h"',
                os.path.join("src", "zip", "observer.h"): '#include "dialogs/questions.h"',
            }
            for path, line in planted.items():
                with open(os.path.join(root, path), "a") as f:
                    f.write(line + "\n")
            # Includes from below or beside stay allowed.
            with open(os.path.join(root, "src", "zip", "names.cpp"), "a") as f:
                f.write('#include "lang/messages.h"\n#include "fs/prims.h"\n')
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                code = layering.main(["layering", root])
            self.assertEqual(code, 1)
            lines = out.getvalue().splitlines()
            self.assertEqual(lines[-1], "layering: 3 includes across the floors")
            for path, line in planted.items():
                with open(os.path.join(root, path)) as f:
                    number = len(f.read().splitlines())
                included = line.split('"')[1]
                self.assertIn("%s:%d: includes %s from a floor above %s" % (path, number, included, path.split(os.sep)[1]),
                              lines)


if __name__ == "__main__":
    unittest.main()
