"""End-to-end tests of the message table under Wine: a message block
appended to a copy of a program translates its texts.

msgprobe.exe links the module's code and resources and prints MessageText of
the ids it is given after loading the table from its own file, as the module
does at start-up. Blocks are built here, keyed with zlib's CRC-32."""
import io
import os
import shutil
import subprocess
import unittest
import zipfile
import zlib

from tests.wine import wineenv

ROOT = wineenv.ROOT
BUILD = os.environ.get("SFX_WIN_BUILD", wineenv.BUILD)
PROBE = os.path.join(BUILD, "msgprobe.exe")
MODULE = wineenv.MODULE
STRIP = "i686-w64-mingw32-strip" if wineenv.BITS == 32 else "x86_64-w64-mingw32-strip"
MARKER = b"**" + b"*messages**"
OWN_SIGNATURE = b"Kiv!" + b"\x1a\x07"
LAST_MARKER_OFFSET = 523264

ERRORS_TEXT = b"Errors encountered while performing the operation\nLook at the information window for more details"


def key(kind, text, context=b""):
    return b"%08x" % zlib.crc32(kind + context + text)


def block(entries):
    """A message block: the marker line, then one entry line per (key, value)."""
    lines = [MARKER + b" German texts"]
    lines += [k + b'="' + v + b'"' for k, v in entries]
    return b"\r\n".join(lines) + b"\r\n"


def small_zip():
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as z:
        z.writestr("readme.txt", "hello")
    return data.getvalue()


def escaped(text):
    """The probe's way of printing a text."""
    out = []
    for b in text:
        c = chr(b)
        if c == "\\":
            out.append("\\\\")
        elif c in "\n\r\t":
            out.append({"\n": "\\n", "\r": "\\r", "\t": "\\t"}[c])
        elif b < 0x20 or b > 0x7e:
            out.append("\\x%02x" % b)
        else:
            out.append(c)
    return "".join(out)


GERMAN = [
    (key(b"s", b"Error"), b"Fehler"),
    (key(b"s", b"Extracting %s"), b"Entpacke %s"),
    (key(b"s", ERRORS_TEXT), b"Es gab Fehler.\\nSiehe das \\\"Protokoll\\\""),
    (key(b"$", b"LTR", b"LTR"), b"RTL"),
]


class MessageBlockTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(PROBE):
            raise unittest.SkipTest("no %s: build the Windows tools first" % PROBE)
        cls.env = wineenv.shared_env()

    def probe_copy(self, name, tail):
        """A copy of msgprobe.exe with tail appended; the image itself must
        leave the block inside the searched range, so symbols go if needed."""
        path = os.path.join(self.env.dir, name)
        shutil.copy(PROBE, path)
        if os.path.getsize(path) > LAST_MARKER_OFFSET - 1024:
            subprocess.run([STRIP, path], check=True)
        with open(path, "rb") as f:
            image = f.read()
        self.assertNotIn(MARKER, image)
        self.assertNotIn(OWN_SIGNATURE, image)
        self.assertLess(len(image), LAST_MARKER_OFFSET - 1024)
        with open(path, "ab") as f:
            f.write(tail)
        return path, len(image)

    def run_probe(self, path, ids):
        code, out, err = self.env.run([path] + [str(i) for i in ids], timeout=60)
        self.assertEqual(code, 0, err[-2000:])
        result = {}
        for line in out.splitlines():
            name, _, value = line.partition("=")
            result[name] = value
        return result

    def test_block_translates_texts_and_sets_right_to_left(self):
        path, _ = self.probe_copy("german.exe", block(GERMAN) + small_zip())
        texts = self.run_probe(path, [126, 101, 127, 125, 516])
        self.assertEqual(texts["126"], "Fehler")
        self.assertEqual(texts["101"], "Entpacke %s")
        self.assertEqual(texts["127"], escaped(b'Es gab Fehler.\nSiehe das "Protokoll"'))
        self.assertEqual(texts["125"], "Close")  # no entry: English
        self.assertEqual(texts["516"], "")  # no text and no entry for the empty text
        self.assertEqual(texts["rightToLeft"], "1")

    def test_without_block_texts_are_english(self):
        cases = {
            "plain.exe": small_zip(),
            # The own-format signature before the marker ends the search.
            "own-format-first.exe": OWN_SIGNATURE + b"\0" * 100 + block(GERMAN),
        }
        for name, tail in cases.items():
            with self.subTest(name):
                path, _ = self.probe_copy(name, tail)
                texts = self.run_probe(path, [126, 127])
                self.assertEqual(texts["126"], "Error")
                self.assertEqual(texts["127"], escaped(ERRORS_TEXT))
                self.assertEqual(texts["rightToLeft"], "0")

    def test_marker_place_limit(self):
        for offset, expected in ((LAST_MARKER_OFFSET, "Fehler"), (LAST_MARKER_OFFSET + 1, "Error")):
            with self.subTest(offset):
                path, size = self.probe_copy("at-%d.exe" % offset, b"")
                with open(path, "ab") as f:
                    f.write(b"\0" * (offset - size) + block(GERMAN))
                self.assertEqual(self.run_probe(path, [126])["126"], expected)

    def test_module_with_block_runs_to_its_end(self):
        path = os.path.join(self.env.dir, "module-with-block.exe")
        with open(MODULE, "rb") as f:
            image = f.read()
        self.assertNotIn(MARKER, image)
        with open(path, "wb") as f:
            f.write(image + block(GERMAN) + small_zip())
        dest = os.path.join(self.env.dir, "module-with-block")
        os.makedirs(dest, exist_ok=True)
        code, out, err = self.env.run([path, "-s"], timeout=60, cwd=dest)
        self.assertEqual(code, 0, err[-2000:])
        with open(os.path.join(dest, "readme.txt"), "rb") as f:
            self.assertEqual(f.read(), b"hello")


if __name__ == "__main__":
    unittest.main()
