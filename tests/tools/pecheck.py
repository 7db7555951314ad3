"""A PE file read back by Debian's own readers, for the tests of what
mksfx build writes into its copy of the module: python3-pefile (run by the
system's Python, where Debian installs it) and icoutils' wrestool.

pe_report(path) answers a dict: the sections, whether the checksum and
SizeOfImage are right, the resources by type and id, the manifest's text,
the version resource's strings and fixed versions.
"""
import json
import os
import subprocess
import tempfile

SYSTEM_PYTHON = "/usr/bin/python3"

_REPORT = r"""
import json, sys
import pefile
pe = pefile.PE(sys.argv[1])
opt = pe.OPTIONAL_HEADER
out = {"checksum_ok": pe.verify_checksum(), "size_of_image": opt.SizeOfImage,
       "section_alignment": opt.SectionAlignment, "file_alignment": opt.FileAlignment,
       "size_of_initialized_data": opt.SizeOfInitializedData, "sections": [], "resources": {},
       "warnings": pe.get_warnings()}
for s in pe.sections:
    out["sections"].append({"name": s.Name.rstrip(b"\0").decode(), "rva": s.VirtualAddress,
                            "vsize": s.Misc_VirtualSize, "raw": s.PointerToRawData, "rawsize": s.SizeOfRawData,
                            "code": bool(s.Characteristics & 0x20), "data": bool(s.Characteristics & 0x40)})
rsrc = opt.DATA_DIRECTORY[2]
out["resource_directory"] = [rsrc.VirtualAddress, rsrc.Size]
reloc = opt.DATA_DIRECTORY[5]
out["reloc_directory"] = [reloc.VirtualAddress, reloc.Size]
for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    type_key = str(t.id if t.name is None else str(t.name))
    for n in t.directory.entries:
        name_key = str(n.id if n.name is None else str(n.name))
        for l in n.directory.entries:
            data = pe.get_data(l.data.struct.OffsetToData, l.data.struct.Size)
            out["resources"].setdefault(type_key, {})[name_key] = data.hex()
            if type_key == "24":
                out["manifest"] = data.decode("utf-8")
if hasattr(pe, "FileInfo"):
    strings = {}
    for group in pe.FileInfo:
        for fi in group:
            for table in getattr(fi, "StringTable", []):
                strings.update({k.decode("utf-8"): v.decode("utf-8") for k, v in table.entries.items()})
    out["version_strings"] = strings
if hasattr(pe, "VS_FIXEDFILEINFO"):
    f = pe.VS_FIXEDFILEINFO[0]
    out["fixed"] = [f.Signature, f.FileVersionMS, f.FileVersionLS, f.ProductVersionMS, f.ProductVersionLS]
print(json.dumps(out))
"""


def pe_report(path):
    proc = subprocess.run([SYSTEM_PYTHON, "-c", _REPORT, path], capture_output=True, timeout=120)
    if proc.returncode != 0:
        raise AssertionError("pefile could not read %s: %s" % (path, proc.stderr.decode()[-2000:]))
    return json.loads(proc.stdout)


def icon_images(path):
    """The images of an icon file, or of a program's first group icon
    (extracted by wrestool), as icotool lists and extracts them: a sorted
    list of (listing line, image bytes)."""
    with tempfile.TemporaryDirectory() as work:
        ico = path
        if not path.lower().endswith(".ico"):
            ico = os.path.join(work, "group.ico")
            with open(ico, "wb") as f:
                f.write(subprocess.run(["wrestool", "-x", "-t", "14", path], capture_output=True, check=True,
                                       timeout=60).stdout)
        listing = subprocess.run(["icotool", "-l", ico], capture_output=True, check=True, text=True,
                                 timeout=60).stdout.splitlines()
        images = []
        for line in listing:
            index = [f for f in line.split() if f.startswith("--index=")][0].split("=")[1]
            out = os.path.join(work, "image-%s" % index)
            subprocess.run(["icotool", "-x", "--index=" + index, "-o", out, ico], check=True, capture_output=True,
                           timeout=60)
            with open(out, "rb") as f:
                images.append((line.split(" ", 2)[2], f.read()))
        return sorted(images)
