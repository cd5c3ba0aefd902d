#!/usr/bin/python3
"""How long xferget takes to end after a Ctrl+C in the middle of a large file.

    xferget_cancel.py --build DIR [--rounds N] [--size-mb N] [--after S]
                      [--mode ftp|url|http] [--piped] [--option NAME=VALUE]... [--header]

Starts its own server on a free 127.0.0.1 port (pyftpdlib, which the project's
tests use, for FTP and URL mode; the standard library's HTTP server for the
second mode), sets the connection options of DIR's Wine prefix (and puts them
back afterwards), and runs DIR/bin/xferget.exe under Wine for one file of
--size-mb MiB. Once the file has been arriving for --after seconds it presses
Ctrl+C: on a pseudo-terminal (the default: xferget draws its bars as for a
user, and the key goes through the terminal) or, with --piped, as SIGINT to
a program whose output goes to a pipe (Wine delivers both to the program as
CTRL_C_EVENT). It measures the time from the Ctrl+C to the program's exit.
Each round must end with the cancel's exit status (130) and no partial file.
Prints one markdown table row:

    | xferget Ctrl+C to exit, 100 MB, FTP mode, terminal | 42, 43, 42 | 42 | 43 |

(workload, each round in ms, median, max). Figures are reported, never judged.
From Python: measure(build_dir, rounds) returns a dict with the delays, their
median and maximum, and the row.
"""

import argparse
import fcntl
import functools
import http.server
import os
import pty
import re
import secrets
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.abspath(__file__)
# The system interpreter, which has the packages the project installs (pyftpdlib).
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
CONNECTION_KEY = r"HKLM\SOFTWARE\Xfer\Connection"
EXIT_CANCELLED = 130
START_TIMEOUT = 120.0   # from launch to the file's first data
EXIT_TIMEOUT = 120.0    # from the Ctrl+C to the exit; a run past it counts as failed
PROXY_VARIABLES = ("http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",
                   "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY")
# Wine's console wraps what it shows in escape sequences of its own.
ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
MODE_NAMES = {"ftp": "FTP mode", "url": "URL mode", "http": "second mode (HTTP)"}


# The bench's own helpers: the log line, a free loopback port, a listening
# check and the Wine path of a folder.
from run_bench import accepts, free_port, log, windows_path  # noqa: E402


def serve(kind, root, port):
    """The server process; the credentials come from the environment."""
    if kind == "http":
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
        handler.func.log_message = lambda *args: None
        http.server.ThreadingHTTPServer(("127.0.0.1", port), handler).serve_forever()
        return
    import logging
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    logging.basicConfig(level=logging.WARNING)
    logging.getLogger("pyftpdlib").setLevel(logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(os.environ["XFERGET_BENCH_USER"], os.environ["XFERGET_BENCH_PASSWORD"], root, perm="elr")
    handler = type("CancelBenchHandler", (FTPHandler,), {})
    handler.authorizer = authorizer
    handler.permit_foreign_addresses = False
    server = FTPServer(("127.0.0.1", port), handler)
    server.serve_forever(timeout=0.01)


class Session:
    """The server, the settings file and the connection options of one measurement."""

    def __init__(self, build_dir, size_mb, mode, options=None):
        self.build = os.path.abspath(build_dir)
        self.run = os.path.join(self.build, "wine-run.sh")
        self.xferget = os.path.join(self.build, "bin", "xferget.exe")
        self.size = size_mb << 20
        self.mode = mode
        self.options = dict(options or {})
        self.user = "bench"
        self.password = secrets.token_hex(12)
        self.env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
        self.env.update(XFERGET_BENCH_USER=self.user, XFERGET_BENCH_PASSWORD=self.password)
        self.work = None
        self.server = None
        self.saved_options = None

    def reg(self, *arguments, check=True):
        # By its full path: a reg.exe in the current folder would be run instead.
        done = subprocess.run([self.run, r"C:\windows\system32\reg.exe"] + list(arguments), cwd=self.work,
                              stdin=subprocess.DEVNULL, capture_output=True, env=self.env, timeout=120)
        if check and done.returncode != 0:
            raise RuntimeError("reg %s failed: %s" % (" ".join(arguments), done.stderr.decode(errors="replace")))
        return done.returncode == 0

    def __enter__(self):
        for path in (self.run, self.xferget):
            if not os.path.exists(path):
                raise RuntimeError("%s is missing: build the tree first" % path)
        self.work = tempfile.mkdtemp(prefix="xferget-cancel.", dir=self.build)
        try:
            self._prepare()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _prepare(self):
        self.served = os.path.join(self.work, "served")
        self.down = os.path.join(self.work, "down")
        os.makedirs(self.served)
        os.makedirs(self.down)
        with open(os.path.join(self.served, "big.bin"), "wb") as f:
            left = self.size
            while left > 0:
                chunk = min(left, 8 << 20)
                f.write(os.urandom(chunk))
                left -= chunk

        for _ in range(5):
            port = free_port()
            logfile = open(os.path.join(self.work, "server.log"), "ab")
            self.server = subprocess.Popen([PYTHON, HERE, "--serve", self.mode, self.served, str(port)],
                                           stdin=subprocess.DEVNULL, stdout=logfile, stderr=subprocess.STDOUT,
                                           env=self.env)
            logfile.close()
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.server.poll() is None and not accepts(port):
                time.sleep(0.05)
            if self.server.poll() is None and accepts(port):
                self.port = port
                break
            self._stop_server()
        else:
            raise RuntimeError("the %s server did not start (see %s/server.log)" % (self.mode, self.work))

        self.settings = os.path.join(self.work, "bench.ini")
        # URL mode takes the port from the server text.
        server = "127.0.0.1:%d" % self.port if self.mode == "url" else "127.0.0.1"
        for key, value in (("server", server), ("user", self.user), ("password", "-")):
            stdin = (self.password + "\n").encode() if value == "-" else b""
            done = subprocess.run([self.run, os.path.join(self.build, "bin", "xfercfg.exe"), "set",
                                   windows_path(self.settings), "main", key, value],
                                  input=stdin, capture_output=True, env=self.env, timeout=120)
            if done.returncode != 0:
                raise RuntimeError("xfercfg set %s failed: %s" % (key, done.stderr.decode(errors="replace")))

        # The prefix's connection options are put back as they were afterwards.
        self.saved_options = self.reg("export", CONNECTION_KEY, "connection.reg", "/y", check=False)
        self.reg("delete", CONNECTION_KEY, "/f", check=False)
        if self.mode == "http":
            options = (("FtpMode", 0), ("HttpMode", 1), ("HttpPort", self.port))
        elif self.mode == "url":
            options = (("FtpMode", 0), ("HttpMode", 0), ("PassiveFtp", 1))
        else:
            options = (("FtpMode", 1), ("FtpPort", self.port), ("PassiveFtp", 1))
        for name, value in list(options) + sorted(self.options.items()):
            self.reg("add", CONNECTION_KEY, "/v", name, "/t", "REG_DWORD", "/d", str(value), "/f")

    def _stop_server(self):
        if self.server is not None and self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        self.server = None

    def __exit__(self, *exc):
        self._stop_server()
        if self.saved_options is not None:
            self.reg("delete", CONNECTION_KEY, "/f", check=False)
            if self.saved_options:
                self.reg("import", "connection.reg", check=False)
        shutil.rmtree(self.work, ignore_errors=True)
        return False

    def round(self, after, terminal):
        """One run cancelled after `after` seconds of data: a dict with ms, or an error."""
        for name in os.listdir(self.down):
            os.remove(os.path.join(self.down, name))
        partial = os.path.join(self.down, "big.bin")
        command = [self.run, self.xferget, "--settings", windows_path(self.settings), "--dir",
                   windows_path(self.down), "big.bin"]
        program = Terminal(command, self.env) if terminal else Piped(command, self.env)
        try:
            # Data flows once the local file holds some.
            deadline = time.monotonic() + START_TIMEOUT
            while not program.ended() and time.monotonic() < deadline:
                if os.path.exists(partial) and os.path.getsize(partial) > 0:
                    break
                time.sleep(0.02)
            else:
                return {"ok": False, "error": "no data arrived: %s" % program.tail()}
            time.sleep(after)
            if program.ended():
                return {"ok": False, "error": "xferget ended before the Ctrl+C: the file is too small to measure"}
            received = os.path.getsize(partial) if os.path.exists(partial) else 0
            program.interrupt()
            signalled = time.perf_counter()
            status = program.wait(EXIT_TIMEOUT)
            if status is None:
                return {"ok": False, "error": "no exit within %d s of the Ctrl+C" % EXIT_TIMEOUT}
            delay_ms = (time.perf_counter() - signalled) * 1000.0
        finally:
            program.stop()
        if status != EXIT_CANCELLED:
            return {"ok": False, "error": "exit status %d, expected %d: %s" % (status, EXIT_CANCELLED,
                                                                              program.tail())}
        if os.path.exists(partial):
            return {"ok": False, "error": "the partial file stayed behind (%d bytes)" % os.path.getsize(partial)}
        return {"ok": True, "ms": delay_ms, "received": received}


class Piped:
    """xferget with its output on pipes (a log): one line per start and end; Ctrl+C is SIGINT."""

    def __init__(self, command, env):
        self.text = []
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=env)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.text.append(line.decode(errors="replace"))

    def ended(self):
        return self.process.poll() is not None

    def interrupt(self):
        os.kill(self.process.pid, signal.SIGINT)

    def wait(self, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=5)

    def tail(self):
        return " | ".join("".join(self.text).strip().splitlines()[-3:])


class Terminal:
    """xferget on a pseudo-terminal, drawing its bars as for a user; Ctrl+C is the key itself."""

    def __init__(self, command, env, columns=80):
        self.output = bytearray()
        self.status = None
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execve(command[0], command, env)
            finally:
                os._exit(127)
        # A terminal of a usual size: a new pseudo-terminal has none.
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                break
            if not data:
                break
            self.output += data

    def ended(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid != 0:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status is not None

    def interrupt(self):
        os.write(self.fd, b"\x03")

    def wait(self, timeout):
        deadline = time.monotonic() + timeout
        while not self.ended():
            if time.monotonic() > deadline:
                return None
            time.sleep(0.002)
        return self.status

    def stop(self):
        if not self.ended():
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.status = -9
        self.reader.join(timeout=5)
        os.close(self.fd)

    def tail(self):
        text = ESCAPES.sub(b"", self.output).decode(errors="replace").replace("\r", "\n")
        return " | ".join(line for line in text.strip().splitlines()[-3:])


def measure(build_dir, rounds=3, size_mb=100, after=1.0, mode="ftp", terminal=True, options=None):
    """Ctrl+C to exit, in ms, for `rounds` runs of xferget fetching one file of `size_mb` MiB,
    on a pseudo-terminal (bars drawn, the key pressed) or with its output on a pipe (SIGINT).
    options: further connection options, {name: DWORD value} (ProgressInterval, BlockSize).

    Returns {"ok", "delays_ms", "median_ms", "max_ms", "received", "errors", "row"}; "ok" is False
    when a round failed (then "errors" says why and the row shows it)."""
    label = "xferget Ctrl+C to exit, %d MB, %s, %s" % (size_mb, MODE_NAMES[mode],
                                                     "terminal" if terminal else "output piped")
    if options:
        label += ", " + ", ".join("%s %d" % item for item in sorted(options.items()))
    delays, received, errors = [], [], []
    with Session(build_dir, size_mb, mode, options) as session:
        for number in range(1, rounds + 1):
            result = session.round(after, terminal)
            if result["ok"]:
                delays.append(result["ms"])
                received.append(result["received"])
                log("  xferget cancel round %d: %.0f ms (%d bytes on disk at the Ctrl+C)"
                    % (number, result["ms"], result["received"]))
            else:
                errors.append("round %d: %s" % (number, result["error"]))
                log("  xferget cancel round %d FAILED: %s" % (number, result["error"]))
    runs = ", ".join("%.0f" % d for d in delays) if delays else "-"
    median = statistics.median(delays) if delays else None
    row = "| %s | %s | %s | %s |" % (label, runs, "%.0f" % median if median is not None else "failed",
                                     "%.0f" % max(delays) if delays else "-")
    if errors:
        row = row[:-1] + " failed: %s |" % "; ".join(errors)
    return {"ok": not errors, "delays_ms": delays, "median_ms": median, "max_ms": max(delays) if delays else None,
            "received": received, "errors": errors, "row": row}


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--serve":
        serve(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the build folder (build/ or build/x64/)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--size-mb", type=int, default=100)
    parser.add_argument("--after", type=float, default=1.0, help="seconds of data before the Ctrl+C")
    parser.add_argument("--mode", choices=sorted(MODE_NAMES), default="ftp")
    parser.add_argument("--piped", action="store_true",
                        help="output on a pipe and SIGINT, rather than a pseudo-terminal and the key")
    parser.add_argument("--option", action="append", default=[], metavar="NAME=VALUE",
                        help="a further connection option (REG_DWORD), e.g. ProgressInterval=0")
    parser.add_argument("--header", action="store_true", help="print the table's header above the row")
    args = parser.parse_args()
    options = {}
    for item in args.option:
        name, _, value = item.partition("=")
        if not name or not value.isdigit():
            parser.error("--option takes NAME=NUMBER, not %r" % item)
        options[name] = int(value)
    result = measure(args.build, args.rounds, args.size_mb, args.after, args.mode, not args.piped, options)
    if args.header:
        print("| workload | Ctrl+C to exit, ms, each run | median | max |")
        print("|---|---|---|---|")
    print(result["row"])
    return 0 if result["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
