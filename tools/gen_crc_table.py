#!/usr/bin/env python3
"""Prints the 256-entry CRC-32 table of the ZIP format (APPNOTE 4.4.7: the
reflected polynomial 0xEDB88320) as the C++ initializer used by
src/zip/crc32.cpp. Run once; the output is committed there, and a
static_assert in that file checks every entry against the polynomial."""

POLY = 0xEDB88320


def entry(n):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ POLY if c & 1 else c >> 1
    return c


def main():
    values = ["0x%08Xu" % entry(n) for n in range(256)]
    for i in range(0, 256, 6):
        print("    " + ", ".join(values[i:i + 6]) + ",")


if __name__ == "__main__":
    main()
