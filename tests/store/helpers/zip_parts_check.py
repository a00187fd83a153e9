#!/usr/bin/env python3
"""Checks a split ZIP archive without the program's own reader.

Usage: zip_parts_check.py ARCHIVE [SPAN]

Joins the parts (<stem>.z01 ... and ARCHIVE last), then checks the spanning
marker, that every local header and central record lies whole in one part,
that the end record lies in the last part, that no part exceeds SPAN, and
the size and CRC-32 of every stored item. Prints the item names in order;
exits 1 with the reason on the first fault."""
import os
import struct
import sys
import zlib


def fail(why):
    print("FAULT: " + why)
    sys.exit(1)


def main():
    archive = sys.argv[1]
    span = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    last = open(archive, "rb").read()
    at = last.rfind(b"PK\x05\x06")
    if at < 0 or at + 22 > len(last):
        fail("no end record in the last part")
    (_, disk, cd_disk, on_disk, total, cd_size, cd_off, clen) = struct.unpack("<IHHHHIIH", last[at:at + 22])
    if at + 22 + clen != len(last):
        fail("end record not at the end")
    stem = os.path.splitext(archive)[0]
    parts = [open("%s.z%02d" % (stem, i + 1), "rb").read() for i in range(disk)] + [last]
    starts = [0]
    for p in parts:
        starts.append(starts[-1] + len(p))
    whole = b"".join(parts)
    marker = parts[0][:4]
    if len(parts) > 1 and marker != b"PK\x07\x08":
        fail("first part lacks the spanning signature")
    if len(parts) == 1 and marker not in (b"PK\x07\x08", b"PK00"):
        fail("one-part archive lacks its marker")
    if span:
        for i, p in enumerate(parts):
            if len(p) > span:
                fail("part %d is %d bytes, more than the span" % (i + 1, len(p)))
    pos = starts[cd_disk] + cd_off
    if pos + cd_size != starts[disk] + at:
        fail("central directory does not end at the end record")
    names = []
    for n in range(total):
        if whole[pos:pos + 4] != b"PK\x01\x02":
            fail("central record %d" % n)
        f = struct.unpack("<IHHHHHHIIIHHHHHII", whole[pos:pos + 46])
        method, crc, csize, usize = f[4], f[7], f[8], f[9]
        nlen, elen, clen2, dstart, loff = f[10], f[11], f[12], f[13], f[16]
        part_of_record = max(i for i in range(len(parts)) if starts[i] <= pos)
        if pos + 46 + nlen > starts[part_of_record + 1]:
            fail("central record %d crosses a part" % n)
        name = whole[pos + 46:pos + 46 + nlen].decode("utf-8")
        pos += 46 + nlen + elen + clen2
        if dstart >= len(parts) or loff + 30 + nlen > len(parts[dstart]):
            fail("local header of %s crosses its part" % name)
        g = starts[dstart] + loff
        if whole[g:g + 4] != b"PK\x03\x04":
            fail("no local header for %s" % name)
        lf = struct.unpack("<IHHHHHIIIHH", whole[g:g + 30])
        if lf[6] != crc or lf[7] != csize or lf[8] != usize:
            fail("local header of %s differs from its central record" % name)
        if whole[g + 30:g + 30 + lf[9]].decode("utf-8") != name:
            fail("local name of %s" % name)
        data = whole[g + 30 + lf[9] + lf[10]:g + 30 + lf[9] + lf[10] + csize]
        if method != 0 or len(data) != usize or zlib.crc32(data) & 0xFFFFFFFF != crc:
            fail("data of %s" % name)
        names.append(name)
    print("\n".join(names))


main()
