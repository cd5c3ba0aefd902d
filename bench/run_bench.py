#!/usr/bin/python3
"""Runs the benchmarks of xfer.dll and prints (and writes) the table.

    run_bench.py --build DIR [--rounds N] [--out FILE] [--only LIST] [--big-mb N]
                 [--small-count N] [--queue N]

Starts its own servers on free loopback ports (pyftpdlib for FTP,
`python3 -m http.server` for HTTP), generates the files, runs every contender
interleaved (A B C A B C ...) --rounds times, checks the SHA-256 of every
downloaded file and stops everything it started. Timing is reported, never
judged: the run fails only when a contender fails or a file differs.

The Windows programs run under Wine in WINEPREFIX (the build folder's own
prefix when it is not set); curl runs natively.
"""

import argparse
import datetime
import hashlib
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

CONTENDERS = ["xfer", "floor", "bare64k", "urlmon", "curl"]
MODES = [("ftp", "FTP mode"), ("url", "URL mode"), ("http", "second mode (HTTP)")]
PROXY_VARIABLES = ("http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",
                   "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY")

# Targets, reported beside the figures.
FLOOR_MARGIN = 1.05
GAP_P99_MS = 60.0
QUEUE_WS_MB = 60.0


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


def serve_ftp(root, port):
    """The FTP server process: one user, read-only, from the environment."""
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
    server.max_cons = 256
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
        self.gaps = []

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
        # Wine's FtpFindFirstFileA lists the whole folder of the name and
        # parses the listing a byte at a time (about 14 ms an entry here), so
        # every small file has a folder of its own and the root holds three
        # entries; otherwise the listing, not the transfer, is measured.
        self.small = ["small/%04d/s%04d.bin" % (i, i) for i in range(self.args.small_count)]
        for name in self.small:
            files[name] = 4096
        for name, size in files.items():
            data = os.urandom(size)
            path = os.path.join(self.served, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            self.hashes[name] = hashlib.sha256(data).hexdigest()
        self.small_list = os.path.join(self.work, "small.txt")
        with open(self.small_list, "w") as f:
            f.write("\n".join(self.small) + "\n")

    def write_settings(self):
        self.settings = os.path.join(self.work, "bench.ini")
        sections = {"ftp": "127.0.0.1", "url": "127.0.0.1:%d" % self.servers.ftp_port, "http": "127.0.0.1"}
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

    def wine(self, program, arguments, extra_env=None):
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

    def run_curl(self, mode, names, out):
        if not os.path.exists(CURL):
            return {"ok": False, "error": "%s is not installed (apt-get install curl)" % CURL}
        config = os.path.join(self.work, "curl.conf")
        lines = ["silent", "show-error", "fail"]
        if mode == "http":
            base = "http://127.0.0.1:%d/" % self.servers.http_port
        else:
            base = "ftp://127.0.0.1:%d/" % self.servers.ftp_port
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

    def run_contender(self, contender, mode, names, listed=False, xfer_extra=()):
        out = self.out_dir(contender, names)
        wout = windows_path(out)
        port = self.servers.http_port if mode == "http" else self.servers.ftp_port
        name_args = ["--list", windows_path(self.small_list)] if listed else list(names)
        if contender == "xfer":
            result = self.wine("bench_xfer.exe", ["--mode", mode, "--port", str(port), "--settings",
                                                  windows_path(self.settings), "--section", mode,
                                                  "--dir", wout] + list(xfer_extra) + name_args)
        elif contender in ("floor", "bare64k"):
            flag = "--floor" if contender == "floor" else "--bare"
            result = self.wine("bench_loop.exe", ["--mode", mode, "--port", str(port), "--dir", wout, flag]
                               + name_args)
        elif contender == "urlmon":
            scheme = "http" if mode == "http" else "ftp"
            result = self.wine("bench_urlmon.exe", ["--scheme", scheme, "--port", str(port), "--dir", wout]
                               + name_args)
        else:
            result = self.run_curl(mode, names, out)
        if result["ok"]:
            result = self.verify(result, out, names)
        shutil.rmtree(out, ignore_errors=True)
        return result

    def verify(self, result, out, names):
        for name in names:
            path = os.path.join(out, name)
            if not os.path.exists(path):
                return {"ok": False, "error": "%s was not written" % name}
            if sha256(path) != self.hashes[name]:
                return {"ok": False, "error": "%s differs from the served file" % name}
        return result

    def record(self, key, contender, result, round_number):
        self.results.setdefault((key, contender), []).append(result)
        if result["ok"]:
            log("  [%s] round %d %-8s %8.3f s" % (key, round_number, contender, result["seconds"]))
        else:
            log("  [%s] round %d %-8s FAILED: %s" % (key, round_number, contender, result["error"]))
            self.failures.append("%s %s round %d: %s" % (key, contender, round_number, result["error"]))

    # Workloads ----------------------------------------------------------------

    def workload_throughput(self):
        rounds = self.args.rounds
        if "1" in self.args.only:
            for mode, _ in MODES:
                key = "1-" + mode
                log("workload 1, %s: %d MB file" % (mode, self.args.big_mb))
                for r in range(1, rounds + 1):
                    for contender in CONTENDERS:
                        if contender == "xfer" and mode == "ftp" and "3" in self.args.only:
                            # Workload 3 rides on these runs: the timer costs the
                            # host one dispatch per 55 ms slice at most.
                            result = self.run_with_timer()
                            self.record("3", "xfer", result, r)
                        else:
                            result = self.run_contender(contender, mode, ["big.bin"])
                        self.record(key, contender, result, r)
        if "2" in self.args.only:
            log("workload 2: %d files of 4 KB in FTP mode" % len(self.small))
            for r in range(1, rounds + 1):
                for contender in CONTENDERS:
                    self.record("2", contender, self.run_contender(contender, "ftp", self.small, listed=True), r)

    def run_with_timer(self):
        gaps_file = os.path.join(self.work, "gaps.txt")
        result = self.run_contender("xfer", "ftp", ["big.bin"],
                                    xfer_extra=["--timer", "--gaps", windows_path(gaps_file)])
        if result["ok"]:
            with open(gaps_file) as f:
                self.gaps.extend(float(line) for line in f if line.strip())
        if os.path.exists(gaps_file):
            os.remove(gaps_file)
        return result

    def workload_responsiveness(self):
        log("workload 3: a 10 ms timer in the xfer host during workload 1 in FTP mode")
        for r in range(1, self.args.rounds + 1):
            self.record("3", "xfer", self.run_with_timer(), r)

    def workload_memory(self):
        log("workload 4: peak working set of the xfer host")
        for r in range(1, self.args.rounds + 1):
            self.record("4-1mb", "xfer", self.run_contender("xfer", "ftp", ["one.bin"]), r)
            if "1" not in self.args.only:
                self.record("4-big", "xfer", self.run_contender("xfer", "ftp", ["big.bin"]), r)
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
        va, vb = self.values(key, a), self.values(key, b)
        if not va or not vb:
            return None
        return statistics.median(va) / statistics.median(vb)

    def report(self):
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
        lines = [
            "# Xfer benchmarks",
            "",
            "Run %s on %d cores (%s), %s, Python %s servers on loopback (pyftpdlib for FTP, "
            "`python3 -m http.server` for HTTP); %d rounds per contender, interleaved." % (
                now, os.cpu_count() or 0, cpu, wine_version, sys.version.split()[0], self.args.rounds),
            "Load average of the machine: %.1f at the start, %.1f at the end (other work on it slows "
            "some runs; interleaving spreads that over the contenders)." % (self.load_start, os.getloadavg()[0]),
            "Times are seconds of the transfer phase (first request to last file closed; for curl the whole "
            "process), median (min–max). Ratios are of medians; above 1 means xfer is slower.",
            "",
            "## Throughput (workloads 1 and 2)",
            "",
            "| workload | " + " | ".join(CONTENDERS) + " | xfer/floor | xfer/bare64k | xfer/urlmon | xfer/curl |",
            "|---" * (len(CONTENDERS) + 5) + "|",
        ]
        rows = []
        if "1" in self.args.only:
            rows += [("1-" + mode, "1. %d MB, %s" % (self.args.big_mb, label)) for mode, label in MODES]
        if "2" in self.args.only:
            rows.append(("2", "2. %d × 4 KB, FTP mode" % len(self.small)))
        for key, label in rows:
            cells = [self.spread(self.values(key, c), 3 if key == "2" else 2) for c in CONTENDERS]
            ratios = []
            for other in CONTENDERS[1:]:
                r = self.ratio(key, "xfer", other)
                ratios.append("—" if r is None else "%.2f" % r)
            lines.append("| %s | %s | %s |" % (label, " | ".join(cells), " | ".join(ratios)))
        lines += ["", "urlmon and curl have no FTP connection mode: their FTP and URL rows both fetch an "
                  "`ftp://` URL. urlmon makes one call (and one connection) per file.", ""]

        targets = []
        for key, label in rows:
            r = self.ratio(key, "xfer", "floor")
            if r is not None:
                # Other load on the machine only ever slows a run, so the
                # ratio of the fastest runs is given beside that of the medians.
                best = min(self.values(key, "xfer")) / min(self.values(key, "floor"))
                targets.append("- %s: xfer/floor %.3f (fastest runs: %.3f), target ≤ %.2f: %s" % (
                    label, r, best, FLOOR_MARGIN, "met" if r <= FLOOR_MARGIN else "missed"))

        if "3" in self.args.only:
            lines += ["## Host responsiveness (workload 3)", "",
                      "A 10 ms timer in the xfer host during workload 1 in FTP mode; gaps between the timer "
                      "messages dispatched inside `XferWaitAll` (from its entry, and up to its return), pooled "
                      "over all rounds.", "",
                      "| timer messages per run | median gap ms | p99 gap ms | max gap ms | progress messages "
                      "taken inside the wait, of those posted | the rest taken after the return, s |",
                      "|---|---|---|---|---|---|"]
            runs = self.results.get(("3", "xfer"), [])
            gaps = sorted(self.gaps) if runs and all(r["ok"] for r in runs) else []
            if gaps:
                p99 = gaps[min(len(gaps) - 1, max(0, int(0.99 * len(gaps) + 0.999999) - 1))]
                per_run = statistics.median([r["gaps"] - 1 for r in runs])
                taken = statistics.median([r["progress_in_wait"] for r in runs])
                posted = statistics.median([r["progress"] for r in runs])
                drain = statistics.median([r["drain_seconds"] for r in runs])
                lines.append("| %d | %.1f | %.1f | %.1f | %d of %d | %.2f |" % (
                    per_run, statistics.median(gaps), p99, gaps[-1], taken, posted, drain))
                targets.append("- timer gap p99 %.1f ms, target ≤ %.0f ms: %s" % (
                    p99, GAP_P99_MS, "met" if p99 <= GAP_P99_MS else "missed"))
                lines += ["", "A window's timer message comes only when no posted message waits. The host "
                          "takes at most 30 messages per 55 ms slice inside `XferWaitAll`, while the worker "
                          "posts one progress message per 2048-byte block; once that backlog builds, no timer "
                          "message is dispatched until the wait returns, and the host takes the rest of the "
                          "backlog after it. (The floor's host has the same backlog.)"]
            else:
                lines.append("| failed | | | | | |")
            lines.append("")

        if "4" in self.args.only:
            big_key = "1-ftp" if "1" in self.args.only else "4-big"
            lines += ["## Memory (workload 4)", "",
                      "Peak working set of the xfer host process (Wine's own share included), and its growth "
                      "over the same host idle after `XferOpen`; MB, median (min–max).", "",
                      "| case | peak working set | growth over idle host |", "|---|---|---|"]
            cases = [("4-1mb", "1 MB file, FTP mode"), (big_key, "%d MB file, FTP mode" % self.args.big_mb),
                     ("4-queue", "%s jobs queued behind a running one" % format(self.args.queue, ","))]
            peaks = {}
            for key, label in cases:
                peak = self.values(key, "xfer", "peak_ws_mb")
                base = self.values(key, "xfer", "base_ws_mb")
                growth = [p - b for p, b in zip(peak, base)] if peak and base else None
                peaks[key] = (peak, growth)
                lines.append("| %s | %s | %s |" % (label, self.spread(peak, 1), self.spread(growth, 1)))
            queue_runs = self.results.get(("4-queue", "xfer"), [])
            if queue_runs and all(r["ok"] for r in queue_runs):
                secs = [r["seconds"] for r in queue_runs]
                busy = all(r.get("busy") == 1 for r in queue_runs)
                lines += ["", "Queueing the %s jobs took %s s; the first job was %s while they were queued." % (
                    format(self.args.queue, ","), self.spread(secs, 2),
                    "still running" if busy else "NOT always still running")]
            small_growth, big_growth = peaks["4-1mb"][1], peaks[big_key][1]
            if small_growth and big_growth:
                diff = statistics.median(big_growth) - statistics.median(small_growth)
                targets.append("- peak working set, %d MB file against 1 MB: %+.1f MB growth difference "
                               "(target: flat)" % (self.args.big_mb, diff))
            queue_peak = peaks["4-queue"][0]
            if queue_peak:
                q = statistics.median(queue_peak)
                growth = peaks["4-queue"][1]
                g = statistics.median(growth)
                targets.append("- %s queued jobs: the host grows by %.1f MB (peak working set %.1f MB, of which "
                               "%.1f MB is the idle host under Wine), target ≤ %.0f MB: %s" % (
                                   format(self.args.queue, ","), g, q, q - g, QUEUE_WS_MB,
                                   "met" if g <= QUEUE_WS_MB else "missed"))
            lines.append("")

        lines += ["## Targets (reported, not asserted)", ""] + (targets or ["- no figures"]) + [""]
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
            self.write_settings()
            self.workload_throughput()
            if "3" in self.args.only and "1" not in self.args.only:
                self.workload_responsiveness()
            if "4" in self.args.only:
                self.workload_memory()
        finally:
            if self.servers is not None:
                self.servers.stop()
            if self.started_wineserver:
                subprocess.call(["wineserver", "-k"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=self.env)
            if not self.args.keep_work:
                shutil.rmtree(self.work, ignore_errors=True)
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
    if len(sys.argv) == 4 and sys.argv[1] == "--serve-ftp":
        serve_ftp(sys.argv[2], int(sys.argv[3]))
        return 0
    parser = argparse.ArgumentParser(description="Benchmarks of xfer.dll against its floor and its peers.")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build folder (default: build)")
    parser.add_argument("--rounds", type=int, default=3, help="runs of each contender (default 3)")
    parser.add_argument("--out", default=os.path.join(HERE, "results", "latest.md"),
                        help="where the table is written ('' for nowhere)")
    parser.add_argument("--only", default="1234", help="the workloads to run, e.g. 12 (default 1234)")
    parser.add_argument("--big-mb", type=int, default=100, help="size of the large file in MB (default 100)")
    parser.add_argument("--small-count", type=int, default=500, help="number of 4 KB files (default 500)")
    parser.add_argument("--queue", type=int, default=100000, help="jobs queued in workload 4 (default 100000)")
    parser.add_argument("--keep-work", action="store_true", help="keep the generated files and logs")
    parser.add_argument("--keep-wineserver", action="store_true", help="leave the wineserver running")
    args = parser.parse_args()
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")
    return Bench(args).run()


if __name__ == "__main__":
    sys.exit(main())
