"""Whether this machine runs 32-bit x86 code, found by running it: each
probe is a tiny static Linux program written here byte by byte, which exits
with 42 when the 32-bit code ran.

  python3 tools/wine32_probe.py i386     an i386 program (exit(42) by int
                                          0x80): the kernel runs 32-bit Linux
                                          programs, as wine32:i386 needs
  python3 tools/wine32_probe.py compat   an x86-64 program that far-jumps to
                                          the 32-bit user code segment and
                                          back: 32-bit code inside a 64-bit
                                          process, as Wine's WoW64 mode needs
  python3 tools/wine32_probe.py control  the same far jump to the 64-bit
                                          segment: shows that the probe itself
                                          works where compat fails

Exit code 0 when the probe ran, 1 when it did not. Used by tools/wine32.sh;
a kernel that has IA-32 emulation configured can still have it switched off
(ia32_emulation=off, or by the hypervisor), which disables both.
"""
import os
import struct
import subprocess
import sys
import tempfile

USER32_CS, USER64_CS = 0x23, 0x33  # Linux's user code segment selectors
EXIT_42 = b"\xB8\x3C\x00\x00\x00\xBF\x2A\x00\x00\x00\x0F\x05"  # mov eax,60; mov edi,42; syscall


def elf32(code):
    base, ehsize, phsize = 0x08048000, 52, 32
    size = ehsize + phsize + len(code)
    header = b"\x7fELF\x01\x01\x01" + bytes(9) + struct.pack(
        "<HHIIIIIHHHHHH", 2, 3, 1, base + ehsize + phsize, ehsize, 0, 0, ehsize, phsize, 1, 0, 0, 0)
    return header + struct.pack("<8I", 1, 0, base, base, size, size, 5, 0x1000) + code  # PT_LOAD, R+X


def elf64(build):
    """build(address of the code) -> code; loaded below 4 GB with a page of
    stack after it, so that 32-bit code can use the stack too."""
    base, ehsize, phsize = 0x400000, 64, 56
    at = base + ehsize + phsize
    code = build(at, base + 0x2000)
    size = ehsize + phsize + len(code)
    header = b"\x7fELF\x02\x01\x01" + bytes(9) + struct.pack(
        "<HHIQQQIHHHHHH", 2, 0x3E, 1, at, ehsize, 0, 0, ehsize, phsize, 1, 0, 0, 0)
    return header + struct.pack("<IIQQQQQQ", 1, 7, 0, base, base, size, 0x2000, 0x1000) + code  # PT_LOAD, RWX


def far_jump(selector):
    """mov esp, STACK; push the way back; jmp far [TARGET]; there a far
    return (of the segment's width) comes back to exit(42)."""
    def build(at, stack):
        wide = selector == USER64_CS
        retf = b"\x48\xCB" if wide else b"\xCB"
        push_len = 13 if wide else 11
        there = at + 5 + push_len + 6
        back = there + len(retf)
        target = back + len(EXIT_42)
        if wide:  # retf pops RIP, then CS, 8 bytes each
            push = b"\x6A\x33" + b"\x48\xB8" + struct.pack("<Q", back) + b"\x50"
        else:  # pops EIP, then CS, 4 bytes each: one 8-byte push holds both
            push = b"\x48\xB8" + struct.pack("<Q", (USER64_CS << 32) | back) + b"\x50"
        jump = b"\xFF\x2D" + struct.pack("<i", target - there)  # jmp far m16:32 [rip+disp]
        return (b"\xBC" + struct.pack("<I", stack) + push + jump + retf + EXIT_42 +
                struct.pack("<IH", there, selector))
    return elf64(build)


PROBES = {
    "i386": lambda: elf32(b"\xB8\x01\x00\x00\x00\xBB\x2A\x00\x00\x00\xCD\x80"),  # mov eax,1; mov ebx,42; int 0x80
    "compat": lambda: far_jump(USER32_CS),
    "control": lambda: far_jump(USER64_CS),
}


def runs(name):
    fd, path = tempfile.mkstemp(prefix="pellix-probe-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(PROBES[name]())
        os.chmod(path, 0o755)
        try:
            return subprocess.run([path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=30).returncode == 42
        except OSError:  # Exec format error
            return False
    finally:
        os.unlink(path)


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in PROBES:
        sys.exit(__doc__)
    sys.exit(0 if runs(sys.argv[1]) else 1)
