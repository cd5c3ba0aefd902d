#!/usr/bin/python3
"""Runs the benchmarks of xfer.dll and prints (and writes) the table.

    run_bench.py --build DIR [--rounds N] [--out FILE] [--only LIST] [--big-mb N]
                 [--small-count N] [--medium-count N] [--queue N]

Workloads (--only picks them, default all):
  1  one large file in every mode: xfer with its defaults and with BlockSize
     65536, bare one-thread WinINet loops with 2 KB and 64 KiB reads,
     URLDownloadToFileA and native curl;
  2  many small files in every mode, 4 KB (--small-count) and 64 KB
     (--medium-count): xfer, the bare 2 KB loop, URLDownloadToFileA, curl;
  3  a 10 ms timer in the xfer host during the large file, every mode (rides on 1);
  4  peak working set for 1 MB and the large file, both block sizes, and with
     many jobs queued;
  5  the delay of a Ctrl+C in xferget (bench/xferget_cancel.py, when present);
  6  a 10 MB file under MaxBytesPerSecond 2 MB/s, every mode, both block sizes
     (the time it takes against the 5 s the cap allows);
  7  a URL-mode batch of 300 small files from an FTP server that takes at
     most 16 connections at a time: xfer must fetch every one.

Starts its own servers on free loopback ports (pyftpdlib for FTP,
`python3 -m http.server` for HTTP), generates the files, runs every contender
interleaved (A B C A B C ...) --rounds times, checks the SHA-256 of every
downloaded file and stops everything it started. Timing is reported beside
its targets, never asserted: the run fails only when a contender fails or a
file differs.

The Windows programs run under Wine in WINEPREFIX (the build folder's own
prefix when it is not set); curl runs natively.
"""

import argparse
import datetime
import hashlib
import importlib.util
import os
import secrets
import shutil
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"
CURL = "/usr/bin/curl"
RUN_TIMEOUT = 600
CANCEL_MODULE = os.path.join(HERE, "xferget_cancel.py")

BLOCK_64K = 65536
LABELS = {
    "xfer": "xfer",
    "xfer64k": "xfer, BlockSize 65536",
    "xfersha": "xfer with SHA-256",
    "xfersha64k": "xfer with SHA-256, BlockSize 65536",
    "bare2k": "bare loop, 2 KB reads",
    "bare64k": "bare loop, 64 KiB reads",
    "urlmon": "URLDownloadToFileA",
    "curl": "curl",
}
BIG_CONTENDERS = ["xfer", "xfer64k", "xfersha", "xfersha64k", "bare2k", "bare64k", "urlmon", "curl"]
SMALL_CONTENDERS = ["xfer", "bare2k", "urlmon", "curl"]
# URLDownloadToFileA and curl fetch ftp:// URLs for both FTP mode and URL
# mode: one run of each per round serves both rows.
SCHEME_CONTENDERS = ("urlmon", "curl")
# Workload 2's file sets: key, label, size, the option that counts them.
SMALL_SETS = [("4k", "4 KB", 4096, "small_count"), ("64k", "64 KB", 65536, "medium_count")]
XFER_CONFIGS = ["xfer", "xfer64k"]
# The same with the file's digest (XferAddFileEx): what the hashing costs.
HASHED_CONFIGS = {"xfersha": "xfer", "xfersha64k": "xfer64k"}
BLOCK_LABELS = {"xfer": "default (2048)", "xfer64k": "65536"}
MODES = [("ftp", "FTP mode"), ("url", "URL mode"), ("http", "second mode (HTTP)")]
PROXY_VARIABLES = ("http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",
                   "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY")

# Targets, reported beside the figures: ratios of medians, at most.
DEFAULT_VS_BARE2K = 1.2
BLOCK64K_VS_BARE64K = 1.3
BLOCK64K_VS_URLMON = 0.5
# Workload 2 at 4 KB, by mode: xfer / bare 2 KB loop, and xfer / URLDownloadToFileA.
SMALL_VS_BARE = {"ftp": 1.05, "url": 1.05, "http": 1.5}
SMALL_VS_URLMON = {"ftp": 0.8, "http": 0.3}
GAP_P99_MS = 60.0
GAP_MAX_MS = 150.0
# "Flat in file size": the large file may grow the host by no more than
# this over what the 1 MB file grows it (Wine's own noise is a few 100 KB).
MEMORY_FLAT_MB = 1.0
QUEUE_WS_MB = 60.0
CANCEL_DELAY_S = 0.5
# Workload 6: 10 MiB at 2 MiB/s should take 5 s; the pacer holds the mean
# rate to the cap within this fraction either way.
CAPPED_SIZE = 10 << 20
CAPPED_RATE = 2 << 20
CAPPED_TOLERANCE = 0.10
# Workload 7: a URL-mode batch against a server's connection cap.
BATCH_COUNT = 300
BATCH_SIZE = 4096
BATCH_MAX_CONS = 16


def log(text):
    print(text, file=sys.stderr, flush=True)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def serve_ftp(root, port, max_cons=256):
    """The FTP server process: one user, read-only, from the environment;
    at most max_cons connections at a time, all of them from one address."""
    import logging
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    # Per-command logging would cost the server more than the transfers.
    logging.basicConfig(level=logging.WARNING)
    logging.getLogger("pyftpdlib").setLevel(logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(os.environ["XFER_BENCH_USER"], os.environ["XFER_BENCH_PASSWORD"], root, perm="elr")
    handler = type("BenchHandler", (FTPHandler,), {})
    handler.authorizer = authorizer
    handler.permit_foreign_addresses = False
    server = FTPServer(("127.0.0.1", port), handler)
    # pyftpdlib counts every socket it polls against max_cons: its listening
    # socket, control and data connections alike.
    server.max_cons = max_cons
    if max_cons < 256:
        server.max_cons_per_ip = max_cons
    # The server runs its deferred work (the close of a data connection, the
    # reply after it) only when its poll returns: a long poll time-out would
    # add to every file.
    server.serve_forever(timeout=0.001)


class Servers:
    def __init__(self, root, logdir, env):
        self.root = root
        self.logdir = logdir
        self.env = env
        self.processes = []
        self.ftp_port = None
        self.http_port = None
        self.capped_port = None

    def _start(self, name, command):
        for _ in range(5):
            port = free_port()
            logfile = open(os.path.join(self.logdir, name + ".log"), "ab")
            process = subprocess.Popen(command(port), stdin=subprocess.DEVNULL, stdout=logfile,
                                       stderr=subprocess.STDOUT, env=self.env, cwd=self.root)
            logfile.close()
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and process.poll() is None:
                if accepts(port):
                    self.processes.append(process)
                    return port
                time.sleep(0.05)
            self._stop(process)
        raise RuntimeError("the %s server did not start (see %s.log)" % (name, name))

    def start(self):
        self.ftp_port = self._start("ftp", lambda port: [PYTHON, os.path.abspath(__file__), "--serve-ftp",
                                                         self.root, str(port)])
        self.http_port = self._start("http", lambda port: [PYTHON, "-m", "http.server", str(port), "--bind",
                                                           "127.0.0.1", "--directory", self.root])

    def start_capped(self, max_cons):
        """A second FTP server over the same files that takes at most max_cons connections."""
        self.capped_port = self._start("ftp-capped", lambda port: [PYTHON, os.path.abspath(__file__), "--serve-ftp",
                                                                   self.root, str(port), str(max_cons)])

    @staticmethod
    def _stop(process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def stop(self):
        for process in self.processes:
            self._stop(process)
        self.processes = []


def nearest_rank(sorted_values, fraction):
    rank = max(1, min(len(sorted_values), int(fraction * len(sorted_values) + 0.999999)))
    return sorted_values[rank - 1]


def verdict(value, limit):
    return "met" if value <= limit else "missed"


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.bin = os.path.join(self.build, "bin")
        self.work = os.path.join(self.build, "bench-work")
        self.served = os.path.join(self.work, "served")
        self.out = os.path.join(self.work, "out")
        self.user = "bench"
        # A fresh throwaway password per run; it never leaves the environment
        # of the programs and the files of the work folder.
        self.password = secrets.token_hex(12)
        self.env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
        self.env.update(XFER_BENCH_USER=self.user, XFER_BENCH_PASSWORD=self.password)
        self.env.setdefault("WINEDEBUG", "-all")
        self.env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
        self.started_wineserver = False
        self.hashes = {}
        self.results = {}   # (workload key, contender) -> list of result dicts
        self.failures = []
        self.servers = None
        self.gaps = {}      # (mode, contender) -> timer gaps in ms, pooled over the rounds
        self.cancel = None  # what xferget_cancel.measure returned, or the error text
        self.batch_control = None  # workload 7's run of a loop with one session for the batch
        self.started = time.monotonic()

    # Set-up -------------------------------------------------------------------

    def prepare_wine(self):
        if "WINEPREFIX" not in self.env:
            self.env["WINEPREFIX"] = os.path.join(self.build, "wineprefix")
        prefix = self.env["WINEPREFIX"]
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            log("wine: creating the prefix %s" % prefix)
            subprocess.call(["wineboot", "-i"], **quiet)
            subprocess.call(["wineserver", "-w"], **quiet)
        # A persistent wineserver, so each program starts quickly; it is ours
        # to stop only when it was not running already.
        self.started_wineserver = subprocess.call(["wineserver", "-p"], **quiet) == 0 and not self.args.keep_wineserver
        subprocess.call(["wineboot"], **quiet)

    def generate(self):
        if os.path.exists(self.work):
            shutil.rmtree(self.work)
        os.makedirs(self.served)
        os.makedirs(self.out)
        os.chmod(self.work, 0o700)
        files = {"big.bin": self.args.big_mb << 20, "one.bin": 1 << 20}
        if "6" in self.args.only:
            files["capped.bin"] = CAPPED_SIZE
        # Wine's FtpFindFirstFileA lists the whole folder of the name and
        # parses the listing a byte at a time (about 14 ms an entry here), so
        # every small file has a folder of its own and the root holds a few
        # entries; otherwise a listing, where one is made (URLDownloadToFileA,
        # a bare loop told to list), would be measured, not the transfer.
        self.sets = {}  # workload 2's key -> (names, list file)
        for key, _, size, count_option in SMALL_SETS:
            names = ["%s/%04d/f%04d.bin" % (key, i, i) for i in range(getattr(self.args, count_option))]
            self.sets[key] = (names, self.write_list(key, names))
            if "2" in self.args.only:
                files.update((name, size) for name in names)
        self.batch = ["batch/%04d/b%04d.bin" % (i, i) for i in range(BATCH_COUNT)]
        self.batch_list = self.write_list("batch", self.batch)
        if "7" in self.args.only:
            files.update((name, BATCH_SIZE) for name in self.batch)
        for name, size in files.items():
            data = os.urandom(size)
            path = os.path.join(self.served, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            self.hashes[name] = hashlib.sha256(data).hexdigest()

    def write_list(self, key, names):
        path = os.path.join(self.work, key + ".txt")
        with open(path, "w") as f:
            f.write("\n".join(names) + "\n")
        return path

    def write_settings(self):
        self.settings = os.path.join(self.work, "bench.ini")
        sections = {"ftp": "127.0.0.1", "url": "127.0.0.1:%d" % self.servers.ftp_port, "http": "127.0.0.1"}
        if self.servers.capped_port is not None:
            sections["url-capped"] = "127.0.0.1:%d" % self.servers.capped_port
        for section, server in sections.items():
            for key, value in (("server", server), ("user", self.user), ("password", "-")):
                command = ["wine", os.path.join(self.bin, "xfercfg.exe"), "set", windows_path(self.settings),
                           section, key, value]
                stdin = (self.password + "\n").encode() if value == "-" else b""
                done = subprocess.run(command, input=stdin, capture_output=True, env=self.env, timeout=120)
                if done.returncode != 0:
                    raise RuntimeError("xfercfg set %s %s failed: %s" % (section, key,
                                                                         done.stderr.decode(errors="replace")))

    # Contenders ---------------------------------------------------------------

    def out_dir(self, contender, names=()):
        path = os.path.join(self.out, contender)
        if os.path.exists(path):
            shutil.rmtree(path)
        os.makedirs(path)
        # Every contender writes under the remote name; its folders are made
        # ahead, as a host would, outside the timing.
        for folder in {os.path.dirname(name) for name in names if "/" in name}:
            os.makedirs(os.path.join(path, folder), exist_ok=True)
        return path

    def wine(self, program, arguments):
        command = ["wine", os.path.join(self.bin, program)] + arguments
        start = time.perf_counter()
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=self.env,
                                  timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            return {"ok": False, "error": "timed out after %d s" % RUN_TIMEOUT}
        wall = time.perf_counter() - start
        result = None
        for line in done.stdout.decode(errors="replace").splitlines():
            if line.startswith("RESULT "):
                result = dict(item.split("=", 1) for item in line[7:].split(" ") if "=" in item)
        if result is None:
            tail = (done.stdout + done.stderr).decode(errors="replace").strip().splitlines()[-3:]
            return {"ok": False, "error": "no result (exit %d): %s" % (done.returncode, " | ".join(tail))}
        if result.get("ok") != "1":
            # The error text runs to the end of the line.
            line = [l for l in done.stdout.decode(errors="replace").splitlines() if l.startswith("RESULT ")][-1]
            return {"ok": False, "error": line.split("error=", 1)[-1]}
        parsed = {"ok": True, "wall": wall}
        for key, value in result.items():
            try:
                parsed[key] = float(value)
            except ValueError:
                parsed[key] = value
        return parsed

    def run_curl(self, mode, names, out, port):
        if not os.path.exists(CURL):
            return {"ok": False, "error": "%s is not installed (apt-get install curl)" % CURL}
        config = os.path.join(self.work, "curl.conf")
        lines = ["silent", "show-error", "fail"]
        if mode == "http":
            base = "http://127.0.0.1:%d/" % port
        else:
            base = "ftp://127.0.0.1:%d/" % port
            lines.append('user = "%s:%s"' % (self.user, self.password))
        for name in names:
            lines.append('url = "%s%s"' % (base, name))
            lines.append('output = "%s"' % os.path.join(out, name))
        fd = os.open(config, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("\n".join(lines) + "\n")
        start = time.perf_counter()
        try:
            done = subprocess.run([CURL, "-K", config], stdin=subprocess.DEVNULL, capture_output=True,
                                  env=self.env, timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            return {"ok": False, "error": "timed out"}
        finally:
            seconds = time.perf_counter() - start
            os.remove(config)
        if done.returncode != 0:
            return {"ok": False, "error": "curl exit %d: %s" % (done.returncode, done.stderr.decode(errors="replace"))}
        return {"ok": True, "seconds": seconds, "wall": seconds}

    def run_contender(self, contender, mode, names, listed=None, timer=False, cap=0, port=None, section=None,
                      loop_args=()):
        """One run of a contender; listed: the file that names the files (else they go on the command line);
        with timer (xfer only) the gaps go to self.gaps; cap: MaxBytesPerSecond (xfer only); port and section:
        another server than the mode's own; loop_args: further options of the bare loop."""
        out = self.out_dir(contender, names)
        wout = windows_path(out)
        if port is None:
            port = self.servers.http_port if mode == "http" else self.servers.ftp_port
        name_args = ["--list", windows_path(listed)] if listed else list(names)
        gaps_file = os.path.join(self.work, "gaps.txt")
        if contender in XFER_CONFIGS or contender in HASHED_CONFIGS:
            config = HASHED_CONFIGS.get(contender, contender)
            extra = ["--block-size", str(BLOCK_64K)] if config == "xfer64k" else []
            if contender in HASHED_CONFIGS:
                extra += ["--sha256", self.hashes[names[0]]]
            if timer:
                extra += ["--timer", "--gaps", windows_path(gaps_file)]
            if cap:
                extra += ["--max-bytes-per-second", str(cap)]
            result = self.wine("bench_xfer.exe", ["--mode", mode, "--port", str(port), "--settings",
                                                  windows_path(self.settings), "--section", section or mode,
                                                  "--dir", wout] + extra + name_args)
        elif contender in ("bare2k", "bare64k"):
            block = 2048 if contender == "bare2k" else BLOCK_64K
            result = self.wine("bench_loop.exe", ["--mode", mode, "--port", str(port), "--dir", wout,
                                                  "--block", str(block)] + list(loop_args) + name_args)
        elif contender == "urlmon":
            scheme = "http" if mode == "http" else "ftp"
            result = self.wine("bench_urlmon.exe", ["--scheme", scheme, "--port", str(port), "--dir", wout]
                               + name_args)
        else:
            result = self.run_curl(mode, names, out, port)
        if result["ok"]:
            result = self.verify(result, out, names)
        shutil.rmtree(out, ignore_errors=True)
        if timer and result["ok"]:
            with open(gaps_file) as f:
                self.gaps.setdefault((mode, contender), []).extend(float(line) for line in f if line.strip())
        if os.path.exists(gaps_file):
            os.remove(gaps_file)
        return result

    def verify(self, result, out, names):
        for name in names:
            path = os.path.join(out, name)
            if not os.path.exists(path):
                return {"ok": False, "error": "%s was not written" % name}
            if sha256(path) != self.hashes[name]:
                return {"ok": False, "error": "%s differs from the served file" % name}
        return result

    def record(self, key, contender, result, round_number, also=()):
        """Keeps the result under key and under each further key in also."""
        for k in (key,) + tuple(also):
            self.results.setdefault((k, contender), []).append(result)
        if result["ok"]:
            log("  [%s] round %d %-8s %8.3f s" % (key, round_number, contender, result["seconds"]))
        else:
            log("  [%s] round %d %-8s FAILED: %s" % (key, round_number, contender, result["error"]))
            self.failures.append("%s %s round %d: %s" % (key, contender, round_number, result["error"]))

    # Workloads ----------------------------------------------------------------

    def workload_big(self):
        timer = "3" in self.args.only
        for mode, _ in MODES:
            log("workload 1, %s: one %d MB file%s" % (mode, self.args.big_mb,
                                                     ", xfer with the 10 ms timer (workload 3)" if timer else ""))
            for r in range(1, self.args.rounds + 1):
                for contender in BIG_CONTENDERS:
                    # Workload 3 rides on the xfer runs: the timer costs the
                    # host one dispatch per 10 ms at most.
                    with_timer = timer and contender in XFER_CONFIGS
                    result = self.run_contender(contender, mode, ["big.bin"], timer=with_timer)
                    also = ("3-" + mode,) if with_timer else ()
                    self.record("1-" + mode, contender, result, r, also)

    def workload_small(self):
        for key, label, _, _ in SMALL_SETS:
            names, listed = self.sets[key]
            if not names:
                continue
            # FTP mode and URL mode in the same rounds: their ftp:// peers run
            # once a round for both rows.
            for modes in (["ftp", "url"], ["http"]):
                log("workload 2: %d files of %s, %s" % (len(names), label, " and ".join(modes)))
                for r in range(1, self.args.rounds + 1):
                    for contender in SMALL_CONTENDERS:
                        for mode in modes:
                            result = self.run_contender(contender, mode, names, listed=listed)
                            also = tuple("2-%s-%s" % (key, m) for m in modes[1:]) \
                                if contender in SCHEME_CONTENDERS else ()
                            self.record("2-%s-%s" % (key, mode), contender, result, r, also)
                            if contender in SCHEME_CONTENDERS:
                                break

    def workload_batch(self):
        """xfer in URL mode over one batch, from a server that refuses a connection beyond its cap."""
        log("workload 7: %d files of %d KB in URL mode, the server taking at most %d connections" % (
            BATCH_COUNT, BATCH_SIZE >> 10, BATCH_MAX_CONS))
        port = self.servers.capped_port
        for r in range(1, self.args.rounds + 1):
            self.record("7", "xfer", self.run_contender("xfer", "url", self.batch, listed=self.batch_list,
                                                        port=port, section="url-capped"), r)
        # The control, once: a loop that keeps all its requests in one session
        # must fail at the cap, or the cap measures nothing. Its failure is the
        # expected outcome and fails nothing.
        self.batch_control = self.run_contender("bare2k", "url", self.batch, listed=self.batch_list, port=port,
                                                loop_args=("--url-session", "shared"))
        log("  [7] control, one session for the batch: %s" % (
            "FAILED as expected: " + self.batch_control["error"] if not self.batch_control["ok"]
            else "fetched every file: the cap did not bite"))

    def workload_responsiveness(self):
        log("workload 3: a 10 ms timer in the xfer host during the %d MB file" % self.args.big_mb)
        for mode, _ in MODES:
            for r in range(1, self.args.rounds + 1):
                for contender in XFER_CONFIGS:
                    self.record("3-" + mode, contender,
                                self.run_contender(contender, mode, ["big.bin"], timer=True), r)

    def workload_memory(self):
        log("workload 4: peak working set of the xfer host")
        for r in range(1, self.args.rounds + 1):
            for mode, _ in MODES:
                for contender in XFER_CONFIGS:
                    self.record("4-1mb-" + mode, contender, self.run_contender(contender, mode, ["one.bin"]), r)
                    if "1" not in self.args.only:
                        self.record("1-" + mode, contender, self.run_contender(contender, mode, ["big.bin"]), r)
            out = self.out_dir("xfer")
            result = self.wine("bench_xfer.exe", ["--mode", "ftp", "--port", str(self.servers.ftp_port),
                                                  "--settings", windows_path(self.settings), "--section", "ftp",
                                                  "--dir", windows_path(out), "--queue", str(self.args.queue),
                                                  "--filler", "one.bin",
                                                  "big.bin"])
            if result["ok"] and os.listdir(out):
                result = {"ok": False, "error": "the cancelled run left files behind: %s" % os.listdir(out)}
            shutil.rmtree(out, ignore_errors=True)
            self.record("4-queue", "xfer", result, r)

    def workload_capped(self):
        log("workload 6: a %d MB file at a cap of %d MB/s" % (CAPPED_SIZE >> 20, CAPPED_RATE >> 20))
        for r in range(1, self.args.rounds + 1):
            for mode, _ in MODES:
                for contender in XFER_CONFIGS:
                    self.record("6-" + mode, contender,
                                self.run_contender(contender, mode, ["capped.bin"], cap=CAPPED_RATE), r)

    def workload_cancel(self):
        """xferget's Ctrl+C in every mode, measured by bench/xferget_cancel.py when it is there."""
        if not os.path.exists(CANCEL_MODULE):
            log("workload 5: %s is not there; skipped" % os.path.relpath(CANCEL_MODULE, ROOT))
            return
        log("workload 5: the delay of a Ctrl+C in xferget")
        # The module runs its programs with the process's own environment:
        # the prefix this run uses, unless one is named there already.
        for name in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES"):
            os.environ.setdefault(name, self.env[name])
        self.cancel = {}
        try:
            found = importlib.util.spec_from_file_location("xferget_cancel", CANCEL_MODULE)
            module = importlib.util.module_from_spec(found)
            # No bytecode cache in the source tree.
            sys.dont_write_bytecode = True
            found.loader.exec_module(module)
        except Exception as error:  # its failure is reported, and the rest of the table still stands
            self.cancel = "%s: %s" % (type(error).__name__, error)
            self.failures.append("5 xferget Ctrl+C: " + self.cancel)
            log("  [5] FAILED: " + self.cancel)
            return
        for mode, name in MODES:
            try:
                measured = module.measure(self.build, self.args.rounds, mode=mode)
                if not isinstance(measured, dict):
                    raise TypeError("measure() returned %s, not a dict" % type(measured).__name__)
            except Exception as error:
                measured = {"ok": False, "errors": ["%s: %s" % (type(error).__name__, error)]}
            self.cancel[name] = measured
            if not measured.get("ok"):
                self.failures.append("5 xferget Ctrl+C, %s: %s" % (name, "; ".join(measured.get("errors") or ["not ok"])))
            log("  [5-%s] %s" % (mode, measured.get("delays_ms")))

    # Report -------------------------------------------------------------------

    def values(self, key, contender, field="seconds"):
        runs = self.results.get((key, contender), [])
        if not runs or not all(r["ok"] for r in runs):
            return None
        return [r[field] for r in runs if field in r]

    @staticmethod
    def spread(values, digits=2):
        if not values:
            return "failed"
        f = "%%.%df" % digits
        return (f + " (" + f + "–" + f + ")") % (statistics.median(values), min(values), max(values))

    def ratio(self, key, a, b):
        """(ratio of medians, ratio of the fastest runs), or None."""
        va, vb = self.values(key, a), self.values(key, b)
        if not va or not vb:
            return None
        return statistics.median(va) / statistics.median(vb), min(va) / min(vb)

    def ratio_cell(self, key, a, b):
        r = self.ratio(key, a, b)
        return "—" if r is None else "%.2f" % r[0]

    def ratio_target(self, targets, label, key, a, b, limit):
        r = self.ratio(key, a, b)
        shown = ("%.2f" % limit).rstrip("0").rstrip(".")
        if r is None:
            targets.append("- %s: no figures, target ≤ %s×: missed" % (label, shown))
        else:
            # Other load on the machine only ever slows a run, so the ratio
            # of the fastest runs is given beside that of the medians.
            targets.append("- %s: %.2f× (fastest runs %.2f×), target ≤ %s×: %s" % (
                label, r[0], r[1], shown, verdict(r[0], limit)))

    def header(self):
        cpu = "unknown CPU"
        try:
            with open("/proc/cpuinfo") as f:
                for line in f:
                    if line.startswith("model name"):
                        cpu = line.split(":", 1)[1].strip()
                        break
        except OSError:
            pass
        wine_version = subprocess.run(["wine", "--version"], capture_output=True, text=True,
                                      env=self.env).stdout.strip()
        now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        return [
            "# Xfer benchmarks",
            "",
            "Run %s on %d cores (%s), %s, Python %s servers on loopback (pyftpdlib for FTP, "
            "`python3 -m http.server` for HTTP); %d round(s) per contender, interleaved; %.1f minutes in all." % (
                now, os.cpu_count() or 0, cpu, wine_version, sys.version.split()[0], self.args.rounds,
                (time.monotonic() - self.started) / 60),
            "Load average of the machine: %.1f at the start, %.1f at the end (other work on it slows "
            "some runs; interleaving spreads that over the contenders)." % (self.load_start, self.load_end),
            "Times are seconds of the transfer phase (first request to last file closed; for curl the whole "
            "process), median (min–max). Ratios are of medians; above 1 means the first is slower.",
            "",
        ]

    def report_big(self, targets):
        big = self.args.big_mb
        names = [LABELS[c] for c in BIG_CONTENDERS]
        lines = ["## One %d MB file (workload 1)" % big, "",
                 "| mode | " + " | ".join(names) + " | xfer / bare 2 KB | xfer 64K / bare 64 KiB | "
                 "xfer 64K / URLDownloadToFileA |",
                 "|---" * (len(names) + 4) + "|"]
        for mode, label in MODES:
            key = "1-" + mode
            cells = [self.spread(self.values(key, c)) for c in BIG_CONTENDERS]
            ratios = [self.ratio_cell(key, "xfer", "bare2k"), self.ratio_cell(key, "xfer64k", "bare64k"),
                      self.ratio_cell(key, "xfer64k", "urlmon")]
            lines.append("| %s | %s | %s |" % (label, " | ".join(cells), " | ".join(ratios)))
            scheme = "http://" if mode == "http" else "ftp://"
            self.ratio_target(targets, "%d MB, %s: xfer / bare 2 KB loop" % (big, label), key, "xfer", "bare2k",
                              DEFAULT_VS_BARE2K)
            self.ratio_target(targets, "%d MB, %s: xfer BlockSize 65536 / bare 64 KiB loop" % (big, label), key,
                              "xfer64k", "bare64k", BLOCK64K_VS_BARE64K)
            self.ratio_target(targets, "%d MB, %s: xfer BlockSize 65536 / URLDownloadToFileA (%s)" % (
                big, label, scheme), key, "xfer64k", "urlmon", BLOCK64K_VS_URLMON)
        lines += ["", "The bare loops make the calls xfer makes for a file on one thread, without a window or "
                  "messages: FTP mode `SIZE` of the name and the open over the one connection, reads and writes; "
                  "URL mode `InternetOpenUrlA`, reads, writes; second mode a connection, a GET without cookies, "
                  "reads, writes (workload 2 says more). "
                  "URLDownloadToFileA and curl have no FTP connection mode: in the FTP and URL rows they fetch "
                  "an `ftp://` URL, in the second mode's row an `http://` one. curl runs natively, the rest under "
                  "Wine.", ""]
        return lines

    def report_small(self, targets):
        lines = []
        names = [LABELS[c] for c in SMALL_CONTENDERS]
        for key, label, _, _ in SMALL_SETS:
            count = len(self.sets[key][0])
            if count == 0:
                continue
            lines += ["## %d files of %s, every mode (workload 2)" % (count, label), "",
                      "Milliseconds per file (the run's time over its %d files), median (min–max); ratios of the "
                      "medians." % count, "",
                      "| mode | " + " | ".join(names) + " | xfer / bare 2 KB | xfer / URLDownloadToFileA |",
                      "|---" * (len(names) + 3) + "|"]
            for mode, mode_label in MODES:
                k = "2-%s-%s" % (key, mode)
                cells = []
                for c in SMALL_CONTENDERS:
                    v = self.values(k, c)
                    cells.append(self.spread([1000 * x / count for x in v], 1) if v else "failed")
                lines.append("| %s | %s | %s | %s |" % (mode_label, " | ".join(cells),
                                                      self.ratio_cell(k, "xfer", "bare2k"),
                                                      self.ratio_cell(k, "xfer", "urlmon")))
                # Targets for the 4 KB files, where the cost of each request
                # is all there is; at 64 KB the reads weigh in, which
                # workload 1 holds to its own targets.
                if key != "4k":
                    continue
                scheme = "http://" if mode == "http" else "ftp://"
                what = "%d × %s, %s" % (count, label, mode_label)
                if mode in SMALL_VS_BARE:
                    self.ratio_target(targets, what + ": xfer / bare 2 KB loop", k, "xfer", "bare2k",
                                      SMALL_VS_BARE[mode])
                if mode in SMALL_VS_URLMON:
                    self.ratio_target(targets, "%s: xfer / URLDownloadToFileA (%s)" % (what, scheme), k, "xfer",
                                      "urlmon", SMALL_VS_URLMON[mode])
            lines.append("")
        lines += ["xfer runs with its defaults (BlockSize 2048, no cookies). The bare loops make the "
                  "network calls xfer makes for a file, with its flags, on one thread and nothing more (no "
                  "window, messages, disk check or progress), reading 2 KB at a time until the data ends: FTP "
                  "mode, over the one passive connection, `TYPE I` once, `SIZE` of the name (what xfer asks "
                  "first; it lists the name only when `SIZE` is refused) and `FtpOpenFileA` (binary, "
                  "`RELOAD`, `NO_CACHE_WRITE`); URL mode `InternetOpenUrlA` (passive, `RELOAD`, "
                  "`NO_CACHE_WRITE`, `KEEP_CONNECTION`), each file after the first in an Internet session "
                  "of its own, as xfer does; second mode `InternetConnectA`, `HttpOpenRequestA` with "
                  "`NO_COOKIES` and `NO_AUTO_REDIRECT` besides the same three, `HttpSendRequestA`, the "
                  "status (xfer reads there what `InternetQueryDataAvailable` says has come, at most a block, "
                  "and stops at the `Content-Length`; the loop reads whole 2 KB blocks until a read returns "
                  "none). URLDownloadToFileA and curl fetch the same `ftp://` URLs for FTP mode and URL "
                  "mode (one run per round, shown in both rows) and `http://` ones for the second mode; curl "
                  "runs natively, the rest under Wine.", ""]
        return lines

    def report_batch(self):
        runs = self.results.get(("7", "xfer"), [])
        lines = ["## A URL-mode batch against a connection cap (workload 7)", "",
                 "%d files of %d KB in one xfer run in URL mode (defaults), from a pyftpdlib server with "
                 "`max_cons` and `max_cons_per_ip` %d; seconds of the run, every file checked against the served "
                 "one." % (BATCH_COUNT, BATCH_SIZE >> 10, BATCH_MAX_CONS), "",
                 "| runs | all %d arrived intact | seconds | ms per file |" % BATCH_COUNT, "|---|---|---|---|"]
        ok = [r for r in runs if r["ok"]]
        secs = [r["seconds"] for r in ok]
        intact = "yes" if runs and len(ok) == len(runs) else "no, in %d of %d runs: %s" % (
            len(runs) - len(ok), len(runs), self.cell("; ".join(r["error"] for r in runs if not r["ok"])))
        lines.append("| %d | %s | %s | %s |" % (len(runs), intact, self.spread(secs) if secs else "failed",
                                               self.spread([1000 * x / BATCH_COUNT for x in secs], 1)
                                               if secs else "failed"))
        control = self.batch_control
        if control is not None:
            lines += ["", "The control, once: the bare loop keeping every request in one Internet session "
                      "(`--url-session shared`) %s." % (
                          "failed as a batch beyond the cap must: " + self.cell(control["error"])
                          if not control["ok"] else
                          "fetched every file, so this run's cap did not bite and the row above proves nothing")]
        lines.append("")
        return lines

    def report_responsiveness(self, targets):
        lines = ["## Host responsiveness (workload 3)", "",
                 "A 10 ms timer in the xfer host during the %d MB file; gaps between the timer messages "
                 "dispatched inside `XferWaitAll` (from its entry, and up to its return), pooled over all rounds. "
                 "Progress messages: medians per run; those still queued when `XferWaitAll` returned are taken by "
                 "the host's own loop afterwards." % self.args.big_mb, "",
                 "| mode | block size | timer messages per run | median gap ms | p99 gap ms | max gap ms | "
                 "progress messages | still queued after the return | taking those, s | last total = file size |",
                 "|---|---|---|---|---|---|---|---|---|---|"]
        for mode, label in MODES:
            for contender in XFER_CONFIGS:
                runs = self.results.get(("3-" + mode, contender), [])
                gaps = sorted(self.gaps.get((mode, contender), []))
                if not runs or not all(r["ok"] for r in runs) or not gaps:
                    lines.append("| %s | %s | failed | | | | | | | |" % (label, BLOCK_LABELS[contender]))
                    targets.append("- timer gaps, %s, block size %s: no figures: missed" % (
                        label, BLOCK_LABELS[contender]))
                    continue
                p99 = nearest_rank(gaps, 0.99)
                off = sum(int(r.get("final_total_off", 0)) for r in runs)
                backwards = sum(int(r.get("progress_backwards", 0)) for r in runs)
                totals = "yes" if off == 0 else "no, in %d of %d runs" % (
                    sum(1 for r in runs if r.get("final_total_off", 0)), len(runs))
                if backwards:
                    totals += "; %d totals did not grow" % backwards
                untagged = sum(int(r.get("progress_untagged", 0)) for r in runs)
                if untagged:
                    totals += "; %d for a tag never queued" % untagged
                lines.append("| %s | %s | %d | %.1f | %.1f | %.1f | %d | %d | %.2f | %s |" % (
                    label, BLOCK_LABELS[contender], statistics.median([r["gaps"] - 1 for r in runs]),
                    statistics.median(gaps), p99, gaps[-1], statistics.median([r["progress"] for r in runs]),
                    statistics.median([r["progress_after"] for r in runs]),
                    statistics.median([r["drain_seconds"] for r in runs]), totals))
                targets.append("- timer gaps, %s, block size %s: p99 %.1f ms (target ≤ %.0f ms: %s), max %.1f ms "
                               "(target ≤ %.0f ms: %s)" % (label, BLOCK_LABELS[contender], p99, GAP_P99_MS,
                                                          verdict(p99, GAP_P99_MS), gaps[-1], GAP_MAX_MS,
                                                          verdict(gaps[-1], GAP_MAX_MS)))
        lines += ["", "A window's timer message comes only when no posted message waits, so a backlog of "
                  "progress messages starves the host's timers (and its input and paint) until it is taken.", ""]
        return lines

    def report_memory(self, targets):
        big = self.args.big_mb
        lines = ["## Memory (workload 4)", "",
                 "Peak working set of the xfer host process (Wine's own share included), and its growth over the "
                 "same host idle after `XferOpen`; MB, median (min–max).", "",
                 "| mode | block size | peak, 1 MB file | peak, %d MB file | growth, 1 MB | growth, %d MB | "
                 "%d MB against 1 MB |" % (big, big, big), "|---|---|---|---|---|---|---|"]
        worst = {}
        for mode, label in MODES:
            for contender in XFER_CONFIGS:
                figures = []
                for key in ("4-1mb-" + mode, "1-" + mode):
                    peak = self.values(key, contender, "peak_ws_mb")
                    base = self.values(key, contender, "base_ws_mb")
                    growth = [p - b for p, b in zip(peak, base)] if peak and base else None
                    figures.append((peak, growth))
                (small_peak, small_growth), (big_peak, big_growth) = figures
                diff = None
                if small_growth and big_growth:
                    diff = statistics.median(big_growth) - statistics.median(small_growth)
                    worst.setdefault(contender, []).append((diff, label, statistics.median(big_peak) /
                                                            statistics.median(small_peak)))
                else:
                    worst.setdefault(contender, []).append((None, label, None))
                lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (
                    label, BLOCK_LABELS[contender], self.spread(small_peak, 1), self.spread(big_peak, 1),
                    self.spread(small_growth, 1), self.spread(big_growth, 1),
                    "failed" if diff is None else "%+.1f" % diff))
        for contender in XFER_CONFIGS:
            entries = worst.get(contender, [])
            if not entries or any(d is None for d, _, _ in entries):
                targets.append("- peak working set flat in file size, block size %s: no figures: missed" %
                               BLOCK_LABELS[contender])
                continue
            largest = max(d for d, _, _ in entries)
            targets.append("- peak working set flat in file size, block size %s: the %d MB file grows the host by "
                           "%s MB more than the 1 MB file (ratio of peaks %s), target ≤ %+.1f MB: %s" % (
                               BLOCK_LABELS[contender], big, ", ".join("%+.1f (%s)" % (d, l) for d, l, _ in entries),
                               ", ".join("%.2f" % q for _, _, q in entries), MEMORY_FLAT_MB,
                               verdict(largest, MEMORY_FLAT_MB)))
        queue_runs = self.results.get(("4-queue", "xfer"), [])
        peak = self.values("4-queue", "xfer", "peak_ws_mb")
        base = self.values("4-queue", "xfer", "base_ws_mb")
        growth = [p - b for p, b in zip(peak, base)] if peak and base else None
        lines += ["", "| %s jobs queued behind a running one (FTP mode) | peak working set | growth over idle host |"
                  % format(self.args.queue, ","), "|---|---|---|",
                  "| | %s | %s |" % (self.spread(peak, 1), self.spread(growth, 1))]
        if queue_runs and all(r["ok"] for r in queue_runs):
            secs = [r["seconds"] for r in queue_runs]
            busy = all(r.get("busy") == 1 for r in queue_runs)
            lines += ["", "Queueing the %s jobs took %s s; the first job was %s while they were queued." % (
                format(self.args.queue, ","), self.spread(secs, 2),
                "still running" if busy else "NOT always still running")]
        if growth:
            g = statistics.median(growth)
            targets.append("- %s queued jobs: the host grows by %.1f MB, target ≤ %.0f MB: %s" % (
                format(self.args.queue, ","), g, QUEUE_WS_MB, verdict(g, QUEUE_WS_MB)))
        lines.append("")
        return lines

    @staticmethod
    def cell(value):
        if isinstance(value, bool):
            return "yes" if value else "no"
        if isinstance(value, (list, tuple)) and value and all(isinstance(v, (int, float)) for v in value):
            return Bench.spread(list(value), 3)
        if isinstance(value, float):
            return "%.3f" % value
        return str(value).replace("|", "/").replace("\n", " ")

    def report_capped(self, targets):
        expected = CAPPED_SIZE / CAPPED_RATE
        low, high = expected * (1 - CAPPED_TOLERANCE), expected * (1 + CAPPED_TOLERANCE)
        lines = ["## A capped file (workload 6)", "",
                 "One %d MiB file with `MaxBytesPerSecond` %d (%d MiB/s), which allows %.1f s; seconds from "
                 "`XferAddFile` to the return of `XferWaitAll` (the request included), median (min–max), and the "
                 "mean rate of the median run. Target: %.2f to %.2f s (±%d %%)." % (
                     CAPPED_SIZE >> 20, CAPPED_RATE, CAPPED_RATE >> 20, expected, low, high,
                     round(CAPPED_TOLERANCE * 100)), "",
                 "| mode | block size | seconds | MiB/s | against %.1f s |" % expected, "|---|---|---|---|---|"]
        for mode, label in MODES:
            for contender in XFER_CONFIGS:
                secs = self.values("6-" + mode, contender)
                if not secs:
                    lines.append("| %s | %s | failed | | |" % (label, BLOCK_LABELS[contender]))
                    targets.append("- %d MB at %d MB/s, %s, block size %s: no figures: missed" % (
                        CAPPED_SIZE >> 20, CAPPED_RATE >> 20, label, BLOCK_LABELS[contender]))
                    continue
                median = statistics.median(secs)
                within = low <= median <= high
                lines.append("| %s | %s | %s | %.2f | %+.1f %% |" % (
                    label, BLOCK_LABELS[contender], self.spread(secs), (CAPPED_SIZE / median) / (1 << 20),
                    (median / expected - 1) * 100))
                targets.append("- %d MB at %d MB/s, %s, block size %s: median %.2f s, target %.2f to %.2f s: %s" % (
                    CAPPED_SIZE >> 20, CAPPED_RATE >> 20, label, BLOCK_LABELS[contender], median, low, high,
                    "met" if within else "missed"))
        lines.append("")
        return lines

    def report_cancel(self, targets):
        lines = ["## xferget: the delay of a Ctrl+C (workload 5)", "",
                 "From the Ctrl+C, pressed on a pseudo-terminal after about 1 s of data of a %d MB file, to "
                 "xferget's exit (status 130, no partial file); `bench/xferget_cancel.py`, %d rounds per mode."
                 % (100, self.args.rounds), ""]
        if isinstance(self.cancel, str):
            lines += ["failed: " + self.cancel, ""]
            targets.append("- xferget Ctrl+C delay: no figures: missed")
            return lines
        lines += ["| mode | each run, ms | median ms | max ms | on disk at the Ctrl+C, MB (median) |",
                  "|---|---|---|---|---|"]
        for name, measured in self.cancel.items():
            delays = measured.get("delays_ms") or []
            received = measured.get("received") or []
            if not measured.get("ok") or not delays:
                lines.append("| %s | failed: %s | | | |" % (name, self.cell("; ".join(measured.get("errors") or []))))
                targets.append("- xferget Ctrl+C delay, %s: no figures: missed" % name)
                continue
            median = statistics.median(delays)
            lines.append("| %s | %s | %.0f | %.0f | %.1f |" % (
                name, ", ".join("%.0f" % d for d in delays), median, max(delays),
                statistics.median(received) / 1e6 if received else 0.0))
            targets.append("- xferget Ctrl+C delay, %s: median %.3f s, target ≤ %.1f s: %s" % (
                name, median / 1000.0, CANCEL_DELAY_S, verdict(median / 1000.0, CANCEL_DELAY_S)))
        lines.append("")
        return lines

    def report(self):
        lines = self.header()
        targets = []
        if "1" in self.args.only:
            lines += self.report_big(targets)
        if "2" in self.args.only:
            lines += self.report_small(targets)
        if "3" in self.args.only:
            lines += self.report_responsiveness(targets)
        if "4" in self.args.only:
            lines += self.report_memory(targets)
        if "5" in self.args.only and self.cancel is not None:
            lines += self.report_cancel(targets)
        if "6" in self.args.only:
            lines += self.report_capped(targets)
        if "7" in self.args.only:
            lines += self.report_batch()
        # A line may hold two targets (the timer's p99 and max): the verdicts are counted.
        met = sum(t.count(": met") for t in targets)
        missed = sum(t.count(": missed") for t in targets)
        lines += ["## Targets (reported, not asserted)", "",
                  "%d of %d met." % (met, met + missed) if targets else "No figures.", ""] + targets + [""]
        if self.failures:
            lines += ["## Failures", ""] + ["- " + f for f in self.failures] + [""]
        return "\n".join(lines)

    # Run ----------------------------------------------------------------------

    def run(self):
        for program in ("bench_xfer.exe", "bench_loop.exe", "bench_urlmon.exe", "xfercfg.exe", "xfer.dll"):
            if not os.path.exists(os.path.join(self.bin, program)):
                raise RuntimeError("%s is missing from %s: build first" % (program, self.bin))
        self.load_start = os.getloadavg()[0]
        self.prepare_wine()
        try:
            log("generating the files")
            self.generate()
            self.servers = Servers(self.served, self.work, self.env)
            self.servers.start()
            log("servers: FTP on port %d, HTTP on port %d" % (self.servers.ftp_port, self.servers.http_port))
            if "7" in self.args.only:
                self.servers.start_capped(BATCH_MAX_CONS)
                log("server: FTP with at most %d connections on port %d" % (BATCH_MAX_CONS,
                                                                            self.servers.capped_port))
            self.write_settings()
            if "1" in self.args.only:
                self.workload_big()
            elif "3" in self.args.only:
                self.workload_responsiveness()
            if "2" in self.args.only:
                self.workload_small()
            if "4" in self.args.only:
                self.workload_memory()
            if "6" in self.args.only:
                self.workload_capped()
            if "7" in self.args.only:
                self.workload_batch()
        finally:
            if self.servers is not None:
                self.servers.stop()
            if not self.args.keep_work:
                shutil.rmtree(self.work, ignore_errors=True)
        try:
            if "5" in self.args.only:
                self.workload_cancel()
        finally:
            if self.started_wineserver:
                subprocess.call(["wineserver", "-k"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=self.env)
        self.load_end = os.getloadavg()[0]
        table = self.report()
        print(table)
        if self.args.out:
            os.makedirs(os.path.dirname(os.path.abspath(self.args.out)), exist_ok=True)
            with open(self.args.out, "w") as f:
                f.write(table)
            log("written to %s" % self.args.out)
        if self.failures:
            log("bench FAILED: %d run(s) failed or produced a wrong file" % len(self.failures))
            return 1
        return 0


def main():
    if len(sys.argv) in (4, 5) and sys.argv[1] == "--serve-ftp":
        serve_ftp(sys.argv[2], int(sys.argv[3]), *[int(a) for a in sys.argv[4:]])
        return 0
    parser = argparse.ArgumentParser(description="Benchmarks of xfer.dll against bare WinINet loops and its peers.")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build folder (default: build)")
    parser.add_argument("--rounds", type=int, default=3, help="runs of each contender (default 3)")
    parser.add_argument("--out", default=os.path.join(HERE, "results", "latest.md"),
                        help="where the table is written ('' for nowhere)")
    parser.add_argument("--only", default="1234567", help="the workloads to run, e.g. 12 (default 1234567)")
    parser.add_argument("--big-mb", type=int, default=100, help="size of the large file in MB (default 100)")
    parser.add_argument("--small-count", type=int, default=500, help="number of 4 KB files (default 500)")
    parser.add_argument("--medium-count", type=int, default=200, help="number of 64 KB files (default 200)")
    parser.add_argument("--queue", type=int, default=100000, help="jobs queued in workload 4 (default 100000)")
    parser.add_argument("--keep-work", action="store_true", help="keep the generated files and logs")
    parser.add_argument("--keep-wineserver", action="store_true", help="leave the wineserver running")
    args = parser.parse_args()
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")
    if args.small_count < 0 or args.medium_count < 0:
        parser.error("the counts of files cannot be negative")
    return Bench(args).run()


if __name__ == "__main__":
    sys.exit(main())
