#!/usr/bin/python3
"""Checks the version resource of Windows binaries.

    check_version.py VERSION FILE...

Each FILE must carry a fixed file version equal to VERSION (major.minor.patch,
build 0), ProductName "Xfer", a non-empty FileDescription and a FileVersion
text equal to VERSION. Prints one line per file; exits 1 on the first mismatch.
"""

import struct
import sys

FIXED_SIGNATURE = struct.pack("<I", 0xFEEF04BD)


def string_value(data, key):
    """The text stored under KEY in the StringFileInfo block, or None."""
    needle = (key + "\0").encode("utf-16-le")
    at = data.find(needle)
    if at < 0:
        return None
    at += len(needle)
    while data[at:at + 2] == b"\0\0":  # padding to the next 32-bit boundary
        at += 2
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


def check(path, version):
    data = open(path, "rb").read()
    at = data.find(FIXED_SIGNATURE)
    if at < 0:
        return "no version resource"
    ms, ls = struct.unpack_from("<II", data, at + 8)
    fixed = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    if fixed != version + ".0":
        return "file version %s, expected %s.0" % (fixed, version)
    for key, want in (("ProductName", "Xfer"), ("FileVersion", version)):
        got = string_value(data, key)
        if got != want:
            return "%s %r, expected %r" % (key, got, want)
    description = string_value(data, "FileDescription")
    if not description:
        return "no FileDescription"
    print("%s: Xfer %s, %s" % (path, fixed, description))
    return None


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    version = sys.argv[1]
    for path in sys.argv[2:]:
        problem = check(path, version)
        if problem:
            print("%s: %s" % (path, problem))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
