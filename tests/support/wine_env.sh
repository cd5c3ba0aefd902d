# Sourced by the shell tests and tools/demo.sh: the Wine environment of a
# build tree, reg.exe, the library's registry keys, and the start and stop of
# the local servers (each writes DIR/port once it listens and ends when
# DIR/stop appears). Every helper tolerates `set -e`.
#
#   wine_env BUILD_DIR RUNNER    RUNNER runs a Windows program: wine, or
#                                BUILD_DIR/wine-run.sh (the tree's prefix and loader)

connection_key='HKLM\SOFTWARE\Xfer\Connection'
user_connection_key='HKCU\Software\Xfer\Connection'  # read before connection_key, value by value
install_key='HKLM\SOFTWARE\Xfer'

wine_env() {
  wine_runner=$2
  export WINEPREFIX=${WINEPREFIX:-$1/wineprefix} WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
  # A proxy of the user's must not reach the servers on 127.0.0.1.
  unset http_proxy https_proxy ftp_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
}

# By its full path: a reg.exe in the current folder would be run instead.
reg() { "$wine_runner" 'C:\windows\system32\reg.exe' "$@" </dev/null >/dev/null 2>&1; }

# save_key KEY FILE: KEY exported to FILE (in the current folder), or no FILE
# when there is no KEY.
save_key() { reg export "$1" "$2" /y || rm -f "$2"; }

# restore_key KEY PATH: KEY as it was when save_key wrote PATH.
restore_key() {
  reg delete "$1" /f || true
  if [ -f "$2" ]; then (cd "$(dirname "$2")" && reg import "$(basename "$2")") || true; fi
}

# wait_for_port DIR PID: prints the server's port once it listens; fails when
# it has not within 5 s or has ended.
wait_for_port() {
  local _
  for _ in $(seq 100); do
    [ -f "$1/port" ] && break
    kill -0 "$2" 2>/dev/null || break
    sleep 0.05
  done
  [ -f "$1/port" ] && cat "$1/port"
}

# stop_server DIR PID: asks the server to stop, kills it after 3 s.
stop_server() {
  [ -n "$2" ] || return 0
  : >"$1/stop" 2>/dev/null || true
  local _
  for _ in $(seq 60); do kill -0 "$2" 2>/dev/null || break; sleep 0.05; done
  kill "$2" 2>/dev/null || true
  wait "$2" 2>/dev/null || true
}
