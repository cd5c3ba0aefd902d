#!/usr/bin/python3
"""A server that misbehaves on purpose, on a free port of 127.0.0.1.

    misbehave.py FAULT --dir STATE --root DIR [--lifetime S] [--cut-after N]

FTP faults (user "tester", password "secret", DIR served, passive mode;
every command is logged as "< COMMAND", and DELE really deletes):
    none            behaves
    cut             closes the data connection halfway through a file (or
                    after N bytes), then answers 426
    cut-451         the same, answering 451
    reset           resets the data connection halfway (or after N bytes),
                    then answers 426
    stall-data      sends half of a file, then sends nothing more
    trickle         sends a file one byte every 0.3 s, then answers 226
    stall-login     sends its greeting, then never answers the login
    refuse-open     lists the file, then answers 550 to its RETR
    short           sends fewer bytes than the listing said, and 226
    refuse-second   answers 550 to the RETR of the second file asked for
    refuse-first    answers 550 to the first RETR, serves every later one
    no-size         knows no SIZE command (502), as some servers do
    no-rest         gives the file's time (MDTM) but takes no restart: REST
                    gets 502 and every RETR sends the whole file
    rest-ignored    gives the file's time and answers 350 to REST, then
                    sends the whole file anyway
    rest-ignored-cut  the same, but every transfer is cut as "cut" does
HTTP faults (any path):
    http-500        500 Internal Server Error
    http-404        404 Not Found
    proxy-407       407 Proxy Authentication Required, every time

Like tests/fixtures/serve.py it talks through files in STATE, since a Windows
test program cannot wait for a Unix process: "pid" first, "port" once
listening, "stop" (made by the test) ends it, "exited" is written last. It
also ends after LIFETIME seconds. Standard library only.
"""

import argparse
import os
import socket
import struct
import sys
import threading
import time

# Run with -I (no script folder on the path): the shared module by its place,
# and no bytecode left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from server_state import write_atomically  # noqa: E402

STALL_SECONDS = 120
TRICKLE_PAUSE = 0.3


class Server:
    def __init__(self, args):
        self.args = args
        self.fault = args.fault
        self.root = args.root
        self.stopping = threading.Event()
        self.retr_count = 0
        self.lock = threading.Lock()

    def path(self, name):
        return os.path.join(self.args.dir, name)

    def log(self, text):
        with self.lock:
            with open(self.path("log"), "a") as f:
                f.write(text.rstrip() + "\n")

    def stall(self):
        self.stopping.wait(STALL_SECONDS)

    # --- FTP ---------------------------------------------------------------

    def local_file(self, name):
        name = name.strip().lstrip("/")
        if not name or "/" in name or name.startswith("."):
            return None
        full = os.path.join(self.root, name)
        return full if os.path.isfile(full) else None

    def ftp_session(self, conn):
        conn.settimeout(STALL_SECONDS)
        reader = conn.makefile("rb")
        data_listener = None

        def reply(text):
            self.log("> " + text)
            conn.sendall((text + "\r\n").encode())

        def data_connection():
            nonlocal data_listener
            if data_listener is None:
                return None
            data_listener.settimeout(10)
            try:
                data, _ = data_listener.accept()
            except OSError:
                data = None
            data_listener.close()
            data_listener = None
            return data

        reply("220 misbehaving test server")
        if self.fault == "stall-login":
            self.stall()
            return
        while not self.stopping.is_set():
            line = reader.readline()
            if not line:
                return
            line = line.decode("latin-1").rstrip("\r\n")
            self.log("< " + ("PASS ****" if line.upper().startswith("PASS") else line))
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            if verb == "USER":
                reply("331 password please")
            elif verb == "PASS":
                reply("230 logged in")
            elif verb in ("SYST",):
                reply("215 UNIX Type: L8")
            elif verb in ("TYPE", "MODE", "STRU", "OPTS", "NOOP", "ALLO"):
                reply("200 ok")
            elif verb == "PWD":
                reply('257 "/" is the current directory')
            elif verb == "CWD":
                reply("250 ok")
            elif verb == "FEAT":
                reply("211 no features")
            elif verb == "PASV":
                data_listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                data_listener.bind(("127.0.0.1", 0))
                data_listener.listen(1)
                port = data_listener.getsockname()[1]
                reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port // 256, port % 256))
            elif verb == "SIZE" and self.fault != "no-size":
                full = self.local_file(arg)
                reply("213 %d" % os.path.getsize(full) if full else "550 no such file")
            elif verb == "MDTM" and self.fault in ("no-rest", "rest-ignored", "rest-ignored-cut"):
                full = self.local_file(arg)
                reply(time.strftime("213 %Y%m%d%H%M%S", time.gmtime(os.path.getmtime(full)))
                      if full else "550 no such file")
            elif verb == "REST" and self.fault in ("rest-ignored", "rest-ignored-cut"):
                reply("350 restarting at " + arg)
            elif verb in ("LIST", "NLST"):
                target = arg.split()[-1] if arg.split() else ""
                full = self.local_file(target) if target and not target.startswith("-") else None
                names = [os.path.basename(full)] if full else (
                    [] if target and not target.startswith("-") else sorted(os.listdir(self.root)))
                if target and not target.startswith("-") and not full:
                    reply("550 no such file")
                    if data_listener is not None:
                        data_listener.close()
                        data_listener = None
                    continue
                reply("150 listing")
                data = data_connection()
                if data is None:
                    reply("425 no data connection")
                    continue
                for name in names:
                    size = os.path.getsize(os.path.join(self.root, name))
                    text = name if verb == "NLST" else \
                        "-rw-r--r--   1 owner    group    %10d Jan 01 12:00 %s" % (size, name)
                    data.sendall((text + "\r\n").encode("latin-1"))
                data.close()
                reply("226 listed")
            elif verb == "RETR":
                full = self.local_file(arg)
                self.retr_count += 1
                refused = self.fault == "refuse-open" or (self.fault == "refuse-second" and self.retr_count == 2) \
                    or (self.fault == "refuse-first" and self.retr_count == 1)
                if full is None or refused:
                    reply("550 cannot open that file")
                    if data_listener is not None:
                        data_listener.close()
                        data_listener = None
                    continue
                with open(full, "rb") as f:
                    content = f.read()
                reply("150 sending")
                data = data_connection()
                if data is None:
                    reply("425 no data connection")
                    continue
                cut_at = self.args.cut_after if self.args.cut_after is not None else len(content) // 2
                half = content[:cut_at]
                try:
                    if self.fault in ("cut", "cut-451", "reset", "rest-ignored-cut"):
                        data.sendall(half)
                        if self.fault == "reset":
                            # A linger of 0: close sends RST, not FIN.
                            data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        else:
                            data.shutdown(socket.SHUT_RDWR)
                        data.close()
                        reply("451 local error; transfer aborted" if self.fault == "cut-451"
                              else "426 connection closed; transfer aborted")
                        continue
                    if self.fault == "trickle":
                        for at in range(len(content)):
                            if self.stopping.wait(TRICKLE_PAUSE):
                                break
                            data.sendall(content[at:at + 1])
                        data.close()
                        reply("226 sent")
                        continue
                    if self.fault == "stall-data":
                        data.sendall(half)
                        self.stall()
                        data.close()
                        continue
                    data.sendall(half if self.fault == "short" else content)
                    data.close()
                except OSError:
                    pass
                reply("226 sent")
            elif verb == "DELE":
                full = self.local_file(arg)
                if full is None:
                    reply("550 no such file")
                else:
                    os.remove(full)
                    reply("250 deleted")
            elif verb == "QUIT":
                reply("221 bye")
                return
            else:
                reply("502 not implemented")

    # --- HTTP --------------------------------------------------------------

    def http_session(self, conn):
        conn.settimeout(30)
        reader = conn.makefile("rb")
        while not self.stopping.is_set():
            request = reader.readline()
            if not request:
                return
            self.log("< " + request.decode("latin-1").rstrip())
            while True:
                header = reader.readline()
                if not header or header in (b"\r\n", b"\n"):
                    break
                if header.lower().startswith(b"proxy-authorization"):
                    self.log("< Proxy-Authorization: (given)")
            if self.fault == "http-500":
                status, extra = "500 Internal Server Error", ""
            elif self.fault == "http-404":
                status, extra = "404 Not Found", ""
            else:
                status, extra = "407 Proxy Authentication Required", 'Proxy-Authenticate: Basic realm="test"\r\n'
            body = ("<html>%s</html>" % status).encode()
            head = "HTTP/1.1 %s\r\n%sContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % (
                status, extra, len(body))
            self.log("> " + status)
            conn.sendall(head.encode() + body)

    # --- Running -----------------------------------------------------------

    def serve(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        listener.settimeout(0.05)
        session = self.http_session if self.fault.startswith(("http-", "proxy-")) else self.ftp_session
        write_atomically(self.path("port"), str(listener.getsockname()[1]))
        deadline = time.monotonic() + self.args.lifetime
        while not os.path.exists(self.path("stop")) and time.monotonic() < deadline:
            try:
                conn, _ = listener.accept()
            except socket.timeout:
                continue
            threading.Thread(target=self.run_session, args=(session, conn), daemon=True).start()
        self.stopping.set()
        listener.close()

    def run_session(self, session, conn):
        try:
            session(conn)
        except OSError as error:
            self.log("session ended: %s" % error)
        finally:
            try:
                conn.close()
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fault")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--root", default=".")
    parser.add_argument("--lifetime", type=float, default=600)
    parser.add_argument("--cut-after", type=int, default=None)
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    write_atomically(os.path.join(args.dir, "pid"), str(os.getpid()))
    try:
        Server(args).serve()
    finally:
        write_atomically(os.path.join(args.dir, "exited"), "")


if __name__ == "__main__":
    sys.exit(main())
