#!/usr/bin/env python3
"""What the module's bytes are spent on, so that the next change can be judged.

    python3 -m tools.modulesize MODULE.exe MODULE.map

Prints the sections (their size in the file, rounded up to the file
alignment, and their own size), then the ten largest contributors: each
function and each data item that the linker map names (with link-time
optimisation the map knows functions, not source files), each resource type
(the data with its share of the resource directory), the import tables and
the relocations.
"""

import collections
import re
import struct
import sys

RESOURCE_TYPES = {1: "cursor", 2: "bitmap", 3: "icon", 4: "menu", 5: "dialog", 6: "string table", 9: "accelerators",
                  12: "cursor group", 14: "icon group", 16: "version", 24: "manifest"}


class Image:
    def __init__(self, data):
        self.data = data
        (lfanew,) = struct.unpack_from("<I", data, 0x3C)
        coff = lfanew + 4
        _, nsections, _, _, _, opt_size, _ = struct.unpack_from("<HHIIIHH", data, coff)
        opt = coff + 20
        (magic,) = struct.unpack_from("<H", data, opt)
        (self.file_alignment,) = struct.unpack_from("<I", data, opt + 36)
        (self.headers,) = struct.unpack_from("<I", data, opt + 60)
        dirs = opt + (112 if magic == 0x20B else 96)
        self.resource_rva, _ = struct.unpack_from("<II", data, dirs + 2 * 8)
        self.sections = []
        for i in range(nsections):
            name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", data, opt + opt_size + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), vsize, va, rawsize, rawptr))

    def offset(self, rva):
        for _, vsize, va, rawsize, raw in self.sections:
            if va <= rva < va + max(vsize, rawsize):
                return raw + rva - va
        raise ValueError("RVA %#x outside every section" % rva)

    def resources_by_type(self):
        """Bytes of data per resource type; the directory tables and entries
        are shared out by the number of leaves each type has."""
        if not self.resource_rva:
            return {}
        base = self.offset(self.resource_rva)
        data_bytes = collections.Counter()
        leaves = collections.Counter()

        def walk(table, level, kind):
            _, _, _, _, named, ids = struct.unpack_from("<IIHHHH", self.data, base + table)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + table + 16 + 8 * i)
                if level == 0:
                    kind = RESOURCE_TYPES.get(name, "type %d" % name) if not name & 0x80000000 else "named type"
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, level + 1, kind)
                else:
                    _, size = struct.unpack_from("<II", self.data, base + target)
                    data_bytes[kind] += size
                    leaves[kind] += 1

        walk(0, 0, None)
        section_size = next(vsize for name, vsize, _, _, _ in self.sections if name == ".rsrc")
        overhead = section_size - sum(data_bytes.values())
        total_leaves = sum(leaves.values())
        return {kind: size + overhead * leaves[kind] // total_leaves for kind, size in data_bytes.items()}


def map_items(path):
    """(output section, name, bytes) for each input section of the code and
    data that the linker map lists, named by its symbol where it has one."""
    items = []
    section = None
    pending = None
    for line in open(path, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        top = re.match(r"^(\.\w+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+", line)
        if top:
            section = top.group(1)
            pending = None
            continue
        if section not in (".text", ".rdata", ".data"):
            continue
        whole = re.match(r"^ (\S+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        alone = re.match(r"^ (\S+)$", line)
        rest = re.match(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if whole:
            name, size, source = whole.group(1), int(whole.group(2), 16), whole.group(3)
        elif alone:
            pending = alone.group(1)
            continue
        elif rest and pending:
            name, size, source = pending, int(rest.group(1), 16), rest.group(2)
        else:
            pending = None
            continue
        pending = None
        if not size:
            continue
        # .text$_Z7InflateP8Inflater... names the function; a plain .text or
        # .rdata names its object file.
        if "$" in name:
            name = name.split("$", 1)[1]
        else:
            name = re.sub(r".*\((.*)\)$", r"\1", source).rsplit("/", 1)[-1]
        items.append((section, name, size))
    return items


def demangle(names):
    try:
        import subprocess
        out = subprocess.run(["c++filt", "-_"] if any(n.startswith("__Z") for n in names) else ["c++filt"],
                             input="\n".join(names), capture_output=True, text=True, check=True).stdout
        return out.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return names


def main(module, map_path):
    data = open(module, "rb").read()
    image = Image(data)
    print("%s: %d bytes (headers %d)" % (module, len(data), image.headers))
    for name, vsize, _, rawsize, _ in image.sections:
        if rawsize:
            print("  %-8s %6d bytes in the file, %6d used" % (name, rawsize, vsize))
        else:
            print("  %-8s %6d bytes in memory only" % (name, vsize))

    contributors = []
    items = map_items(map_path)
    names = demangle([n for _, n, _ in items])
    for (section, _, size), name in zip(items, names):
        contributors.append((size, "%s %s" % (section, name)))
    for kind, size in image.resources_by_type().items():
        contributors.append((size, ".rsrc %s" % kind))
    for name, vsize, _, _, _ in image.sections:
        if name in (".idata", ".reloc"):
            contributors.append((vsize, "%s %s" % (name, "import tables" if name == ".idata" else "relocations")))
    contributors.sort(key=lambda c: -c[0])
    print("  the ten largest contributors:")
    for size, what in contributors[:10]:
        print("  %6d  %s" % (size, what[:100]))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
