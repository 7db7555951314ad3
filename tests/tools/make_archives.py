#!/usr/bin/env python3
"""Makes the test archives with real ZIP creators.

    make_archives.py OUTDIR [ARCHIVE...]
    make_archives.py --fuzz-seeds OUTDIR

OUTDIR/src/tree is the source tree that most archives hold; OUTDIR/*.zip are
the archives (all of them, or the ARCHIVEs named). With --fuzz-seeds it makes
the small seed archives of the engine's fuzz target instead
(fuzz/corpus/engine_fuzz). Every archive is made anew from the same tree by Python's
zipfile, Info-ZIP zip, 7-Zip and bsdtar, so the engine's tests can compare
what it extracts with the tree, byte for byte. A missing tool is an error:
the tests need every creator.
"""
import io
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

PASSWORD = "secret"
# "été" in the OEM code page 437 (é is 0x82) and in the ANSI code page 1252
# (é is 0xE9): a password typed on one page and stored on the other.
OEM_PASSWORD = b"\x82t\x82"
ANSI_PASSWORD = b"\xe9t\xe9"
# File times, local: 2023-06-15 10:20:30 (even seconds: DOS times count in
# steps of two).
STAMP = time.mktime((2023, 6, 15, 10, 20, 30, 0, 0, -1))
MANY = 65


# Every password a test types at these archives. The engine tries each one
# in three spellings (as typed, converted to the OEM code page, converted
# from it), and the encryption header's random bytes let one wrong spelling
# in 256 pass the one-byte check, whereupon the member decrypts to garbage.
# An archive on which any spelling of these, other than the right password
# itself, passes that check is made again; so the tests' outcome does not
# depend on the random bytes.
TYPED = [PASSWORD.encode(), OEM_PASSWORD, ANSI_PASSWORD, b"first", b"second", b"not it", b"", b"wrong", b"Secret",
         b"\xe8t\xe8"]
CRC_TABLE = []
for _n in range(256):
    _c = _n
    for _ in range(8):
        _c = (_c >> 1) ^ (0xEDB88320 if _c & 1 else 0)
    CRC_TABLE.append(_c)


class ZipCipher:
    """The traditional PKWARE cipher's key state (APPNOTE 6.1.5-6.1.6)."""

    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for c in password:
            self.update(c)

    def update(self, c):
        keys = self.keys
        keys[0] = CRC_TABLE[(keys[0] ^ c) & 0xFF] ^ (keys[0] >> 8)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = CRC_TABLE[(keys[2] ^ (keys[1] >> 24)) & 0xFF] ^ (keys[2] >> 8)

    def stream_byte(self):
        t = (self.keys[2] & 0xFFFF) | 2
        return ((t * (t ^ 1)) >> 8) & 0xFF

    def decrypt(self, data):
        out = bytearray()
        for c in data:
            out.append(c ^ self.stream_byte())
            self.update(out[-1])
        return bytes(out)

    def encrypt(self, data):
        out = bytearray()
        for c in data:
            out.append(c ^ self.stream_byte())
            self.update(c)
        return bytes(out)


def header_accepts(password, header, check):
    """APPNOTE 6.1: whether the password decrypts the 12-byte header to the check byte."""
    return ZipCipher(password).decrypt(header)[-1] == check


def _convert(text, source, target):
    # Byte by byte, '?' where the other page has no such character: what the
    # host's code-page stand-ins do (src/fs/posix/oemtables.inc, code pages
    # 1252 and 437). ASCII is the same in every spelling, also under Windows.
    out = bytearray()
    for b in text:
        try:
            out += bytes([b]).decode(source).encode(target)
        except UnicodeError:
            out += b"?"
    return bytes(out)


def spellings(password):
    """The forms in which the engine tries a password, in its order: as
    typed, converted to the OEM code page, converted from it."""
    return [password, _convert(password, "cp1252", "cp437"), _convert(password, "cp437", "cp1252")]


def aes_verifier_accepts(password, salt, verifier):
    """Whether a password's UTF-8 bytes derive an AES member's 2-byte
    password verifier (WinZip AE-x: PBKDF2-HMAC-SHA1, 1000 iterations, the
    last two of 2 * key length + 2 bytes; the key is twice the salt)."""
    key = 2 * len(salt)
    return hashlib.pbkdf2_hmac("sha1", password, salt, 1000, 2 * key + 2)[-2:] == verifier


def aes_strength(extra):
    """The strength byte of the AE-x block (0x9901) in an extra field, or 0."""
    at = 0
    while at + 4 <= len(extra):
        block, size = struct.unpack_from("<HH", extra, at)
        if block == 0x9901 and size >= 7:
            return extra[at + 8]
        at += 4 + size
    return 0


def refuses(path, right, typed=TYPED):
    """True when no encrypted member of the archive lets a spelling of a
    `typed` password other than its right one (`right`: the password, or a
    dict of member name -> password) pass the one-byte check, or an AES
    member's 2-byte verifier (which takes the password as UTF-8)."""
    with zipfile.ZipFile(path) as z, open(path, "rb") as f:
        for info in z.infolist():
            if not info.flag_bits & 1:
                continue
            f.seek(info.header_offset + 26)
            name_length, extra_length = int.from_bytes(f.read(2), "little"), int.from_bytes(f.read(2), "little")
            f.seek(info.header_offset + 30 + name_length + extra_length)
            member_right = right[info.filename] if isinstance(right, dict) else right
            if info.compress_type == 99:
                salt_size = 4 + 4 * aes_strength(info.extra)
                salt, verifier = f.read(salt_size), f.read(2)
                # What the module derives from a password typed on code
                # page 1252.
                wrong = {t.decode("cp1252", "replace").encode() for t in typed if t != member_right}
                if any(aes_verifier_accepts(w, salt, verifier) for w in wrong):
                    return False
                continue
            header = f.read(12)
            check = (info._raw_time >> 8) if info.flag_bits & 8 else (info.CRC >> 24)
            wrong = {s for t in typed for s in spellings(t)} - {member_right}
            if any(header_accepts(w, header, check) for w in wrong):
                return False
    return True


def encrypted(path, make, right, typed=TYPED):
    """make() writes an encrypted archive to path, with random encryption
    headers; it is called again until refuses(path, right, typed)."""
    for _ in range(50):
        if os.path.exists(path):
            os.remove(path)
        make()
        if refuses(path, right, typed):
            return
    raise SystemExit("make_archives: %s keeps accepting a wrong password" % path)


def words(rng, count):
    vocabulary = ("setup install archive folder member deflate window block header central directory "
                  "password module offset record length distance literal huffman table code extract").split()
    return " ".join(rng.choice(vocabulary) + ("\n" if rng.random() < 0.08 else "") for _ in range(count))


def make_tree(root):
    rng = random.Random(1951)
    files = {
        "readme.txt": ("Pellix test archive.\nEvery member here is compared byte for byte.\n" * 3).encode(),
        "docs/guide.txt": words(rng, 1200).encode(),
        # Compressible text well over 32768 bytes: dynamic Huffman blocks
        # whose matches reach back across the whole window.
        "data/big.txt": words(rng, 60000).encode(),
        # Incompressible: DEFLATE creators store it in stored blocks.
        "data/random.bin": bytes(rng.getrandbits(8) for _ in range(40000)),
        "data/empty.dat": b"",
        "deep/a/b/c/leaf.txt": b"leaf\n",
    }
    for name, content in files.items():
        path = os.path.join(root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    for folder, dirs, names in os.walk(root):
        for n in names + dirs:
            os.utime(os.path.join(folder, n), (STAMP, STAMP))
    return sorted(files)


def tool(*names):
    for n in names:
        path = shutil.which(n)
        if path:
            return path
    raise SystemExit("make_archives: none of %s found" % ", ".join(names))


def run(args, cwd, **kwargs):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, **kwargs)


def python_zip(path, root, files, method, level=None):
    with zipfile.ZipFile(path, "w", compression=method, compresslevel=level) as z:
        folders = sorted({"/".join(f.split("/")[:i]) + "/" for f in files for i in range(1, f.count("/") + 1)})
        for folder in folders:
            info = zipfile.ZipInfo(folder, time.localtime(STAMP)[:6])
            info.external_attr = (0o40755 << 16) | 0x10
            z.writestr(info, b"")
        for f in files:
            z.write(os.path.join(root, *f.split("/")), f)


def make(out, only=()):
    """Makes the tree and every archive, or only the archives named in only."""
    src = os.path.join(out, "src")
    tree = os.path.join(src, "tree")
    os.makedirs(tree, exist_ok=True)
    files = make_tree(tree)
    top = sorted({f.split("/")[0] for f in files})
    zip_ = tool("zip")
    seven = tool("7z", "7zz", "7za")
    bsdtar = tool("bsdtar")
    secret = PASSWORD.encode()

    def code_page_password(password):
        # Passwords outside ASCII, stored in the OEM and in the ANSI code page.
        return lambda path: encrypted(path, lambda: run([zip_.encode(), b"-q", b"-X", b"-0", b"-e", b"-P", password,
                                                         path.encode(), b"readme.txt"], tree), password)

    def two_passwords(path):
        # Two members under two passwords; each member also refuses the
        # other's password.
        pair = os.path.join(src, "pair")
        os.makedirs(pair, exist_ok=True)
        for name in ("one.txt", "two.txt"):
            with open(os.path.join(pair, name), "wb") as f:
                f.write(("member " + name + "\n").encode())

        def two():
            run([zip_, "-q", "-X", "-e", "-P", "first", path, "one.txt"], pair)
            run([zip_, "-q", "-X", "-e", "-P", "second", path, "two.txt"], pair)

        encrypted(path, two, {"one.txt": b"first", "two.txt": b"second"})

    def many(path):
        # One member more than a batch of the walk.
        folder = os.path.join(src, "many")
        os.makedirs(folder, exist_ok=True)
        with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as z:
            for i in range(MANY):
                name = "m%02d.txt" % i
                content = ("member %d\n" % i).encode() * (i + 1)
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(content)
                z.writestr(name, content)

    makers = {
        "zipfile_stored.zip": lambda path: python_zip(path, tree, files, zipfile.ZIP_STORED),
        "zipfile_deflated.zip": lambda path: python_zip(path, tree, files, zipfile.ZIP_DEFLATED, 9),
        "infozip.zip": lambda path: run([zip_, "-q", "-r", "-X", "-9", path] + top, tree),
        "infozip_store.zip": lambda path: run([zip_, "-q", "-r", "-X", "-0", path] + top, tree),
        "infozip_enc.zip": lambda path: encrypted(
            path, lambda: run([zip_, "-q", "-r", "-X", "-e", "-P", PASSWORD, path] + top, tree), secret),
        "infozip_enc_store.zip": lambda path: encrypted(
            path, lambda: run([zip_, "-q", "-X", "-0", "-e", "-P", PASSWORD, path, "readme.txt"], tree), secret),
        "7z_enc.zip": lambda path: encrypted(
            path, lambda: run([seven, "a", "-tzip", "-mx=5", "-p" + PASSWORD, "-mem=ZipCrypto", path] + top, tree),
            secret),
        "bsdtar.zip": lambda path: run([bsdtar, "--format", "zip", "-cf", path] + top, tree),
        "oem_password.zip": code_page_password(OEM_PASSWORD),
        "ansi_password.zip": code_page_password(ANSI_PASSWORD),
        "two_passwords.zip": two_passwords,
        "many.zip": many,
    }
    for level in (1, 5, 9):
        makers["7z_mx%d.zip" % level] = lambda path, level=level: run(
            [seven, "a", "-tzip", "-mx=%d" % level, path] + top, tree)
    unknown = set(only) - set(makers)
    if unknown:
        raise SystemExit("make_archives: no archive named %s" % ", ".join(sorted(unknown)))
    for name, maker in makers.items():
        if only and name not in only:
            continue
        path = os.path.join(out, name)
        if os.path.exists(path):
            os.remove(path)
        maker(path)


class Unseekable(io.RawIOBase):
    """A stream that cannot seek back, as a pipe: zipfile then writes data
    descriptors and leaves the local sizes 0. The bytes are in .data."""

    def __init__(self):
        super().__init__()
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def zeros_zip64(path, size, name="zeros.bin", chunk=16 << 20):
    """A ZIP64 archive (APPNOTE 4.3.7, 4.3.12, 4.5.3) of one member of size
    zero bytes, deflated, written without the data ever being in memory:
    after a full flush a deflate stream is byte-aligned and refers to
    nothing before it (RFC 1951 3.2.3, 3.2.4), so one compressed chunk of
    zeros stands for every chunk, and a final stream ends the member.
    Returns its CRC-32."""
    zero = bytes(chunk)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = c.compress(zero) + c.flush(zlib.Z_FULL_FLUSH)
    full, rest = divmod(size, chunk)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    tail = c.compress(bytes(rest)) + c.flush()
    crc = 0
    for _ in range(full):
        crc = zlib.crc32(zero, crc)
    crc = zlib.crc32(bytes(rest), crc)
    packed = len(piece) * full + len(tail)
    raw = name.encode()
    extra = struct.pack("<HHQQ", 1, 16, size, packed)  # both sizes in the local field
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0x6000, 0x5821, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                        len(raw), len(extra)) + raw + extra
    central_extra = struct.pack("<HHQ", 1, 8, size)  # the size alone: the packed size fits
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 8, 0x6000, 0x5821, crc, packed, 0xFFFFFFFF,
                          len(raw), len(central_extra), 0, 0, 0, 0x20, 0) + raw + central_extra
    with open(path, "wb") as f:
        f.write(local)
        for _ in range(full):
            f.write(piece)
        f.write(tail)
        f.write(central)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local) + packed, 0))
    return crc


def make_seeds(out):
    """Small archives of every kind the engine meets, for the fuzz target."""
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="seeds-")
    try:
        rng = random.Random(7)
        text = words(rng, 300).encode()
        for name, content in (("a.txt", b"alpha\n"), ("dir/b.txt", b"beta\n" * 20), ("text.txt", text)):
            path = os.path.join(work, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        zip_, seven, bsdtar = tool("zip"), tool("7z", "7zz", "7za"), tool("bsdtar")

        def seed(name):
            return os.path.join(out, name)

        def python(name, members, method=zipfile.ZIP_STORED, prefix=b""):
            buffer = io.BytesIO()
            with zipfile.ZipFile(buffer, "w", compression=method) as z:
                for member, content in members:
                    z.writestr(member, content)
            with open(seed(name), "wb") as f:
                f.write(prefix + buffer.getvalue())

        python("stored.zip", [("a.txt", b"alpha\n"), ("dir/", b""), ("dir/b.txt", b"beta\n" * 20)])
        python("deflated.zip", [("text.txt", text)], zipfile.ZIP_DEFLATED)
        python("nested.zip", [("a/", b""), ("a/b/", b""), ("a/b/c/", b""), ("a/b/c/d.txt", b"deep\n")])
        python("prefixed.exe", [("a.txt", b"alpha\n"), ("b.txt", b"beta\n")], prefix=b"MZ" + bytes(198))
        python("unsafe.zip", [("../up.txt", b"x"), ("a/../../up.txt", b"x"), ("C:drive.txt", b"x"),
                              ("a.txt:stream", b"x"), ("ok.txt", b"ok")])
        dos = zipfile.ZipInfo("caf\x82.txt")
        dos.create_system = 0
        dos.external_attr = 0x21
        label = zipfile.ZipInfo("LABEL")
        label.create_system = 0
        label.external_attr = 0x08
        python("dos.zip", [(dos, b"oem name, read-only\n"), (label, b"")])
        for name in ("encrypted.zip", "encrypted_7z.zip", "bsdtar.zip"):
            if os.path.exists(seed(name)):
                os.remove(seed(name))
        run([zip_, "-q", "-X", "-e", "-P", "pw", seed("encrypted.zip"), "a.txt", "text.txt"], work)
        run([seven, "a", "-tzip", "-ppw", "-mem=ZipCrypto", seed("encrypted_7z.zip"), "a.txt", "dir"], work)
        run([bsdtar, "--format", "zip", "-cf", seed("bsdtar.zip"), "a.txt", "text.txt"], work)

        # ZIP64 records: fields in local and central headers (into a file,
        # and into a stream that cannot seek, with data descriptors), and the
        # ZIP64 end record with its locator, behind a module too.
        for name, target in (("zip64_fields.zip", io.BytesIO()), ("zip64_stream.zip", Unseekable())):
            with zipfile.ZipFile(target, "w", compression=zipfile.ZIP_DEFLATED) as z:
                for member, content, method in (("a.txt", b"alpha\n", zipfile.ZIP_STORED),
                                                ("dir/b.txt", b"beta\n" * 20, zipfile.ZIP_DEFLATED)):
                    info = zipfile.ZipInfo(member, (2020, 1, 1, 0, 0, 0))
                    info.compress_type = method
                    with z.open(info, "w", force_zip64=True) as f:
                        f.write(content)
            with open(seed(name), "wb") as f:
                f.write(target.getvalue() if isinstance(target, io.BytesIO) else bytes(target.data))
        for name in ("zip64_end.zip", "zip64_end_prefixed.exe"):
            if os.path.exists(seed(name)):
                os.remove(seed(name))
        run([zip_, "-q", "-X", "-fz", seed("zip64_end.zip"), "a.txt", "dir/b.txt"], work)
        with open(seed("zip64_end.zip"), "rb") as f, open(seed("zip64_end_prefixed.exe"), "wb") as g:
            g.write(b"MZ" + bytes(198) + f.read())
    finally:
        shutil.rmtree(work)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--fuzz-seeds":
        make_seeds(os.path.abspath(sys.argv[2]))
    elif len(sys.argv) >= 2 and not sys.argv[1].startswith("-"):
        make(os.path.abspath(sys.argv[1]), sys.argv[2:])
    else:
        raise SystemExit("usage: make_archives.py OUTDIR [ARCHIVE...] | --fuzz-seeds OUTDIR")


if __name__ == "__main__":
    main()
