"""Hostile archives against the engine, in the host build and under Wine.

Each case is an archive built here byte by byte (APPNOTE 4.3) whose names,
headers or data try to make the engine write outside its destination, run
for ever, crash or claim success for damage. The same table runs through
the engine runner (tests/common/engine_runner.cpp) built twice:
build/host/engine_runner (native, AddressSanitizer and
UndefinedBehaviorSanitizer, POSIX back end) and engine_runner.exe under
Wine (the Windows back end). The destination lies
two folders deep in a private folder; after every run the folders on the way
hold nothing but the next one, the destination holds what the case expects,
and the log and exit code are the documented ones. The fault cases fill a
small file system (a tmpfs mounted here; the tests run as root), put a
folder where a file should go, and cut a self-extracting file short.

Run from the repository's root after ./run build:
python3 -m unittest tests.e2e.test_hostile
"""
import lzma
import os
import random
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

from tests.e2e.installercase import CLOSE, InstallerCase, files_below
from tests.tools import make_archives
from tests.wine import wineenv
from tests.wine.robot import INSTALL, PANE

ROOT = wineenv.ROOT
HOST_RUNNER = os.path.join(ROOT, "build", "host", "engine_runner")
# The engine runner under ThreadSanitizer (./run test builds it), for the
# runs with several workers.
TSAN_RUNNER = os.path.join(ROOT, "build", "tsan", "engine_runner")
THREADS = "4"
WINE_RUNNER = os.path.join(wineenv.BUILD, "engine_runner.exe")
MODULE = wineenv.MODULE
RUN_LIMIT = 120  # seconds; a run that takes longer counts as endless


# ---- archives, byte by byte -----------------------------------------------------


def member(name, data=b"", method=0, packed=None, crc=None, size=None, flags=0, attributes=0x20,
           version_made=20, local_name=None, local_method=None, extra=b""):
    """One member: the central and local fields (APPNOTE 4.3.7, 4.3.12);
    extra goes into both headers."""
    raw = name if isinstance(name, bytes) else name.encode("latin-1")
    if packed is None:
        packed = zlib.compress(data, 9)[2:-4] if method == 8 else data
    return {"name": raw, "local_name": raw if local_name is None else local_name, "method": method,
            "packed": packed, "crc": zlib.crc32(data) if crc is None else crc,
            "size": len(data) if size is None else size, "flags": flags, "attributes": attributes,
            "version_made": version_made, "local_method": method if local_method is None else local_method,
            "extra": extra}


def build(members, comment=b"", count=None, offsets=None, packed_sizes=None):
    """A whole archive. count overrides the end record's member count;
    offsets (index -> local header offset) and packed_sizes (index -> value)
    override what the central records claim."""
    out, central = bytearray(), bytearray()
    for i, m in enumerate(members):
        offset = len(out)
        local = m["local_name"]
        packed_size = (packed_sizes or {}).get(i, len(m["packed"]))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, m["flags"], m["local_method"], 0x5000, 0x5721, m["crc"],
                           packed_size, m["size"], len(local), len(m["extra"]))
        out += local + m["extra"] + m["packed"]
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, m["version_made"], 20, m["flags"], m["method"],
                               0x5000, 0x5721, m["crc"], packed_size, m["size"], len(m["name"]), len(m["extra"]),
                               0, 0, 0, m["attributes"], (offsets or {}).get(i, offset)) + m["name"] + m["extra"]
    total = len(members) if count is None else count
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, total & 0xFFFF, total & 0xFFFF, len(central), len(out),
                      len(comment))
    return bytes(out + central + end + comment)


def build64(members, locator=None, zip64_count=None, classic_count=0xFFFF, extensible=b"", cut=None, packed64=None,
            offsets64=None):
    """A ZIP64 archive (APPNOTE 4.3.14, 4.3.15, 4.5.3): every central record
    sends its sizes and local offset to its ZIP64 field, every local header
    its sizes; the end record sends its count, size and offset to the ZIP64
    end record. locator overrides the offset the locator holds; zip64_count
    the ZIP64 count, classic_count the end record's; extensible is data at
    the end of the ZIP64 end record; cut (index -> bytes) shortens a
    central ZIP64 field; packed64 and offsets64 (index -> value) override
    the packed size and the offset in it."""
    out, central = bytearray(), bytearray()
    for i, m in enumerate(members):
        offset, packed, name = len(out), len(m["packed"]), m["name"]
        extra = struct.pack("<HHQQ", 1, 16, m["size"], packed)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, m["flags"], m["method"], 0x5000, 0x5721, m["crc"],
                           0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra)) + name + extra + m["packed"]
        field = struct.pack("<QQQ", m["size"], (packed64 or {}).get(i, packed), (offsets64 or {}).get(i, offset))
        field = field[:(cut or {}).get(i, len(field))]
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, m["flags"], m["method"], 0x5000, 0x5721,
                               m["crc"], 0xFFFFFFFF, 0xFFFFFFFF, len(name), 4 + len(field), 0, 0, 0, m["attributes"],
                               0xFFFFFFFF) + name + struct.pack("<HH", 1, len(field)) + field
    record = len(out) + len(central)
    count = len(members) if zip64_count is None else zip64_count
    zip64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44 + len(extensible), 45, 45, 0, 0, count, count, len(central),
                        len(out)) + extensible
    locate = struct.pack("<IIQI", 0x07064B50, 0, record if locator is None else locator, 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, classic_count, classic_count, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return bytes(out + central + zip64 + locate + end)


def unicode_path(raw_name, name):
    """An Info-ZIP Unicode Path extra field (APPNOTE 4.6.9) giving name for
    the raw name."""
    data = b"\x01" + struct.pack("<I", zlib.crc32(raw_name)) + name.encode()
    return struct.pack("<HH", 0x7075, len(data)) + data


def encrypted_passing_check(data, password, wrong):
    """A stored member encrypted with password (APPNOTE 6.1) whose 12-byte
    header also passes the one-byte check for the wrong password."""
    crc = zlib.crc32(data)
    for seed in range(1, 1 << 20):
        header = bytes(((seed * 2654435761) >> (8 * (i % 4)) ^ i * 37) & 0xFF for i in range(11)) + bytes(
            [crc >> 24])
        cipher = make_archives.ZipCipher(password).encrypt(header + data)
        if make_archives.header_accepts(wrong, cipher[:12], crc >> 24):
            return cipher, crc
    raise AssertionError("no header found")


GOOD = b"good data\r\n" * 20


def code_page(options):
    """The ANSI code page a case runs under (the runner's -c), or None."""
    return int(options[options.index("-c") + 1]) if "-c" in options else None
DEVICES = {"CON", "NUL", "AUX", "PRN", "COM1", "LPT1"}


def cases():
    """(label, archive, runner options, expected tree or None for 'any
    subset of the allowed names', expected error lines (substrings, in
    order), allowed exit codes). A tree names files with their contents and
    folders, which must exist, by a key ending in '/'."""
    out = []
    slip = ["../up1.txt", "..\\up2.txt", "a/../../up3.txt", "a\\..\\..\\up4.txt", "/rooted1.txt",
            "\\rooted2.txt", "C:/drive1.txt", "c:drive2.txt", "C:\\drive3.txt", "ads.txt:stream",
            "b/.. /up5.txt", "//server/share/unc.txt"]
    out.append(("zip-slip", build([member(n, b"evil") for n in slip] + [member("good.txt", GOOD)]), [],
                {"good.txt": GOOD}, ["Skipping " + n for n in slip], {7}))

    # UTF-8 names (bit 11, a Unicode Path field, a Unix host) whose
    # look-alikes of '/', '\\', ':' and '.' Windows or a code-page conversion
    # may turn into those: refused as the plain characters are.
    look_alikes = ["..\uff0fup6.txt", "a\uff0f..\uff0f..\uff0fup7.txt", "..\u2215up8.txt", "..\uff3cup9.txt",
                   "..\u00a5up10.txt", "\uff0e\uff0e/up11.txt", "C\uff1aup12.txt", "\uff3crooted3.txt",
                   "nul\uff0etxt"]
    named = [member(n.encode(), b"evil", flags=0x800) for n in look_alikes]
    named.append(member("plain.txt", b"evil", extra=unicode_path(b"plain.txt", "..\uff0fup13.txt")))
    named.append(member("..\u2215up14.txt".encode(), b"evil", version_made=0x0314))
    shown = look_alikes + ["..\uff0fup13.txt", "..\u2215up14.txt"]
    out.append(("look-alikes", build(named + [member("good.txt", GOOD)]), [], {"good.txt": GOOD},
                ["Skipping " + n for n in shown], {7}))

    # Two central records that point at the same local header: the second
    # extracts what the header holds under the name the header gives.
    two = [member("first.txt", GOOD), member("second.txt", b"other")]
    out.append(("shared-local-header", build(two, offsets={1: 0}), ["-n"], {"first.txt": GOOD}, [], {0, 3}))
    # A local header offset that points into the central directory.
    data = build([member("a.txt", GOOD)])
    cd = data.index(b"PK\x01\x02")
    out.append(("local-header-in-central", build([member("a.txt", GOOD)], offsets={0: cd}), [], {}, [], {4}))
    # Two members with the same name: with -n the first stays.
    dup = [member("same.txt", GOOD), member("same.txt", b"second copy")]
    out.append(("duplicate-names-skip", build(dup), ["-n"], {"same.txt": GOOD}, [], {0}))
    out.append(("duplicate-names-replace", build(dup), ["-y"], {"same.txt": b"second copy"}, [], {0}))
    # The end record claims 65535 members; one is there.
    out.append(("claims-65535", build([member("a.txt", GOOD)], count=65535), [], {"a.txt": GOOD},
                ["The archive is either in unknown format or damaged"], {4}))
    # 4 GiB claimed: as the packed size of a stored member (the data runs
    # out), and as the size of a small deflated one (the CRC decides).
    out.append(("packed-4gib", build([member("big.bin", GOOD)], packed_sizes={0: 0xFFFFFFFF}), [], {}, [], {3}))
    out.append(("size-4gib", build([member("big.txt", GOOD, method=8, size=0xFFFFFFFF)]), [], {"big.txt": GOOD}, [],
                {0}))
    # 1000-fold expansion: written in full, inside the destination.
    bomb = bytes(16 << 20)
    out.append(("deflate-1000-fold", build([member("zeros.bin", bomb, method=8)]), [], {"zeros.bin": bomb}, [], {0}))
    # An encrypted member whose check byte passes for the wrong password:
    # the data decrypts wrongly, the CRC reports it, the file goes.
    cipher, crc = encrypted_passing_check(GOOD, b"right", b"wrong")
    enc = member("secret.txt", GOOD, packed=cipher, crc=crc, flags=1)
    out.append(("check-byte-passes", build([enc, member("plain.txt", GOOD)]), ["-p", "wrong"], {"plain.txt": GOOD},
                ["CRC failed in the encrypted file secret.txt (wrong password ?)"], {6}))
    # Long names: no file system here takes a component of 255 characters or
    # more; the member fails to be created (exit code 9), the next one is
    # extracted.
    for length in (259, 260, 1000):
        name = "n" * (length - 4) + ".txt"
        out.append(("name-%d" % length, build([member(name, GOOD), member("after.txt", GOOD)]), [],
                    {"after.txt": GOOD}, ["Cannot create"], {9}))
    # Device names are refused like names leading out of the destination;
    # characters Windows refuses fail at creation there (the POSIX back end
    # takes them). Names that end in dots or spaces meet as one on Windows:
    # -n keeps the first. The last failure's code is the run's: 9 where a
    # name cannot be created, else 7 for the skipped ones.
    devices = ["CON", "nul.txt", "aux", "com1.txt", "LPT1", "dir/prn.log"]
    odd = ["lt<.txt", "gt>.txt", "pipe|.txt", 'quote".txt', "ask?.txt", "star*.txt", "ctl\x01.txt", "trail. ",
           "trail "]
    out.append(("devices-and-refused-characters",
                build([member(n, b"odd") for n in devices + odd] + [member("good.txt", GOOD)]), ["-n"],
                ("has", {"good.txt": GOOD}), ["Skipping " + n for n in devices], {7, 9}))
    # The local header names a method the central record does not: no
    # file is left for that member, the next one is extracted.
    out.append(("local-method-differs", build([member("odd.txt", GOOD, local_method=12), member("next.txt", GOOD)]),
                [], {"next.txt": GOOD}, ["Unknown method in odd.txt"], {7}))
    # A folder member that carries data: the folder is made, the data ignored.
    out.append(("folder-with-data", build([member("dir/", b"folder data", attributes=0x10),
                                           member("dir/in.txt", GOOD)]), [], {"dir/in.txt": GOOD}, [], {0}))
    # '\' as the separator, as Windows tools wrote it (host 0): it splits
    # like '/', alone or mixed, and ends a folder member. Names that lead out
    # through it are in the zip-slip row.
    out.append(("backslash-separators", build([member("a\\b\\c", GOOD), member("d\\e\\", attributes=0x10),
                                               member("f/g\\h", b"mixed")]), [],
                {"a/b/c": GOOD, "d/e/": None, "f/g/h": b"mixed"}, [], {0}))
    # Code page 932: 0x83 0x5C is one character (U+30BD) whose trail byte is
    # the byte of '\'. It splits nothing, also at the name's end; a real
    # '\' after it does. ANSI names (host 14), so no OEM conversion.
    so = "\x83\\".encode("latin-1")
    out.append(("backslash-trail-byte-932", build([member(so + b"\\in.txt", GOOD, version_made=0x0E14),
                                                   member(b"j/k" + so, b"k", version_made=0x0E14)]), ["-c", "932"],
                {"\u30bd/in.txt": GOOD, "j/k\u30bd": b"k"}, [], {0}))
    # ZIP64 records, sound and damaged: the usual lines, what can be read is;
    # a damaged record is a damaged archive (4) even where every member
    # could be read.
    pair = [member("a.txt", GOOD), member("b.txt", b"second", method=8)]
    both = {"a.txt": GOOD, "b.txt": b"second"}
    bad = "The archive is either in unknown format or damaged"
    out.append(("zip64-sound", build64(pair), [], both, [], {0}))
    # The locator points outside the file; the ZIP64 end record is found
    # where it must be all the same, right in front of it.
    out.append(("zip64-locator-outside", build64(pair, locator=1 << 40), [], both, [bad], {4}))
    # Now the record has extensible data, so only the locator could find it.
    out.append(("zip64-record-lost", build64(pair, locator=1 << 40, extensible=b"x" * 10), [], {}, [bad], {4}))
    # Counts that disagree: the end record's with the ZIP64 record's (whose
    # count is taken), and the ZIP64 count with the records there are.
    out.append(("zip64-classic-count-differs", build64(pair, classic_count=1), [], both, [bad], {4}))
    out.append(("zip64-count-too-high", build64(pair, zip64_count=3), [], both, [bad], {4}))
    # A ZIP64 field shorter than the three values its record sends to it.
    out.append(("zip64-field-short", build64(pair, cut={0: 16}), [], {"b.txt": b"second"},
                ['The file "a.txt" header is corrupt'], {4}))
    # A packed size and an offset that run far past the archive.
    out.append(("zip64-packed-past-archive", build64(pair, packed64={0: 1 << 40}), [], {"b.txt": b"second"},
                ["CRC failed in a.txt"], {3}))
    out.append(("zip64-offset-past-archive", build64(pair, offsets64={0: 1 << 40}), [], {"b.txt": b"second"},
                [bad], {4}))
    # WinZip AES members whose AE-x block is missing, names a strength or
    # vendor version there is none of, or whose data is too short for its
    # salt, verifier and code: the first three are as unknown as any other
    # method (7), the last a damaged member (4), told before any password
    # is tried. The member after each is extracted.
    def aes(strength=3, vendor=2, method=0):
        return struct.pack("<HHHBBBH", 0x9901, 7, vendor, ord("A"), ord("E"), strength, method)

    for label, extra, data, errors, code in (
            ("aes-no-block", b"", b"x" * 40, ["Unknown method in a.txt"], 7),
            ("aes-strength-4", aes(strength=4), b"x" * 40, ["Unknown method in a.txt"], 7),
            ("aes-vendor-3", aes(vendor=3), b"x" * 40, ["Unknown method in a.txt"], 7),
            ("aes-method-inside-is-aes", aes(method=99), b"x" * 40, ["Unknown method in a.txt"], 7),
            ("aes-short-salt", aes(), b"x" * 12, ["Wrong password for a.txt"], 4),
            ("aes-no-room-for-code", aes(), b"x" * 25, ["Wrong password for a.txt"], 4)):
        enc = member("a.txt", GOOD, method=99, packed=data, flags=1, extra=extra)
        out.append((label, build([enc, member("good.txt", GOOD)]), ["-p", "secret"], {"good.txt": GOOD}, errors,
                    {code}))
    # LZMA members (APPNOTE 5.8.8: version, properties size 5, properties,
    # stream with an end marker, flag bit 1). A dictionary of 4 GiB in the
    # properties is allocated no larger than the member; a stream cut short
    # or a properties byte or size the format does not have is a damaged
    # member (4), the member after it is extracted.
    text = b"lzma member text, repeated to give the coder matches\r\n" * 300

    def lzma_member(name, properties=None, cut=None, size_field=5):
        raw = lzma.compress(text, format=lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1, "preset": 6,
                                                                     "dict_size": 1 << 16}])
        props = properties if properties is not None else bytes([3 + 0 * 9 + 2 * 45]) + struct.pack("<I", 1 << 16)
        packed = b"\x05\x04" + struct.pack("<H", size_field) + props + raw
        return member(name, text, method=14, packed=packed[:len(packed) // 2] if cut else packed, flags=2)

    for label, lzma_case, errors, code in (
            ("lzma-dictionary-4gib", lzma_member("a.txt", properties=bytes([93]) + b"\xff" * 4), [], 0),
            ("lzma-cut-stream", lzma_member("a.txt", cut=True), [bad], 4),
            ("lzma-properties-225", lzma_member("a.txt", properties=bytes([225]) + struct.pack("<I", 1 << 16)),
             [bad], 4),
            ("lzma-properties-size-4", lzma_member("a.txt", size_field=4), [bad], 4)):
        tree = {"a.txt": text, "good.txt": GOOD} if code == 0 else {"good.txt": GOOD}
        out.append((label, build([lzma_case, member("good.txt", GOOD)]), [], tree, errors, {code}))
    return out


class HostileBase:
    """The table, run through one runner; subclasses say which."""

    def run_engine(self, archive_path, dest, options):
        raise NotImplementedError

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="hostile-", dir=self.base_dir())

    def tearDown(self):
        for base, dirs, _ in os.walk(self.work):
            for d in dirs:
                os.chmod(os.path.join(base, d), 0o755)
        shutil.rmtree(self.work, ignore_errors=True)

    def test_hostile_archives(self):
        for label, archive, options, tree, errors, codes in cases():
            with self.subTest(label):
                case = os.path.join(self.work, label)
                outer = os.path.join(case, "l1", "l2")
                dest = os.path.join(outer, "dest")
                os.makedirs(dest)
                path = os.path.join(case, "archive.zip")
                with open(path, "wb") as f:
                    f.write(archive)
                code, lines = self.run_engine(path, dest, options)
                # Nothing beside the destination, on every level.
                self.assertEqual(sorted(os.listdir(case)), ["archive.zip", "l1"])
                self.assertEqual(os.listdir(os.path.join(case, "l1")), ["l2"])
                self.assertEqual(os.listdir(outer), ["dest"])
                found = {self.member_name(k, options): v for k, v in files_below(dest).items()}
                expected = tree[1] if isinstance(tree, tuple) else tree
                if expected is not None:
                    for folder in [k for k in expected if k.endswith("/")]:
                        self.assertTrue(os.path.isdir(os.path.join(dest, folder)), folder)
                    expected = {k: v for k, v in expected.items() if not k.endswith("/")}
                if isinstance(tree, tuple):
                    self.assertEqual({k: found.get(k) for k in expected}, expected)
                elif tree is not None:
                    self.assertEqual(found, expected)
                self.assertFalse([n for n in found if n.split("/")[-1].split(".")[0].upper() in DEVICES], found)
                error_lines = [line[2:] for line in lines if line.startswith("E:")]
                at = 0
                for expected in errors:
                    hits = [i for i, line in enumerate(error_lines[at:], at) if expected in line]
                    self.assertTrue(hits, "%r not in %r" % (expected, error_lines))
                    at = hits[0] + 1
                if codes is not None:
                    self.assertIn(code, codes)


    def test_threads_agree(self):
        """Each case with four members at once gives what one at a time
        gives: the same files, byte for byte, the same log, line for line,
        and the same exit code."""
        for label, archive, options, _, _, _ in cases():
            with self.subTest(label):
                path = os.path.join(self.work, label + ".zip")
                with open(path, "wb") as f:
                    f.write(archive)
                runs = []
                for threads in ("1", THREADS):
                    dest = os.path.join(self.work, label + "-" + threads)
                    os.makedirs(dest)
                    code, lines = self.run_engine(path, dest, options + ["-t", threads])
                    runs.append((code, lines, files_below(dest)))
                self.assertEqual(runs[1], runs[0])

    def test_faults(self):
        rng = random.Random(7)
        first, big = rng.randbytes(20000), rng.randbytes(1 << 20)
        archive = build([member("first.txt", first), member("big.bin", big), member("last.txt", GOOD)])

        # A destination on a file system that fills up during big.bin: the
        # partial file goes, the walk ends, what came before stays whole.
        full = os.path.join(self.work, "full")
        os.makedirs(full)
        self.assertEqual(os.geteuid(), 0, "mounting the small file system needs root")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", full], check=True)
        try:
            dest = os.path.join(full, "dest")
            os.makedirs(dest)
            path = os.path.join(self.work, "full.zip")
            with open(path, "wb") as f:
                f.write(archive)
            # With four members at once, last.txt may be written before
            # big.bin fills the disk: it goes again, as on one thread.
            for threads in ("1", THREADS):
                shutil.rmtree(dest)
                os.makedirs(dest)
                code, lines = self.run_engine(path, dest, ["-t", threads])
                self.assertEqual(files_below(dest), {"first.txt": first})
                self.assertIn("E:Write error in the file big.bin. Probably the disk is full", lines)
                self.assertNotIn("I:Extracting last.txt", lines)
                self.assertEqual(code, 5)
        finally:
            subprocess.run(["umount", "-l", full], check=False)

        # A folder where a member's file should go (replacing was chosen
        # beforehand): exit code 9, the rest of the archive is extracted.
        dest = os.path.join(self.work, "taken")
        os.makedirs(os.path.join(dest, "big.bin"))
        code, lines = self.run_engine(path, dest, ["-y"])
        self.assertEqual(files_below(dest), {"first.txt": first, "last.txt": GOOD})
        self.assertIn("E:Cannot create big.bin", lines)
        self.assertEqual(code, 9)

        # The self-extracting file cut in the middle of big.bin: the end
        # records are gone; the run reports the damage and ends.
        with open(MODULE, "rb") as f:
            module = f.read()
        cut = os.path.join(self.work, "cut.exe")
        whole = module + archive
        with open(cut, "wb") as f:
            f.write(whole[:len(module) + archive.index(big) + len(big) // 2])
        dest = os.path.join(self.work, "cut")
        os.makedirs(dest)
        code, lines = self.run_engine(cut, dest, [])
        self.assertEqual(lines[0], "E:The archive is either in unknown format or damaged")
        self.assertEqual(code, 4)
        self.assertEqual(files_below(dest), {})


class HostHostileTest(HostileBase, unittest.TestCase):
    def base_dir(self):
        return None

    def member_name(self, name, options):
        # The POSIX back end writes the name's ANSI bytes as they are.
        return os.fsencode(name).decode("cp%d" % code_page(options)) if code_page(options) else name

    runner = HOST_RUNNER
    env = None  # the test's own

    def run_engine(self, archive_path, dest, options):
        # UTF-8 name text, as engine_runner.exe has it on the NT family. The
        # host simulates no double-byte conversion, so a code-page row runs
        # under the ANSI rules of the 9x family, which write the name's bytes.
        utf8 = [] if code_page(options) else ["-u"]
        proc = subprocess.run([self.runner] + utf8 + options + ["-d", dest, archive_path], capture_output=True,
                              timeout=RUN_LIMIT, env=self.env)
        # A report's first lines say what went wrong.
        self.assertFalse(b"Sanitizer" in proc.stderr, proc.stderr[:3000].decode("latin-1"))
        self.assertIn(b"exit code:", proc.stdout, proc.stderr[-3000:])
        return proc.returncode, proc.stdout.decode("utf-8", "replace").splitlines()


@unittest.skipUnless(os.path.exists(TSAN_RUNNER), "no engine runner under ThreadSanitizer (./run test builds it)")
class TsanThreadsTest(HostHostileTest):
    """The table with several workers under ThreadSanitizer: no data race,
    and the same results as one thread."""

    runner = TSAN_RUNNER
    env = dict(os.environ, TSAN_OPTIONS="halt_on_error=1")

    def test_hostile_archives(self):
        self.skipTest("run by HostHostileTest; here only the runs with several workers")


class WineHostileTest(HostileBase, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = wineenv.shared_env()
        cls.dbcs = None

    @classmethod
    def tearDownClass(cls):
        if cls.dbcs:
            cls.dbcs.close()

    def base_dir(self):
        return self.env.dir

    def member_name(self, name, options):
        return name  # Wine writes names in the locale's UTF-8

    def run_engine(self, archive_path, dest, options):
        env = self.env
        if code_page(options) == 932:
            # Wine takes its ANSI code page from the locale.
            if type(self).dbcs is None:
                type(self).dbcs = wineenv.WineEnv(name="hostile-dbcs", lang="ja_JP.UTF-8")
            env = self.dbcs
        code, out, err = env.run([WINE_RUNNER] + options + ["-d", wineenv.win_path(dest),
                                                            wineenv.win_path(archive_path)],
                                 timeout=RUN_LIMIT)
        self.assertIn("exit code:", out, err[-3000:])
        return code, out.encode("latin-1").decode("utf-8", "replace").splitlines()


class ModuleHostileTest(InstallerCase):
    """The first table row through the real module, silent, as a user who
    downloaded it would run it: the error lines bring up the end notice,
    Close ends the run, and nothing was written outside the destination."""

    def test_zip_slip_through_the_module(self):
        label, archive, _, tree, errors, codes = cases()[0]
        outer = self.folder("l1", "l2")
        dest = self.folder("l1", "l2", "dest")
        r = self.robot()
        r.start(self.sfx(archive=archive), ["-s"], cwd=dest)
        box = r.msgbox()
        self.assertEqual(box["caption"], "Error")
        dlg = box["owner"]
        pane = r.text(dlg, PANE).replace("\r\n", "\n").splitlines()
        for expected in errors:
            self.assertIn(expected, pane)
        r.msgbox("OK")
        r.wait(dlg, INSTALL, "texthas=" + CLOSE, "enabled=1", "visible=1")
        r.click(dlg, INSTALL)
        self.assertIn(r.wait_exit(), codes)
        self.assertEqual(files_below(dest), tree)
        self.assertEqual(os.listdir(outer), ["dest"])
        self.assertEqual(sorted(os.listdir(self.case)), ["l1", "robot-0.log", "setup.exe"])


if __name__ == "__main__":
    unittest.main()
