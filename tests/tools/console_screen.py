#!/usr/bin/python3
"""Runs a program on a pseudo-terminal of a given width and prints what its
screen then shows, one row a line, trailing blanks dropped.

    console_screen.py COLUMNS COMMAND...

Wine draws a console program's output on the terminal with escape sequences
of its own (a blank as "erase, move right", its own line break where a line
fills the width); this replays the few it uses onto a grid, so that a test
sees the rows a user would see. The output is UTF-8, and a character takes
the cells a terminal gives it: two for East Asian Wide and Fullwidth ones,
none for a combining mark (it joins the character before). Exits with the
program's status.
"""

import fcntl
import os
import pty
import re
import struct
import sys
import termios
import unicodedata

SEQUENCE = re.compile(rb"\x1b\[([0-9;?]*)([A-Za-z])")
# One UTF-8 character of two to four bytes.
MULTIBYTE = re.compile(rb"[\xc2-\xdf][\x80-\xbf]|[\xe0-\xef][\x80-\xbf]{2}|[\xf0-\xf4][\x80-\xbf]{3}")


def put(line, col, char, width):
    """char into the cells from col on; a wide character cut in half by it
    leaves a blank in its other half, as on a terminal."""
    while len(line) < col + width:
        line.append(" ")
    if line[col] == "" and col > 0:
        line[col - 1] = " "
    end = col + width
    if end < len(line) and line[end] == "":
        line[end] = " "
    # The second cell of a wide character holds nothing of its own.
    line[col:end] = [char] + [""] * (width - 1)


def cells(char):
    if unicodedata.combining(char) or unicodedata.category(char) in ("Mn", "Me", "Cf"):
        return 0
    return 2 if unicodedata.east_asian_width(char) in ("W", "F") else 1


def render(data, columns):
    rows = [[]]
    row = col = 0
    i = 0
    while i < len(data):
        match = SEQUENCE.match(data, i)
        if match:
            i = match.end()
            number = int(match.group(1) or b"1") if match.group(1).isdigit() else 1
            final = match.group(2)
            if final == b"C":
                col = min(col + number, columns - 1)
            elif final == b"D":
                col = max(col - number, 0)
            elif final == b"K":
                del rows[row][col:]
            elif final == b"H":
                # Row and column, 1-based; the rows are those drawn so far.
                parts = [int(p or 1) for p in match.group(1).split(b";")] if match.group(1) else [1, 1]
                row = parts[0] - 1
                col = (parts[1] if len(parts) > 1 else 1) - 1
                while len(rows) <= row:
                    rows.append([])
            continue
        byte = data[i]
        wide = MULTIBYTE.match(data, i) if byte >= 0x80 else None
        if wide:
            i = wide.end()
            char = wide.group().decode("utf-8")
            width = cells(char)
            line = rows[row]
            if width == 0:
                # On the cell before: the character it belongs to.
                if col > 0 and col - 1 < len(line):
                    line[col - 1] += char
                continue
            put(line, col, char, width)
            col += width
            continue
        i += 1
        if byte == 0x0D:
            col = 0
        elif byte == 0x0A:
            row += 1
            while len(rows) <= row:
                rows.append([])
        elif byte >= 0x20:
            put(rows[row], col, chr(byte), 1)
            col += 1
    text = ["".join(line).rstrip() for line in rows]
    while text and not text[-1]:
        text.pop()
    return text


def main():
    columns = int(sys.argv[1])
    command = sys.argv[2:]
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    output = bytearray()
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        output += data
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    for line in render(bytes(output), columns):
        print(line)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
