"""The bench's payload of large members: eight files of 64 MiB each, made
from seeded generators, so the same bytes every time. Each member is a run
of pieces of 16 to 256 KiB, as an installer's data might be:

  text     words of a made-up vocabulary drawn by a Zipf law, with commas,
           full stops and line ends (deflate about 38 %, LZMA about 26 %)
  code     short byte strings of a made-up instruction set, by a Zipf law
           (deflate about 55 %, LZMA about 42 %)
  packed   random bytes, as images or archives inside an installer (100 %)
  repeat   a copy of an earlier piece of the same member, 256 KiB to 6 MiB
           back: beyond deflate's 32 KiB window, inside LZMA's 8 MiB one

in the proportions 34 : 36 : 10 : 20. Deflate level 6 packs the whole to
about 51 %, LZMA preset 6 to about 34 %.

Made once into build/bench-module/payload (about a minute); kept while
this file's code is unchanged (the hash of its syntax tree, without
comments and docstrings, is in payload.stamp beside it, written last).
Alone: python3 bench/payload.py makes it and prints where.
"""
import ast
import bisect
import concurrent.futures
import hashlib
import itertools
import os
import random
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import module_speed  # noqa: E402

FOLDER = os.path.join(module_speed.OUT, "payload")
STAMP = FOLDER + ".stamp"
MEMBERS = 8
SIZE = 64 << 20
MIX = [("text", 34), ("code", 36), ("packed", 10), ("repeat", 20)]
KiB = 1024
# English letter frequencies, per cent, for the vocabulary's words.
LETTERS = "etaoinshrdlcumwfgypbvkjxqz"
LETTER_WEIGHTS = [12.7, 9.1, 8.2, 7.5, 7.0, 6.7, 6.3, 6.1, 6.0, 4.3, 4.0, 2.8, 2.8, 2.4, 2.4, 2.2, 2.0, 2.0, 1.9, 1.5,
                  1.0, 0.8, 0.15, 0.15, 0.1, 0.07]


def name(i):
    return "data-%d.bin" % i


def zipf_table(tokens):
    """The token of each 16-bit value, rank r drawn with weight 1/(r+1):
    a draw is then one lookup."""
    cum = list(itertools.accumulate(1.0 / (r + 1) for r in range(len(tokens))))
    return [tokens[min(bisect.bisect(cum, (u + 0.5) / 65536 * cum[-1]), len(tokens) - 1)] for u in range(65536)]


def tables():
    rng = random.Random("pellix-bench-vocabulary")
    cum = list(itertools.accumulate(LETTER_WEIGHTS))
    words = set()
    while len(words) < 30000:
        words.add("".join(rng.choices(LETTERS, cum_weights=cum, k=rng.randint(2, 11))))
    words = sorted(words)
    rng.shuffle(words)
    # Punctuation ranks among the most frequent words.
    text = [(w + " ").encode() for w in words[:4]] + [b"\n", b", ", b". "] + [(w + " ").encode() for w in words[4:]]
    code = [rng.randbytes(rng.choice((1, 2, 2, 3, 4, 4, 5, 6, 8))) for _ in range(8000)]
    return zipf_table(text), zipf_table(code)


def draw(rng, table, count):
    return b"".join(map(table.__getitem__, memoryview(rng.randbytes(2 * count)).cast("H")))


def member(i):
    text, code = tables()
    rng = random.Random("pellix-bench-member-%d" % i)
    kinds, weights = zip(*MIX)
    out = bytearray()
    while len(out) < SIZE:
        kind = rng.choices(kinds, weights)[0]
        n = rng.randint(16 * KiB, 256 * KiB)
        if kind == "text":
            piece = draw(rng, text, n // 5)
        elif kind == "code":
            piece = draw(rng, code, n // 3)
        elif kind == "packed":
            piece = rng.randbytes(n)
        elif len(out) >= 512 * KiB:
            back = rng.randint(256 * KiB, min(len(out), 6 << 20))
            piece = out[len(out) - back:len(out) - back + min(n, back)]
        else:
            continue
        out += piece[:SIZE - len(out)]
    with open(os.path.join(FOLDER, name(i)), "wb") as f:
        f.write(out)


def stamp():
    with open(os.path.abspath(__file__), "rb") as f:
        module = ast.parse(f.read())
    for node in ast.walk(module):
        body = getattr(node, "body", None)
        if isinstance(body, list) and body and isinstance(body[0], ast.Expr) and isinstance(
                body[0].value, ast.Constant) and isinstance(body[0].value.value, str):
            del body[0]
    return hashlib.sha256(ast.dump(module).encode()).hexdigest()


def intact():
    names = [name(i) for i in range(MEMBERS)]
    return os.path.isdir(FOLDER) and sorted(os.listdir(FOLDER)) == sorted(names) and all(
        os.path.getsize(os.path.join(FOLDER, n)) == SIZE for n in names)


def ensure():
    """Makes the payload unless it is there from this generator; returns
    its stamp."""
    want = stamp()
    if os.path.exists(STAMP) and open(STAMP).read() == want and intact():
        return want
    if os.path.exists(STAMP):
        os.remove(STAMP)
    shutil.rmtree(FOLDER, ignore_errors=True)
    os.makedirs(FOLDER)
    with concurrent.futures.ProcessPoolExecutor(max_workers=os.cpu_count()) as pool:
        list(pool.map(member, range(MEMBERS)))
    with open(STAMP, "w") as f:
        f.write(want)
    return want


if __name__ == "__main__":
    ensure()
    print(FOLDER)
