#!/usr/bin/env python3
"""Checks a backup archive against the store folder it was made from.

usage: check_zip.py ARCHIVE STORE

Reads the archive twice: with Python's zipfile (names, CRC-32s, sizes), and
field by field as raw bytes, so every header value is checked, not only the
ones zipfile cares about. Prints "ok" or the first problem, exit status 0 or 1.
"""
import os
import struct
import sys
import zipfile
import zlib


def store_files(store):
    found = {}
    for folder, dirs, files in os.walk(store):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in files:
            if name.startswith("."):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, store).replace(os.sep, "/")
            with open(path, "rb") as f:
                found[os.fsencode(rel)] = f.read()
    return dict(sorted(found.items()))


def fail(message):
    print(message)
    sys.exit(1)


def main():
    archive, store = sys.argv[1], sys.argv[2]
    expected = store_files(store)

    with zipfile.ZipFile(archive) as z:
        if z.testzip() is not None:
            fail("zipfile: bad CRC in " + z.testzip())
        names = [info.filename.encode("utf-8") for info in z.infolist()]
        if names != list(expected):
            fail("names differ: %r != %r" % (names, list(expected)))
        for info in z.infolist():
            data = expected[info.filename.encode("utf-8")]
            if info.CRC != zlib.crc32(data) or info.file_size != len(data) or info.compress_size != len(data):
                fail("CRC or size differs for " + info.filename)
            if info.compress_type != zipfile.ZIP_STORED or info.date_time != (1980, 1, 1, 0, 0, 0):
                fail("method or date differs for " + info.filename)
            if z.read(info) != data:
                fail("content differs for " + info.filename)

    raw = open(archive, "rb").read()
    at = 0
    central = []
    for name, data in expected.items():
        fields = struct.unpack_from("<IHHHHHIIIHH", raw, at)
        want = (0x04034B50, 20, 0x0800, 0, 0, 0x0021, zlib.crc32(data), len(data), len(data), len(name), 0)
        if fields != want:
            fail("local header of %r: %r != %r" % (name, fields, want))
        if raw[at + 30 : at + 30 + len(name)] != name:
            fail("local name of %r" % name)
        central.append((name, data, at))
        at += 30 + len(name) + len(data)
    directory_start = at
    for name, data, offset in central:
        fields = struct.unpack_from("<IHHHHHHIIIHHHHHII", raw, at)
        want = (0x02014B50, 20, 20, 0x0800, 0, 0, 0x0021, zlib.crc32(data), len(data), len(data), len(name),
                0, 0, 0, 0, 0, offset)
        if fields != want:
            fail("central record of %r: %r != %r" % (name, fields, want))
        if raw[at + 46 : at + 46 + len(name)] != name:
            fail("central name of %r" % name)
        at += 46 + len(name)
    end = struct.unpack_from("<IHHHHIIH", raw, at)
    want = (0x06054B50, 0, 0, len(expected), len(expected), at - directory_start, directory_start, 0)
    if end != want:
        fail("end record: %r != %r" % (end, want))
    if at + 22 != len(raw):
        fail("%d bytes after the end record" % (len(raw) - at - 22))
    print("ok")


main()
