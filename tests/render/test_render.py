"""Renders the viewer's documents in a real browser.

Wine has no HTML engine, so this is where the documents the viewer hands to
the browser control are seen laid out: the default text of the start
dialog, a plain text with paragraphs and runs of spaces, and an author's own
HTML document. A host build of the conversion code (htmldoc.cpp) writes each
document and the plain text the dialog's own control would show instead;
headless Chromium renders the document to a PNG and dumps its DOM.

Checks: the PNG is a non-blank page, and the rendered body holds the same
characters, in the same order, as the plain fallback (white space aside). The screenshots stay in build/render for a
look at the line breaks.

Run: python3 tests/render/test_render.py
"""
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "build", "render")
TOOL = os.path.join(OUT, "htmldoc")
TOOL_SOURCES = ["tests/render/htmldoc.cpp", "src/viewer/htmltext.cpp", "src/viewer/utf8_host.cpp",
                "src/fs/prims.cpp", "src/fs/posix/prims_posix.cpp"]
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--hide-scrollbars"]


def help_text():
    """Messages 150 to 155 of the string table, each behind one space."""
    with open(os.path.join(ROOT, "res", "messages.def"), encoding="latin-1") as f:
        table = dict((int(m.group(1)), m.group(2)) for m in re.finditer(r'MSG\((\d+),\s*\w+,\s*"(.*)"\)', f.read()))
    parts = [table[i] for i in range(150, 156)]
    assert not any("\\" in p for p in parts), "escapes in the help messages"
    return "".join(" " + p for p in parts)


TEXTS = {
    "help": help_text(),
    "plain": ("Welcome to the    Example   installer.\r\n"
              "This line joins the one before.\r\n\r\n"
              "Second paragraph, after one blank line.\r\n\r\n\r\n"
              "Third paragraph, after two blank lines,\r\n"
              "with  double  spaces and a caf\xe9 cr\xe8me."),
    "author": ("  <HTML><head><style>h3{color:#203060}</style></head><body>"
               "<h3>Licence agreement</h3>"
               "<p>You may <b>use</b> and <i>copy</i> this program.</p>"
               "<p>Second paragraph<br>after a line break.</p>"
               "<ul><li>First point</li><li>Second point</li></ul>"
               "</body></html>"),
}


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class BodyText(html.parser.HTMLParser):
    """The text of a document's body, without head, style or script."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.skip = 0
        self.parts = []

    def handle_starttag(self, tag, attrs):
        if tag in ("head", "style", "script", "title"):
            self.skip += 1

    def handle_endtag(self, tag):
        if tag in ("head", "style", "script", "title") and self.skip:
            self.skip -= 1

    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)


def letters(text):
    """The text without any white space: where a line breaks or how many
    spaces stand between words is the eye's business, not this check's."""
    return "".join(text.replace("\xa0", " ").split())


def build_tool():
    os.makedirs(OUT, exist_ok=True)
    sources = [os.path.join(ROOT, s) for s in TOOL_SOURCES]
    subprocess.run(["g++", "-std=c++17", "-Wall", "-Wextra", "-Werror", "-O1", "-I" + os.path.join(ROOT, "src"),
                    "-I" + os.path.join(ROOT, "res"), "-o", TOOL] + sources, check=True)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def dark_fraction(path):
    """Share of the pixels that are clearly not background (ImageMagick)."""
    out = subprocess.run(["convert", path, "-colorspace", "Gray", "-threshold", "60%", "-format", "%[fx:mean]",
                          "info:"], capture_output=True, text=True, check=True).stdout
    return 1.0 - float(out)


class RenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = chromium()
        if not cls.browser:
            raise RuntimeError("chromium is not installed (./run setup installs it)")
        build_tool()

    def run_browser(self, args):
        profile = tempfile.mkdtemp(prefix="render-profile-")
        try:
            return subprocess.run([self.browser] + CHROMIUM_FLAGS + ["--user-data-dir=" + profile] + args,
                                  capture_output=True, timeout=120)
        finally:
            shutil.rmtree(profile, ignore_errors=True)

    def render(self, name):
        text_path = os.path.join(OUT, name + ".txt")
        with open(text_path, "wb") as f:
            f.write(TEXTS[name].encode("cp1252"))
        document = subprocess.run([TOOL, text_path], capture_output=True, check=True).stdout
        plain = subprocess.run([TOOL, "--plain", text_path], capture_output=True, check=True).stdout
        doc_path = os.path.join(OUT, name + ".html")
        with open(doc_path, "wb") as f:
            f.write(document)
        with open(os.path.join(OUT, name + ".plain.txt"), "wb") as f:
            f.write(plain)
        png = os.path.join(OUT, name + ".png")
        if os.path.exists(png):
            os.remove(png)
        url = "file://" + doc_path
        shot = self.run_browser(["--screenshot=" + png, "--window-size=800,600", url])
        self.assertTrue(os.path.exists(png), shot.stderr.decode(errors="replace")[-2000:])
        dom = self.run_browser(["--dump-dom", url]).stdout.decode("utf-8")
        return document, plain.decode("cp1252"), png, dom

    def check(self, name):
        document, plain, png, dom = self.render(name)
        self.assertEqual(png_size(png), (800, 600))
        dark = dark_fraction(png)
        self.assertGreater(dark, 0.001, "blank page: " + png)
        self.assertLess(dark, 0.5, "page not on a light background: " + png)
        body = BodyText()
        body.feed(dom)
        self.assertEqual(letters("".join(body.parts)), letters(plain))
        return document, dom

    def test_default_text(self):
        document, _ = self.check("help")
        self.assertTrue(document.startswith(b"\xef\xbb\xbf<html><head>"))

    def test_plain_text(self):
        document, dom = self.check("plain")
        self.assertTrue(document.startswith(b"\xef\xbb\xbf<style>"))
        # The runs of spaces and the blank lines survive as such.
        self.assertIn("installer.", dom)
        self.assertEqual(dom.count("<br>"), 3)
        self.assertIn("caf\xe9 cr\xe8me", dom)

    def test_author_html(self):
        document, dom = self.check("author")
        self.assertEqual(document.count(b"<html>"), 1)
        self.assertIn("<h3>Licence agreement</h3>", dom)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
