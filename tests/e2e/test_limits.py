"""Where the two builds of the module differ in code rather than in source,
run through the module of this run (PELLIX_E2E_BITS): the i686 build pushes
its arguments, probes its large frames inline and has its own CRC-32 path
choice, so each is driven to its edge here.

- A member whose path (destination and name) is as long as the system takes,
  259 characters, and a tree as deep as fits in that: the name and path
  buffers on the stack filled, folder after folder created.
- crcprobe.exe, built from the module's CRC code for the module's width:
  folding is chosen exactly when the processor has SSE2 and PCLMULQDQ, and
  every path gives the bitwise value at every length and alignment tried.

Run from the repository's root after ./run build:
    python3 -m unittest tests.e2e.test_limits
"""
import os

from tests.e2e.installercase import InstallerCase, files_below
from tests.wine import wineenv
from tests.wine.robot import TOOLS

LONGEST_PATH = 259  # MAX_PATH less the terminator


class LimitsTest(InstallerCase):
    def extract_silently(self, members, dest):
        code, out, err = self.env.run([self.sfx(members=members), "-s"], cwd=dest, timeout=300)
        self.assertEqual(code, 0, err[-2000:])

    def test_path_as_long_as_the_system_takes(self):
        dest = self.folder("dest")
        room = LONGEST_PATH - len(wineenv.win_path(dest)) - 1
        # Components of at most 200 characters (a file system takes 255).
        parts, left = [], room - len(".txt")
        while left > 0:
            take = min(200, left if left <= 200 else left - 2)
            parts.append(chr(ord("a") + len(parts)) * take)
            left -= take + (1 if left > take else 0)
        name = "/".join(parts) + ".txt"
        self.assertEqual(len(wineenv.win_path(dest)) + 1 + len(name), LONGEST_PATH)
        members = [(name, b"at the limit\r\n" * 100), ("short.txt", b"short")]
        self.extract_silently(members, dest)
        self.assertEqual(files_below(dest), dict(members))

    def test_folder_tree_as_deep_as_the_path_allows(self):
        dest = self.folder("dest")
        depth = (LONGEST_PATH - len(wineenv.win_path(dest)) - 1 - len("leaf.txt")) // 2
        self.assertGreater(depth, 50)
        deep = "d/" * depth
        members = [(deep + "leaf.txt", b"leaf"), ("d/top.txt", b"top")]
        self.extract_silently(members, dest)
        self.assertEqual(files_below(dest), dict(members))

    def test_crc_path_follows_the_processor(self):
        with open("/proc/cpuinfo") as f:
            flags = next(line for line in f if line.startswith("flags")).split()
        code, out, err = self.env.run([os.path.join(TOOLS, "crcprobe.exe")], timeout=120)
        lines = out.replace("\r\n", "\n").splitlines()
        self.assertEqual(code, 0, out + err[-2000:])
        self.assertIn("mismatches=0", lines)
        # Wine says the XMM registers are saved wherever the processor has SSE.
        self.assertIn("sse=1", lines)
        self.assertIn("folding=%d" % ("sse2" in flags and "pclmulqdq" in flags), lines)
