"""Static checks of the built modules.

- The import table names only libraries that Windows always loads from its
  own folder; everything else (common controls, rich edit, shell helpers)
  is loaded at run time from the system folder.
- The 32-bit module declares subsystem version 4.0, so that old loaders
  accept it.
- The image holds no complete ZIP signature, no copy of the own-format
  signature and no message block marker: the archive and message block
  searches must never find the module's own bytes.
- No object file of the module carries static constructors, and the linker
  map names none that reached the module (the i686 objects are link-time
  optimised: their code exists only at link time, so the map tells).
"""
import glob
import os
import re
import struct
import subprocess
import sys

# Every one of these is a known DLL of Windows (HKLM\System\CurrentControlSet
# \Control\Session Manager\KnownDLLs): the loader maps it from the system
# folder whatever lies beside the program or in the current folder, before
# the program's first instruction. Any other import would be searched for
# in the program's folder first.
ALLOWED_IMPORTS = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "ADVAPI32.DLL", "SHELL32.DLL", "OLE32.DLL",
                   "OLEAUT32.DLL"}
FORBIDDEN_BYTES = {
    "local header signature": b"PK\x03\x04",
    "central record signature": b"PK\x01\x02",
    "end record signature": b"PK\x05\x06",
    "own-format signature": b"Kiv!\x1a\x07",
    # The message block search would take it for the start of a block.
    "message block marker": b"**" + b"*messages**",
}


class Pe:
    def __init__(self, data):
        self.data = data
        (lfanew,) = struct.unpack_from("<I", data, 0x3C)
        if data[lfanew:lfanew + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        coff = lfanew + 4
        self.machine, nsections, _, _, _, opt_size, _ = struct.unpack_from("<HHIIIHH", data, coff)
        opt = coff + 20
        (magic,) = struct.unpack_from("<H", data, opt)
        self.pe32plus = magic == 0x20B
        # Versions follow the same layout in PE32 and PE32+ up to SizeOfImage.
        (self.os_major, self.os_minor, _, _, self.subsys_major, self.subsys_minor) = struct.unpack_from(
            "<HHHHHH", data, opt + 40)
        (self.subsystem,) = struct.unpack_from("<H", data, opt + 68)
        dirs = opt + (112 if self.pe32plus else 96)
        self.import_rva, self.import_size = struct.unpack_from("<II", data, dirs + 8)
        self.delay_rva, _ = struct.unpack_from("<II", data, dirs + 13 * 8)
        self.sections = []
        sec = opt + opt_size
        for i in range(nsections):
            name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", data, sec + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), va, max(vsize, rawsize), rawptr))

    def offset(self, rva):
        for _, va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("RVA %#x outside every section" % rva)

    def cstring(self, rva):
        off = self.offset(rva)
        return self.data[off:self.data.index(b"\0", off)].decode("ascii")

    def imports(self):
        names = []
        off = self.offset(self.import_rva)
        while True:
            fields = struct.unpack_from("<IIIII", self.data, off)
            if not any(fields):
                break
            names.append(self.cstring(fields[3]))
            off += 20
        return names


def check(path, failures):
    data = open(path, "rb").read()
    pe = Pe(data)
    imports = pe.imports()
    print("%s: %d bytes, imports %s" % (path, len(data), ", ".join(imports)))
    for name in imports:
        if name.upper() not in ALLOWED_IMPORTS:
            failures.append("%s imports %s, which is not a system library it may import" % (path, name))
    if pe.delay_rva:
        failures.append("%s has a delay-load import table" % path)
    if pe.subsystem != 2:
        failures.append("%s is not a GUI program (subsystem %d)" % (path, pe.subsystem))
    if not pe.pe32plus:
        print("  subsystem version %d.%d" % (pe.subsys_major, pe.subsys_minor))
        if (pe.subsys_major, pe.subsys_minor) != (4, 0):
            failures.append("%s declares subsystem version %d.%d, not 4.0" %
                            (path, pe.subsys_major, pe.subsys_minor))
    for what, sig in FORBIDDEN_BYTES.items():
        at = data.find(sig)
        if at >= 0:
            failures.append("%s holds a %s at offset %d" % (path, what, at))


def check_objects(build_dir, objdump, failures):
    objects = glob.glob(build_dir + "/CMakeFiles/sfxcore.dir/**/*.obj", recursive=True)
    objects += glob.glob(build_dir + "/CMakeFiles/zipsfx*.dir/**/*.obj", recursive=True)
    if not objects:
        failures.append("no object files found in %s" % build_dir)
        return
    out = subprocess.run([objdump, "-h"] + objects, capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if ".ctors" in line or ".init_array" in line:
            failures.append("static constructor section in %s: %s" % (build_dir, line.strip()))


def check_map(path, failures):
    """Input sections of static constructors that the linker placed."""
    if not os.path.exists(path):
        failures.append("no linker map %s" % path)
        return
    for line in open(path, encoding="utf-8", errors="replace"):
        found = re.match(r"^ (\.ctors|\.init_array)(\.\S*)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+)", line)
        if found and int(found.group(3), 16):
            failures.append("static constructor in %s: %s" % (path, line.strip()))


def main(paths):
    failures = []
    for path in paths:
        check(path, failures)
    check_objects("build/win32", "i686-w64-mingw32-objdump", failures)
    check_objects("build/win64", "x86_64-w64-mingw32-objdump", failures)
    check_map("build/win32/zipsfx32.map", failures)
    check_map("build/win64/zipsfx64.map", failures)
    for f in failures:
        print("FAIL: " + f)
    if failures:
        return 1
    print("module checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
