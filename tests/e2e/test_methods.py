"""Deflate64, LZMA and WinZip AES members, from archives 7-Zip makes,
through the real module.

Each archive is appended to the module in both layouts (offsets from the
archive's start, and adjusted to count from the file's start) and installed
with /quiet; AES passwords come from PELLIX_SFX_PASSWORD. The payload has
what each method's long reach needs: Deflate64's distances beyond 32 KiB and
lengths beyond 258, LZMA's dictionary over a larger file. A wrong password
installs nothing (code 6); a changed byte of AES data fails its
authentication code and leaves no file (code 4).

Run from the repository's root after ./run build:
python3 -m unittest tests.e2e.test_methods
"""
import os
import random
import subprocess
import zipfile

from tests.e2e import test_unattended
from tests.e2e.installercase import InstallerCase, files_below


def payload():
    rng = random.Random(31)
    block = bytes(rng.getrandbits(8) for _ in range(40000))
    words = " ".join(rng.choice(("setup", "member", "window", "distance", "literal", "archive", "folder"))
                     for _ in range(60000)).encode()
    return {
        # A 40,000-byte block, again 40,000 bytes later: Deflate64 reaches it
        # (one match of distance 40,000; lengths over 258), deflate cannot.
        "far.bin": block + block + bytes(70000),
        "words.txt": words,
        "empty.dat": b"",
        "sub/small.txt": b"small\r\n",
    }


class MethodsTest(InstallerCase):
    quiet = test_unattended.UnattendedTest.quiet

    def seven_zip(self, label, files, args):
        src = self.folder("src-" + label)
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        path = os.path.join(self.case, label + ".zip")
        subprocess.run(["7zz", "a", "-tzip"] + args + [path] + sorted(files), cwd=src, check=True,
                       stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            return f.read()

    def test_archives_of_7zip_install_in_both_layouts(self):
        files = payload()
        password = {"PELLIX_SFX_PASSWORD": "Secret"}
        for label, args, method in (("deflate64", ["-mm=Deflate64"], 9), ("lzma", ["-mm=LZMA"], 14),
                                    ("lzma-eos", ["-mm=LZMA:eos"], 14),
                                    ("aes128-deflate", ["-mm=Deflate", "-mem=AES128", "-pSecret"], 99),
                                    ("aes256-store", ["-mm=Copy", "-mem=AES256", "-pSecret"], 99),
                                    ("aes256-lzma", ["-mm=LZMA", "-mem=AES256", "-pSecret"], 99)):
            archive = self.seven_zip(label, files, args)
            for from_file_start in (False, True):
                with self.subTest(label, from_file_start=from_file_start):
                    exe = self.sfx(archive=archive, from_file_start=from_file_start,
                                   name="%s-%d.exe" % (label, from_file_start))
                    with zipfile.ZipFile(exe) as z:
                        self.assertIn(method, {i.compress_type for i in z.infolist() if i.file_size > 100})
                        if label == "lzma-eos":
                            self.assertTrue(all(i.flag_bits & 2 for i in z.infolist() if i.compress_type == 14))
                    dest = self.folder("dest-%s-%d" % (label, from_file_start))
                    code, lines = self.quiet(exe, cwd=dest, env=password if method == 99 else None)
                    self.assertEqual(code, 0, lines)
                    self.assertEqual(files_below(dest), files)

    def test_aes_wrong_password_and_changed_data(self):
        files = {"a.txt": b"first\r\n" * 500, "b.txt": b"second\r\n" * 500}
        archive = self.seven_zip("aes", files, ["-mm=Deflate", "-mem=AES256", "-pSecret"])
        exe = self.sfx(archive=archive, name="aes.exe")
        dest = self.folder("wrong")
        code, lines = self.quiet(exe, cwd=dest, env={"PELLIX_SFX_PASSWORD": "secret"})
        self.assertEqual((code, files_below(dest)), (6, {}))
        self.assertIn("error: Wrong password for a.txt", lines)
        # A byte in the middle of b.txt's encrypted data: its code fails, it
        # goes; a.txt stays.
        with zipfile.ZipFile(exe) as z:
            info = z.getinfo("b.txt")
        data = bytearray(archive)
        at = info.header_offset - len(self.module)
        name_length, extra_length = int.from_bytes(data[at + 26:at + 28], "little"), \
            int.from_bytes(data[at + 28:at + 30], "little")
        data[at + 30 + name_length + extra_length + 18 + info.compress_size // 3] ^= 0x10
        exe = self.sfx(archive=bytes(data), name="changed.exe")
        dest = self.folder("changed")
        code, lines = self.quiet(exe, cwd=dest, env={"PELLIX_SFX_PASSWORD": "Secret"})
        self.assertEqual(code, 4, lines)
        self.assertEqual(files_below(dest), {"a.txt": files["a.txt"]}, lines)
