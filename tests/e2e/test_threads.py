"""Members extracted on several threads at once, end to end under Wine.

The dialog's thread settles each member's path and password, asking the
replace and password questions in member order, while worker threads decode
the members queued before; the log comes out in member order. The cases run
the real module with four workers (/threads=4, PELLIX_SFX_THREADS=4) beside
one (/threads=1): a robot answers the questions, which must come in member
order, and the trees and the /log= files must be those of one thread; Cancel
amid four large members in work leaves no partial file; unattended runs
agree whatever the count, and a count that is no number falls back to the
default. Screenshots land in build/e2e-shots/threads-*.png.

Run from the repository's root after ./run build:
python3 -m unittest tests.e2e.test_threads
"""
import hashlib
import os
import random
import time
import unittest
import zlib

from tests.e2e import test_unattended
from tests.e2e.installercase import InstallerCase, files_below
from tests.e2e.test_hostile import build, member
from tests.tools import make_archives
from tests.wine import wineenv
from tests.wine.robot import CANCEL, IDOK, IDS, INSTALL

RNG_SEED = 73
MIB = 1 << 20
PASSWORD = "secret"

REPLACE_CAPTION, PASSWORD_CAPTION = "Confirm file replace", "Enter password"
YES, NO, CANCEL_ALL = IDS["IDC_REPLACE_YES"], IDS["IDC_REPLACE_NO"], IDS["IDC_REPLACE_CANCEL"]
REPLACE_PATH = IDS["IDC_REPLACE_PATH"]
PASSWORD_NAME, PASSWORD_EDIT = IDS["IDC_PASSWORD_NAME"], IDS["IDC_PASSWORD_EDIT"]

# Bytes of 16 letters and line ends: text that deflates to about 60 %,
# nearly all literals, so that decoding it keeps a worker busy.
LETTERS = bytes(10 if i % 61 == 0 else 97 + i % 16 for i in range(256))

# The questions' installer, in member order: name, size, encrypted, what
# the destination holds before. Large members keep the workers busy while
# the dialog's thread asks about the ones after them; the second a-big.bin
# goes to the path of the first, which its question must find complete.
QUESTION_MEMBERS = [
    ("a-big.bin", 3 * MIB, False, None),
    ("b-old.txt", 2000, False, b"old b\r\n"),
    ("c-big.bin", 3 * MIB, False, None),
    ("d-secret.txt", 5000, True, None),
    ("e-big.bin", 3 * MIB, False, None),
    ("f-old.txt", 2000, False, b"old f\r\n"),
    ("g-secret.bin", 60000, True, None),
    ("h-big.bin", 3 * MIB, False, None),
    ("a-big.bin", 3000, False, None),
    ("i-old.txt", 2000, False, b"old i\r\n"),
    ("j-big.bin", 3 * MIB, False, None),
]
OLD_FILES = {name: old for name, _, _, old in QUESTION_MEMBERS if old}
# The questions in the order they must come, with the robot's answers: the
# password once, for the first encrypted member.
QUESTIONS = [(("replace", "b-old.txt"), YES), (("password", "d-secret.txt"), PASSWORD),
             (("replace", "f-old.txt"), NO), (("replace", "a-big.bin"), YES), (("replace", "i-old.txt"), YES)]


def text(rng, size):
    return rng.randbytes(size).translate(LETTERS)


def encrypted_member(rng, name, data):
    """A deflated member under the traditional cipher (APPNOTE 6.1); the
    12-byte header ends with the CRC's high byte."""
    crc = zlib.crc32(data)
    header = rng.randbytes(11) + bytes([crc >> 24])
    packed = make_archives.ZipCipher(PASSWORD.encode()).encrypt(header + zlib.compress(data, 6)[2:-4])
    return member(name, data, method=8, packed=packed, flags=1)


def question_archive():
    """The archive of QUESTION_MEMBERS and the contents of its members."""
    rng = random.Random(RNG_SEED)
    members, contents = [], []
    for name, size, encrypted, _ in QUESTION_MEMBERS:
        data = text(rng, size)
        contents.append((name, data))
        if encrypted:
            members.append(encrypted_member(rng, name, data))
        else:
            members.append(member(name, data, method=8, packed=zlib.compress(data, 6)[2:-4]))
    return build(members), contents


def large_members(rng, names, size):
    """Deflated members of size bytes of text each, as (member, data): each
    has its own first mebibyte, then the same rest, deflated once (a full
    flush ends the first part, so that the rest refers to nothing before
    it)."""
    rest = text(rng, size - MIB)
    c = zlib.compressobj(1, zlib.DEFLATED, -15)
    packed_rest = c.compress(rest) + c.flush()
    out = []
    for name in names:
        head = text(rng, MIB)
        c = zlib.compressobj(1, zlib.DEFLATED, -15)
        packed = c.compress(head) + c.flush(zlib.Z_FULL_FLUSH) + packed_rest
        data = head + rest
        out.append((member(name, data, method=8, packed=packed), data))
    return out


def digest(tree):
    """name -> (size, SHA-256) of a tree: what a failure shows of large files."""
    return {name: (len(data), hashlib.sha256(data).hexdigest()[:16]) for name, data in tree.items()}


class ThreadsTest(InstallerCase):

    quiet = test_unattended.UnattendedTest.quiet

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.question_archive, cls.question_contents = question_archive()

    def question_dest(self, label):
        """A destination holding the old files of the questions' installer."""
        dest = self.folder("dest-" + label)
        for name, data in OLD_FILES.items():
            with open(os.path.join(dest, name), "wb") as f:
                f.write(data)
        return dest

    def expected_tree(self, answers):
        """The tree after the questions' installer, answers: (kind, name) ->
        answer; every member's file written unless No kept the old one."""
        tree = dict(OLD_FILES)
        for name, data in self.question_contents:
            if answers.get(("replace", name)) != NO:
                tree[name] = data
        return tree

    def answer_questions(self, r, dlg, answers, shots=None):
        """Answers every question of the run until it ends: a replace
        question with the button answers gives for the path it shows, the
        password question by typing the password. Returns the questions as
        they came, ("replace", path) or ("password", member name), and the
        exit code. shots: a name for screenshots of each kind's first."""
        asked = []
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            found = r("window", 1000, "class=#32770", "visible=1", "not=%d" % dlg, check=False)
            if not found.get("ok"):
                ended = r("wait-exit", 0, check=False)
                if ended.get("ok"):
                    return asked, ended["exitCode"]
                continue
            hwnd = found["hwnd"]
            d = r.dump(hwnd)
            if d["caption"] == REPLACE_CAPTION:
                key = ("replace", d["byId"][REPLACE_PATH]["text"])
            elif d["caption"] == PASSWORD_CAPTION:
                key = ("password", d["byId"][PASSWORD_NAME]["text"])
            else:
                self.fail("a window no question: %r, after the questions %r" % (d, asked))
            self.assertIn(key, answers, "a question that should not come, after %r" % asked)
            if shots and key[0] not in [k for k, _ in asked]:
                self.shot("%s-%s" % (shots, key[0]), r, hwnd)
            asked.append(key)
            if key[0] == "password":
                r("settext", hwnd, PASSWORD_EDIT, answers[key])
                r.click(hwnd, IDOK)
            else:
                r.click(hwnd, answers[key])
            r.wait(hwnd, 0, "gone=1")
            deadline = time.monotonic() + 120
        self.fail("the run neither asked nor ended for two minutes; questions asked: %r" % asked)

    # ---- cases -------------------------------------------------------------------

    def test_questions_come_in_member_order_among_workers(self):
        # The same answers on one thread and on four: the same questions in
        # the same order, the same tree, the same log.
        exe = self.sfx(archive=self.question_archive)
        answers = dict(QUESTIONS)
        tree = self.expected_tree(answers)
        logs = {}
        for label, switch in (("one", "/threads=1"), ("four", "/threads=4")):
            dest = self.question_dest(label)
            log = os.path.join(self.case, label + ".log")
            r = self.robot()
            r.start(exe, [switch, '"/log=%s"' % wineenv.win_path(log)], cwd=dest)
            dlg = r.start_dialog()
            r.click(dlg, INSTALL)
            asked, code = self.answer_questions(r, dlg, answers, shots="threads-" + label)
            self.assertEqual(code, 0, switch)
            self.assertEqual(asked, [key for key, _ in QUESTIONS], switch)
            self.assertEqual(digest(files_below(dest)), digest(tree), switch)
            with open(log, encoding="utf-8") as f:
                logs[label] = f.read().splitlines()
        self.assertIn("Extracting j-big.bin", logs["one"])
        self.assertEqual(logs["one"][-1], "exit code 0")
        self.assertEqual(logs["four"], logs["one"])

    def test_cancel_amid_four_large_members(self):
        # Four members of 48 MiB, and a small one among them that the
        # destination may hold already. The Cancel button once the workers
        # write stops every member in work, whose files go; Cancel in the
        # small member's question lets the two before it finish and stops
        # the rest. Either way no partial file stays.
        rng = random.Random(RNG_SEED)
        large = large_members(rng, ["big1.bin", "big2.bin", "big3.bin", "big4.bin"], 48 * MIB)
        notes = b"notes\r\n" * 100
        members = [m for m, _ in large[:2]] + [member("notes.txt", notes)] + [m for m, _ in large[2:]]
        contents = {m["name"].decode(): data for m, data in large}
        contents["notes.txt"] = notes
        exe = self.sfx(archive=build(members))
        old_notes = b"old notes\r\n"
        for how in ("button", "question"):
            with self.subTest(how):
                dest = self.folder("dest-" + how)
                if how == "question":
                    with open(os.path.join(dest, "notes.txt"), "wb") as f:
                        f.write(old_notes)
                r = self.robot()
                r.start(exe, ["/threads=4"], cwd=dest)
                dlg = r.start_dialog()
                r.click(dlg, INSTALL)
                if how == "button":
                    deadline = time.monotonic() + 120
                    while not [n for n in os.listdir(dest) if n.startswith("big")]:
                        self.assertLess(time.monotonic(), deadline, "no member was begun")
                        time.sleep(0.001)
                    in_work = sorted(n for n in os.listdir(dest)
                                     if os.path.getsize(os.path.join(dest, n)) < len(contents[n]))
                    r.click(dlg, CANCEL)
                else:
                    ask = r.window("caption=" + REPLACE_CAPTION, "visible=1", wait=120)["hwnd"]
                    self.assertEqual(r.text(ask, REPLACE_PATH), "notes.txt")
                    r.click(ask, CANCEL_ALL)
                self.assertEqual(r.wait_exit(wait=300), 255)
                found = files_below(dest)
                if how == "question":
                    self.assertEqual(digest(found), digest({"big1.bin": contents["big1.bin"],
                                                            "big2.bin": contents["big2.bin"],
                                                            "notes.txt": old_notes}))
                else:
                    partial = {n for n in found if found[n] != contents.get(n)}
                    self.assertEqual(partial, set(), "partial or foreign files left: %r" % digest(
                        {n: found[n] for n in partial}))
                    self.assertTrue(in_work, "Cancel came after the members were done: the case shows nothing")
                    self.assertEqual([n for n in in_work if n in found], [],
                                     "members in work when Cancel was pressed ran to their end (in work then: %r). "
                                     "Known fault: the Cancel button handled while the dialog's thread prepares a "
                                     "later member (PoolCancelled, src/zip/workers.cpp) stops the members from that "
                                     "one on only" % in_work)

    def test_unattended_runs_agree_whatever_the_count(self):
        # /quiet replaces every file and takes the password from the
        # environment. A count that is no number, or 0, means the default.
        exe = self.sfx(archive=self.question_archive)
        password = {"PELLIX_SFX_PASSWORD": PASSWORD}
        runs = [("/threads=1", ["/threads=1"], {}), ("/threads=4", ["/threads=4"], {}),
                ("PELLIX_SFX_THREADS=4", [], {"PELLIX_SFX_THREADS": "4"}),
                ("/threads=abc", ["/threads=abc"], {}), ("/threads=0", ["/threads=0"], {})]
        tree = self.expected_tree({})
        first = None
        for n, (label, args, env) in enumerate(runs):
            with self.subTest(label):
                dest = self.question_dest("quiet%d" % n)
                dir_switch = '"/dir=%s"' % wineenv.win_path(dest)
                code, lines = self.quiet(exe, args + [dir_switch], env=dict(env, **password))
                self.assertEqual(code, 0)
                self.assertEqual(digest(files_below(dest)), digest(tree))
                if first is None:
                    first = lines
                    self.assertIn("Replacing a-big.bin", lines)
                self.assertEqual(lines, first, "%s: the log differs from the one of /threads=1. Known fault: the "
                                 "unattended answer's line 'Replacing NAME' (AskOverwrite, src/dialogs/replace_win.cpp) "
                                 "is written when the dialog's thread settles the member, ahead of the lines of the "
                                 "members before it still in work" % label)


if __name__ == "__main__":
    unittest.main()
