#!/usr/bin/env bash
# The demo behind `./run demo`: serves three sample files from a local FTP
# server, fetches them with xferget under Wine and checks what arrived.
#
#   tools/demo.sh BUILD_DIR
#
# Everything lives in BUILD_DIR/demo; the server listens on 127.0.0.1 only,
# with a password made up for this run, and is stopped on every way out.
set -euo pipefail

build=$(cd "${1:?usage: tools/demo.sh BUILD_DIR}" && pwd)
demo="$build/demo"
bin="$build/bin"
# shellcheck source=../tests/support/wine_env.sh
. "$(dirname "${BASH_SOURCE[0]}")/../tests/support/wine_env.sh"
wine_env "$build" wine

section=demo

names=(sample-1KB.bin sample-1MB.bin sample-50MB.bin)
sizes=(1024 1048576 52428800)

server_pid=
registry_saved=0

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  stop_server "$demo/server" "$server_pid"
  # The prefix is the project's: put back the connection options it had.
  if [ "$registry_saved" = 1 ]; then restore_key "$connection_key" "$demo/connection.reg"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for program in xferget.exe xfercfg.exe xfer.dll; do
  [ -f "$bin/$program" ] || { echo "demo: $bin/$program is missing; build first" >&2; exit 1; }
done

rm -rf "$demo"
mkdir -p "$demo/files" "$demo/downloads" "$demo/server"
cd "$demo"

echo "demo: making the sample files in $demo/files"
for i in "${!names[@]}"; do
  head -c "${sizes[$i]}" /dev/urandom >"files/${names[$i]}"
done

# The server: pyftpdlib, one read-only user, a free port on 127.0.0.1. The
# password reaches it through its environment, never its command line, and
# it ends by itself after two minutes should everything else fail.
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
server_script='
import os, sys, time
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, state = sys.argv[1], sys.argv[2]
authorizer = DummyAuthorizer()
authorizer.add_user("demo", os.environ.pop("DEMO_PASSWORD"), root, perm="elr")
handler = type("Handler", (FTPHandler,), {"authorizer": authorizer, "permit_foreign_addresses": False})
server = FTPServer(("127.0.0.1", 0), handler)
with open(os.path.join(state, "port.tmp"), "w") as f:
    f.write("%d\n" % server.address[1])
os.replace(os.path.join(state, "port.tmp"), os.path.join(state, "port"))
deadline = time.monotonic() + 120
while not os.path.exists(os.path.join(state, "stop")) and time.monotonic() < deadline:
    server.serve_forever(timeout=0.05, blocking=False)
server.close_all()
'
# A session of its own: a Ctrl+C meant for xferget must not stop the server.
DEMO_PASSWORD=$password setsid /usr/bin/python3 -c "$server_script" "$demo/files" "$demo/server" \
  </dev/null >"$demo/server/log" 2>&1 &
server_pid=$!
if ! port=$(wait_for_port server "$server_pid"); then
  echo "demo: the FTP server did not start:" >&2
  cat server/log >&2
  exit 1
fi
echo "demo: FTP server (pyftpdlib) on 127.0.0.1:$port, user demo, a password made up for this run"

echo "demo: writing the settings file $demo/xfer.ini (section $section) with xfercfg"
wine "$bin/xfercfg.exe" set xfer.ini "$section" server 127.0.0.1 </dev/null
wine "$bin/xfercfg.exe" set xfer.ini "$section" user demo </dev/null
printf '%s\n' "$password" | wine "$bin/xfercfg.exe" set xfer.ini "$section" password -
unset password

echo "demo: connection options in $connection_key of $WINEPREFIX: FtpMode=1 FtpPort=$port PassiveFtp=1"
save_key "$connection_key" connection.reg
registry_saved=1
reg add "$connection_key" /v FtpMode /t REG_DWORD /d 1 /f
reg add "$connection_key" /v FtpPort /t REG_DWORD /d "$port" /f
reg add "$connection_key" /v PassiveFtp /t REG_DWORD /d 1 /f

echo "demo: wine xferget.exe --settings xfer.ini --section $section --dir downloads ${names[*]}"
echo
set +e
wine "$bin/xferget.exe" --settings xfer.ini --section "$section" --dir downloads "${names[@]}"
xferget_status=$?
set -e
echo
if [ "$xferget_status" -eq 130 ]; then
  echo "demo: cancelled" >&2
  exit 130
fi

echo "demo: checking each file's SHA-256 against the served one"
printf '%-16s %10s  %-18s %-18s %s\n' file bytes served downloaded result
failures=0
for name in "${names[@]}"; do
  served=$(sha256sum "files/$name" | cut -c1-16)
  if [ -f "downloads/$name" ]; then
    got=$(sha256sum "downloads/$name" | cut -c1-16)
    bytes=$(stat -c %s "downloads/$name")
  else
    got=missing
    bytes=-
  fi
  if [ "$got" = "$served" ]; then result=match; else result=MISMATCH; failures=$((failures + 1)); fi
  printf '%-16s %10s  %-18s %-18s %s\n' "$name" "$bytes" "$served" "$got" "$result"
done
echo
echo "demo: served files:     $demo/files"
echo "demo: downloaded files: $demo/downloads"
echo "demo: server log:       $demo/server/log"
if [ "$failures" -ne 0 ] || [ "$xferget_status" -ne 0 ]; then
  echo "demo: FAILED ($failures checksum mismatch(es), xferget exit status $xferget_status)" >&2
  exit 1
fi
echo "demo: every checksum matches"
