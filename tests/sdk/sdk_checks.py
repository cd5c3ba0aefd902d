#!/usr/bin/python3
"""Checks of the SDK test that are easier in Python than in the shell.

    sdk_checks.py reg-defaults README REGFILE
        REGFILE sets each connection option of README's registry table to its
        "missing means" value: a number as that dword, "none" as an empty
        string (or left out); an option whose default depends on something
        else (HttpTls), or that a .reg file cannot hold, is left out. REGFILE
        sets nothing the table does not list.
    sdk_checks.py debuglink OBJDUMP BINARY DEBUGFILE
        BINARY's .gnu_debuglink names DEBUGFILE and carries its CRC-32.
Prints what is wrong, one line each; exits 1 when anything is.
"""

import os
import re
import subprocess
import sys
import zlib


def table_defaults(readme):
    """{value name: (type, default text)} from the registry table."""
    rows = {}
    for line in open(readme, encoding="utf-8"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 4 or not cells[1].startswith("REG_"):
            continue
        for name in re.findall(r"`(\w+)`", cells[0]):
            rows[name] = (cells[1], cells[3])
    return rows


def reg_values(path):
    """{value name: text after '='} of the values REGFILE sets."""
    data = open(path, "rb").read()
    text = data.decode("utf-16") if data[:2] in (b"\xff\xfe", b"\xfe\xff") else data.decode("utf-8")
    values = {}
    for line in text.splitlines():
        match = re.match(r'^"(\w+)"=(.*)$', line.strip())
        if match:
            values[match.group(1)] = match.group(2)
    return values


def reg_defaults(readme, regfile):
    problems = []
    table = table_defaults(readme)
    if len(table) < 10:
        return ["%s: the registry table was not found (%d rows)" % (readme, len(table))]
    values = reg_values(regfile)
    for name in sorted(set(values) - set(table)):
        problems.append("%s sets %s, which the table does not list" % (regfile, name))
    for name, (kind, default) in sorted(table.items()):
        number = re.match(r"^(\d+)( \([^)]*\))?$", default)
        got = values.get(name)
        if kind == "REG_DWORD" and number:
            want = "dword:%08x" % int(number.group(1))
            if got is None:
                problems.append("%s does not set %s (default %s)" % (regfile, name, default))
            elif got.lower() != want:
                problems.append("%s sets %s=%s; the default is %s (%s)" % (regfile, name, got, default, want))
        elif kind == "REG_SZ" and default == "none":
            if got not in (None, '""'):
                problems.append("%s sets %s=%s; the default is none" % (regfile, name, got))
        elif got is not None:
            # A default that no fixed value states (on for port 443, ...),
            # or a value a .reg file cannot write: setting it changes it.
            problems.append("%s sets %s=%s; its default is '%s', which only its absence gives"
                            % (regfile, name, got, default))
    return problems


def debuglink(objdump, binary, debugfile):
    dump = subprocess.run([objdump, "-s", "-j", ".gnu_debuglink", binary], capture_output=True, text=True)
    if dump.returncode != 0:
        return ["%s has no .gnu_debuglink: %s" % (binary, dump.stderr.strip())]
    data = b""
    for line in dump.stdout.splitlines()[1:]:
        match = re.match(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ){1,4})", line + " ")
        if match:
            data += bytes.fromhex("".join(match.group(1).split()))
    name, _, rest = data.partition(b"\0")
    crc_at = (len(name) + 1 + 3) & ~3  # the CRC is aligned to 4 bytes
    if len(data) < crc_at + 4:
        return ["%s: a short debug link (%r)" % (binary, data)]
    crc = int.from_bytes(data[crc_at:crc_at + 4], "little")
    problems = []
    if name.decode() != os.path.basename(debugfile):
        problems.append("%s links %s, not %s" % (binary, name.decode(), os.path.basename(debugfile)))
    actual = zlib.crc32(open(debugfile, "rb").read())
    if crc != actual:
        problems.append("%s: the link's CRC %08x is not %s's (%08x)" % (binary, crc, debugfile, actual))
    return problems


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "reg-defaults":
        problems = reg_defaults(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "debuglink":
        problems = debuglink(*sys.argv[2:])
    else:
        sys.exit(__doc__)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
