#!/usr/bin/env bash
# xferget end to end: against a local FTP server, what it fetches, what it
# prints on a pipe, and the code and plain words it gives for each common
# failure, with the detail the library gives behind it (the server's reply,
# an HTTP status, a refused certificate); a Ctrl+C that ends a large file at once and leaves no partial
# file behind, or with Resume says which part it kept; the help and the
# messages as a console of 50 and 80 columns shows them; names that the
# prefix's code page (1252) cannot hold, on disk, piped and on a console.
#
#   tests/tools/xferget_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail

build=${1:?usage: xferget_test.sh BUILD_DIR SOURCE_DIR}
source_dir=${2:?usage: xferget_test.sh BUILD_DIR SOURCE_DIR}
run="$build/wine-run.sh"
bin="$build/bin"
export WINEPREFIX="$build/wineprefix"
# shellcheck source=../support/wine_env.sh
. "$source_dir/tests/support/wine_env.sh"
wine_env "$build" "$run"

work=$(mktemp -d "$build/xferget-test.XXXXXX")
# A short folder for the settings file of the console runs: a path wider
# than a row of 50 columns would have to be cut inside.
short=$(mktemp -d /tmp/xg.XXXXXX)
server_pid=
stall_pid=
http_pid=
https_pid=
failures=0

cleanup() {
  stop_server "$work/stall" "$stall_pid"
  stop_server "$work/http" "$http_pid"
  stop_server "$work/https" "$https_pid"
  stop_server "$work/state" "$server_pid"
  reg delete "$install_key" /v InstallDir /f
  reg delete "$install_key" /v Path /f
  [ -f "$work/install.reg" ] && (cd "$work" && reg import install.reg)
  restore_key "$connection_key" "$work/connection.reg"
  restore_key "$user_connection_key" "$work/user-connection.reg"
  rm -rf "$work" "$short"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

set_number() { reg add "$connection_key" /v "$1" /t REG_DWORD /d "$2" /f || fail "reg add $1"; }

cd "$work" || exit 1
mkdir -p root state down
head -c 102400 /dev/urandom >root/ok.bin
head -c 2048 /dev/urandom >root/second.bin
head -c 104857600 /dev/urandom >root/big.bin

/usr/bin/python3 "$source_dir/tests/fixtures/serve.py" ftp --dir "$work/state" --root "$work/root" \
  --user tester --password right-one --lifetime 120 </dev/null >/dev/null 2>&1 &
server_pid=$!
port=$(wait_for_port state "$server_pid") || { echo "FAIL: the FTP server did not start"; cat state/log; exit 1; }
closed_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

write_settings() { # FILE SERVER PASSWORD
  "$run" "$bin/xfercfg.exe" set "$1" main server "$2" </dev/null &&
    "$run" "$bin/xfercfg.exe" set "$1" main user tester </dev/null &&
    "$run" "$bin/xfercfg.exe" set "$1" main password "$3" </dev/null || fail "xfercfg for $1"
}
write_settings good.ini 127.0.0.1 right-one
write_settings wrong.ini 127.0.0.1 wrong-one
write_settings url.ini "127.0.0.1:$port" right-one

save_key "$connection_key" connection.reg
save_key "$user_connection_key" user-connection.reg
reg delete "$user_connection_key" /f
save_key "$install_key" install.reg
set_number FtpMode 1
set_number PassiveFtp 1

# A drive letter that this prefix does not map.
missing_drive=
for letter in q r s t u v w x y; do
  [ -e "$WINEPREFIX/dosdevices/$letter:" ] || { missing_drive=${letter^^}; break; }
done

# Runs xferget with output on pipes (files); sets status, out, err.
xferget() {
  local attempt
  for attempt in 1 2; do
    "$run" "$bin/xferget.exe" "$@" </dev/null >out.txt 2>err.txt
    status=$?
    out=$(cat out.txt)
    err=$(cat err.txt)
    # xferget always says why it fails; a silent failure is Wine not having
    # started it (seen once in a 64-bit prefix), so it gets one more try.
    [ "$status" -ne 0 ] && [ -z "$out$err" ] || break
    echo "note: xferget $* ended with $status and no output; trying once more"
  done
}

expect() { # NAME STATUS TEXT... : the exit status, and each TEXT in stdout or stderr
  local name=$1 want=$2 text
  shift 2
  [ "$status" = "$want" ] || fail "$name: exit status $status, expected $want; output: $out $err"
  for text in "$@"; do
    case "$out$err" in *"$text"*) ;; *) fail "$name: no \"$text\" in: $out $err" ;; esac
  done
}

same_file() { cmp -s "root/$1" "down/$1" || fail "$2: down/$1 differs from root/$1"; }

# Runs xferget on a pseudo-terminal COLUMNS wide, as Wine's console shows it
# there; sets status and screen (its rows).
on_console() { # COLUMNS ARGS...
  local columns=$1
  shift
  screen=$(/usr/bin/python3 "$source_dir/tests/tools/console_screen.py" "$columns" "$run" "$bin/xferget.exe" "$@")
  status=$?
}

# One word a line; piped, Windows ends lines with CR LF.
# xferget ARGS in the background, a Ctrl+C a second after FILE has data, and
# a bounded wait for its end; sets status, out and err.
interrupt_once_there() { # NAME FILE ARGS...
  local name=$1 file=$2 pid ended=
  shift 2
  "$run" "$bin/xferget.exe" "$@" </dev/null >out.txt 2>err.txt &
  pid=$!
  for _ in $(seq 400); do [ -s "$file" ] && break; sleep 0.05; done
  sleep 1
  kill -INT "$pid"
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || { ended=1; break; }; sleep 0.05; done
  if [ -z "$ended" ]; then
    fail "$name: xferget still running 10 s after the Ctrl+C"
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid"
  status=$?
  out=$(cat out.txt)
  err=$(cat err.txt)
}

words() { tr -d '\r' | tr -s ' \n' '\n\n' | sed '/^$/d'; }

# The columns TEXT takes on a terminal: two for a wide character, none for
# a combining mark.
columns() { # TEXT
  /usr/bin/python3 -c '
import sys, unicodedata
width = lambda c: 0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1
print(sum(width(c) for c in sys.argv[1]))' "$1"
}
# The column at which TEXT starts in ROW; -1 when it is not there.
column_of() { # ROW TEXT
  case "$1" in *"$2"*) columns "${1%%"$2"*}" ;; *) echo -1 ;; esac
}

# Every row of the screen shorter than COLUMNS, and the same words as TEXT
# in the same order: broken between words, never inside one.
wrapped_at() { # NAME COLUMNS TEXT
  local name=$1 columns=$2 text=$3 long
  long=$(awk -v c="$columns" 'length($0) >= c' <<<"$screen")
  [ -z "$long" ] || fail "$name: rows of $columns columns or more: $long"
  [ "$(wc -l <<<"$screen")" -gt 1 ] || fail "$name: not wrapped at $columns columns: $screen"
  [ "$(words <<<"$screen")" = "$(words <<<"$text")" ] || fail "$name: at $columns columns the words differ from the piped text: $screen"
}

# --- files arrive: asynchronous and synchronous, lines for a pipe ----------
set_number FtpPort "$port"
for mode in "" --sync; do
  rm -f down/*
  xferget --settings good.ini --dir down $mode ok.bin second.bin
  expect "arrive $mode" 0 "start    ok.bin  (102400 bytes)" "arrived  ok.bin  102400 bytes in" \
    "arrived  second.bin  2048 bytes in" "2 of 2 files arrived in" "total    104448 bytes (102.0 KiB) in"
  [ -z "$err" ] || fail "arrive $mode: unexpected error output: $err"
  same_file ok.bin "arrive $mode"
  same_file second.bin "arrive $mode"
done

# --- names the code page cannot hold -----------------------------------------
# The prefix keeps code page 1252, which has no Japanese: the folder, the
# settings file in it and the printed names come out right only when they
# reach the system in UTF-16 and a pipe in UTF-8.
jp='dl-日本'
jp_full="Z:${work//\//\\}\\$jp"
mkdir -p "$jp"
"$run" "$bin/xfercfg.exe" set plain.ini 日本 server x </dev/null >out.txt 2>err.txt
status=$? out=$(cat out.txt) err=$(cat err.txt)
expect "section beyond the code page" 1 "the code page 1252 cannot hold: 日本"
[ ! -e plain.ini ] || fail "section beyond the code page: the file was written"
write_settings "$jp/good.ini" 127.0.0.1 right-one
xferget --settings "$jp/good.ini" --dir "$jp" --verbose ok.bin
expect "folder beyond the code page" 0 "settings $jp_full\\good.ini, section \"main\"" "into     $jp_full" \
  "arrived  ok.bin  102400 bytes in" "1 of 1 file arrived in $jp_full"
cmp -s root/ok.bin "$jp/ok.bin" || fail "folder beyond the code page: $jp/ok.bin is not the served file"
[ "$(ls "$jp")" = "$(printf 'good.ini\nok.bin')" ] || fail "folder beyond the code page: $jp holds $(ls "$jp")"
# Byte for byte: UTF-8, then the line's CR LF.
grep -qF "$(printf 'arrived in %s\\dl-\xe6\x97\xa5\xe6\x9c\xac\r' "${jp_full%\\*}")" out.txt ||
  fail "folder beyond the code page: the folder is not in UTF-8 on the pipe: $(od -c out.txt | tail -4)"
# On a console the same name, as its screen shows it.
mkdir -p "$short/$jp"
cp "$jp/good.ini" "$short/$jp/good.ini"
on_console 80 --settings "$short/$jp/good.ini" --dir "$short/$jp" ok.bin
[ "$status" = 0 ] || fail "folder beyond the code page on a console: exit status $status: $screen"
grep -qxF "1 of 1 file arrived in Z:${short//\//\\}\\$jp" <<<"$screen" ||
  fail "folder beyond the code page on a console: the folder is not shown as named: $screen"
cmp -s root/ok.bin "$short/$jp/ok.bin" || fail "folder beyond the code page on a console: ok.bin did not arrive"

# --- --keep-going, --quiet, --verbose ---------------------------------------
# One missing file among three: without --keep-going the run ends there; with
# it the library is opened again and the other two arrive, and the exit
# status still says that one did not.
for mode in "" --sync; do
  rm -f down/*
  xferget --settings good.ini --dir down $mode --keep-going ok.bin nothere.bin second.bin
  expect "keep going $mode" 1 "arrived  ok.bin  102400 bytes in" "arrived  second.bin  2048 bytes in" \
    "2 of 3 files arrived in" "XFER_E_REMOTE_FILE (-84)"
  grep -q "^nothere.bin.*failed: XFER_E_REMOTE_FILE (-84)" out.txt || fail "keep going $mode: no failure in the summary: $out"
  same_file ok.bin "keep going $mode"
  same_file second.bin "keep going $mode"
done
rm -f down/*
xferget --settings good.ini --dir down nothere.bin ok.bin
expect "no keep going" 1 "0 of 2 files arrived in"
[ ! -e down/ok.bin ] || fail "no keep going: ok.bin was fetched after the failure"

# --quiet: the failure and the count only.
rm -f down/*
xferget --settings good.ini --dir down --quiet --keep-going ok.bin nothere.bin second.bin
expect "quiet" 1 "failed   nothere.bin" "2 of 3 files arrived in" "XFER_E_REMOTE_FILE (-84)"
case "$out" in *start*|*arrived\ \ *|*total*|*"opening again"*) fail "quiet: more than failures and the count: $out" ;; esac
same_file second.bin "quiet"
xferget --settings good.ini --dir down --quiet ok.bin
expect "quiet, all arrive" 0 "1 of 1 file arrived in"
[ "$(wc -l <out.txt)" -eq 1 ] || fail "quiet, all arrive: more than one line: $out"

# --verbose: what the run used, where each option came from, and the detail
# as the failure happens; the password is never among it.
rm -f down/*
xferget --settings good.ini --dir down --verbose --keep-going nothere.bin ok.bin
expect "verbose" 1 "good.ini, section \"main\"" "mode     FTP mode" "detail   nothere.bin: " \
  "opening again" "arrived  ok.bin"
case "$out$err" in *right-one*) fail "verbose: the password was shown: $out $err" ;; esac
xferget --settings good.ini --quiet --verbose ok.bin
expect "quiet and verbose" 2 "exclude each other"
# Where each value came from: the per-user key before the machine-wide one.
reg add "$user_connection_key" /v FtpPort /t REG_DWORD /d "$port" /f || fail "reg add HKCU FtpPort"
set_number FtpPort 1
rm -f down/*
xferget --settings good.ini --dir down --verbose ok.bin
expect "verbose sources" 0 "[HttpMode: default, FtpMode: machine]" "port     $port  [FtpPort: per-user]" \
  "access   direct  [AccessType: default]" "arrived  ok.bin"
reg delete "$user_connection_key" /f
set_number FtpPort "$port"

# --- --check, --if-newer, --keep-time ----------------------------------------
# A list as sha256sum writes it, with one digest wrong: the other files
# arrive, the wrong one leaves the older copy as it was and is named with
# both digests, and the exit status says that one failed. Then, the files
# being there already, --if-newer leaves them; --keep-time gives a file the
# server's time.
cp root/second.bin root/third.bin
wrong=$(printf 'f%.0s' $(seq 64))
{ (cd root && sha256sum ok.bin); echo "$wrong  second.bin"; (cd root && sha256sum -b third.bin); } >list.sha256
rm -f down/*
echo "an older second.bin" >down/second.bin
xferget --settings good.ini --dir down --check list.sha256
expect "check" 1 "arrived  ok.bin" "arrived  third.bin" \
  "mismatch second.bin: SHA-256 expected $wrong, received $(sha256sum <root/second.bin | cut -c1-64)" \
  "XFER_E_CHECKSUM (-114)" "2 of 3 files arrived in" "; 0 unchanged, 1 failed"
same_file ok.bin "check"
same_file third.bin "check"
[ "$(cat down/second.bin)" = "an older second.bin" ] || fail "check: the older second.bin was replaced"
ls -a down | grep -q xfer- && fail "check: a temporary file was left: $(ls -a down)"
grep -v second.bin list.sha256 >right.sha256
xferget --settings good.ini --dir down --check right.sha256 --if-newer
expect "if newer" 0 "unchanged ok.bin" "unchanged third.bin" "0 of 2 files arrived in" "; 2 unchanged, 0 failed"
same_file ok.bin "if newer"
touch -d "2020-05-06 07:08:09 UTC" root/ok.bin
rm -f down/*
xferget --settings good.ini --dir down --keep-time ok.bin
expect "keep time" 0 "arrived  ok.bin"
[ "$(stat -c %Y down/ok.bin)" = "$(stat -c %Y root/ok.bin)" ] ||
  fail "keep time: down/ok.bin has $(stat -c %Y down/ok.bin), the server's $(stat -c %Y root/ok.bin)"
printf 'not a list\n' >bad.sha256
xferget --settings good.ini --dir down --check bad.sha256
expect "check, a bad list" 2 "bad.sha256: line 1: no SHA-256 of 64 hex digits at its start"
rm -f root/third.bin

# --- --option: connection options set in code, over the registry -----------
# With no registry value at all, the port (and the mode) come from --option
# alone; --verbose says they came from code.
reg delete "$connection_key" /f
rm -f down/*
xferget --settings good.ini --dir down --verbose --option FtpPort="$port" --option ftpmode=1 ok.bin
expect "option port" 0 "port     $port  [FtpPort: code]" "[HttpMode: default, FtpMode: code]" "arrived  ok.bin"
same_file ok.bin "option port"
# URL mode, chosen in code: the server text names the port, which FTP mode could not connect to.
rm -f down/*
xferget --settings url.ini --dir down --verbose --option FtpMode=0 --proxy-system ok.bin
expect "option mode" 0 "mode     URL mode" "[AccessType: code]" "arrived  ok.bin"
same_file ok.bin "option mode"
# Refused before anything is fetched: a value out of range, a name that is
# none, a text for a number, a password on the command line.
for refused in "FtpPort=70000|FtpPort takes a number from 0 to 65535" \
               "NoSuchOption=1|no connection option is called NoSuchOption" \
               "BlockSize=big|BlockSize takes a number from 2048 to 1048576" \
               "StallTimeout=500|StallTimeout takes a number from 0 to 3600000, not 1 to 999" \
               "ProxyPassword=secret|never taken from the command line" \
               "FtpPort|NAME=VALUE"; do
  xferget --settings good.ini --dir down --option "${refused%%|*}" ok.bin
  expect "option ${refused%%|*}" 2 "${refused#*|}"
  case "$out$err" in *=secret*) fail "option ${refused%%|*}: the password was shown: $out $err" ;; esac
done
set_number FtpMode 1
set_number PassiveFtp 1
set_number FtpPort "$port"

# --- no --settings: xfer.ini in the folder the registry names --------------
# Written by installers as REG_EXPAND_SZ; a first value that is there but
# empty names the root of the current drive, as the library reads it.
write_settings xfer.ini 127.0.0.1 right-one
export XFERGET_TEST_FOLDER="Z:${work//\//\\}"
reg add "$install_key" /v InstallDir /t REG_EXPAND_SZ /d '%XFERGET_TEST_FOLDER%' /f || fail "reg add InstallDir"
rm -f down/*
xferget --dir down ok.bin
expect "expandable InstallDir" 0 "arrived  ok.bin  102400 bytes in"
same_file ok.bin "expandable InstallDir"
rm -f down/*
reg add "$install_key" /v InstallDir /t REG_SZ /d '' /f || fail "reg add InstallDir"
reg add "$install_key" /v Path /t REG_SZ /d "$XFERGET_TEST_FOLDER" /f || fail "reg add Path"
xferget --dir down ok.bin
expect "empty InstallDir" 2 'the settings file \xfer.ini does not exist'
reg delete "$install_key" /v InstallDir /f
reg delete "$install_key" /v Path /f

# --- failures: the named code, its plain meaning, what was not fetched -----
rm -f down/*
# NAME | STATUS | FtpPort | TEXTS (;-separated) | ARGS
while IFS='|' read -r name want ftp_port texts args; do
  set_number FtpPort "$ftp_port"
  # shellcheck disable=SC2086  # ARGS is a word list on purpose
  xferget $args
  IFS=';' read -r -a wanted <<<"$texts"
  expect "$name" "$want" "${wanted[@]}"
done <<EOF
missing file|1|$port|XFER_E_REMOTE_FILE (-84): the remote file was not found or could not be opened;not fetched|--settings good.ini --dir down nothere.bin ok.bin
wrong password|1|$port|XFER_E_CONNECT (-76): the connection to the server could not be made or was refused at login;the server replied: 530 Authentication failed.;settings file|--settings wrong.ini --dir down ok.bin
closed port|1|$closed_port|XFER_E_CONNECT (-76);check the server text, user name and password|--settings good.ini --dir down ok.bin
missing drive|1|$port|XFER_E_NO_DRIVE (-92): the drive of the local directory is not present;drive $missing_drive: is not present|--settings good.ini --dir $missing_drive:\\inbox ok.bin
missing directory|1|$port|XFER_E_LOCAL_DIR (-108): the local directory does not exist|--settings good.ini --dir nothere ok.bin
leaving the directory|1|$port|XFER_E_LOCAL_DIR (-108)|--settings good.ini --dir down ../ok.bin
no remote name|2|$port|no remote file named|--settings good.ini
no settings file|2|$port|the settings file|--settings nothere.ini ok.bin
unknown option|2|$port|unknown option --fast|--fast ok.bin
EOF
[ -z "$(ls down)" ] || fail "failed runs left files behind: $(ls down)"
case "$out$err" in *wrong-one*) fail "the password was shown: $out $err" ;; esac

# --- a --dir over the path limit: the message names the limit ---------------
xferget --settings good.ini --dir "down/$(printf 'd%.0s' $(seq 300))" ok.bin
# With the count of characters where the system gives it.
expect "dir too long" 2 "the --dir path is longer in full" "than the 259 characters a path may have"

# --- a URL for REMOTE, as a curl user types it: refused before anything is
# sent, naming the settings file and the section the server comes from -----
settings_path="Z:${work//\//\\}\\good.ini"
sessions=$(grep -c 'FTP session opened' state/log)
for url in http://127.0.0.1:51912/data.csv ftp://127.0.0.1/ok.bin HTTPS://example.com/sub/ok.bin?x=1 \
  svn+ssh://host/ok.bin; do
  xferget --settings good.ini --section other --dir down ok.bin "$url"
  expect "url $url" 2 "$url is a URL; xferget takes file names" "the server value in section \"other\" of" \
    "$settings_path" "xfercfg get FILE other server" "HKLM\\SOFTWARE\\Xfer\\Connection"
done
expect "url path" 2 "(here probably ok.bin)"
xferget --settings good.ini --dir down http://127.0.0.1:51912/sub/data.csv
expect "url with a folder" 2 "(here probably sub/data.csv)"
sleep 0.2
[ "$(grep -c 'FTP session opened' state/log)" = "$sessions" ] || fail "url: the server was reached"
[ -z "$(ls down)" ] || fail "url: files were written: $(ls down)"

# --- the help fits 80 columns; messages wrap at the console's width --------
xferget --help
expect "help" 0 "usage: xferget" "REMOTE is a file's name on that server"
help=$(tr -d '\r' <out.txt)
long=$(awk 'length($0) > 80' <<<"$help")
[ -z "$long" ] || fail "help: lines over 80 columns: $long"
on_console 80 --help
[ "$screen" = "$help" ] || fail "help: an 80-column console shows other rows than the text: $screen"
# Piped, a message is one line; on a console broken between words.
cp good.ini "$short/good.ini"
xferget --settings "$short/good.ini" --dir down http://127.0.0.1:51912/data.csv
[ "$(wc -l <err.txt)" = 1 ] || fail "url, piped: not one line: $err"
piped=$err
for columns in 50 80; do
  on_console "$columns" --settings "$short/good.ini" --dir down http://127.0.0.1:51912/data.csv
  [ "$status" = 2 ] || fail "url on $columns columns: exit status $status"
  wrapped_at "url message" "$columns" "$piped"
done
# The paragraphs of a failure (code, detail, what to check, the settings
# file), printed after the summary.
xferget --settings "$short/good.ini" --dir down nothere.bin
piped=$err
for columns in 50 80; do
  on_console "$columns" --settings "$short/good.ini" --dir down nothere.bin
  [ "$status" = 1 ] || fail "failure on $columns columns: exit status $status"
  screen=$(sed -n '/^xferget: XFER_E_REMOTE_FILE/,$p' <<<"$screen")
  wrapped_at "failure paragraphs" "$columns" "$piped"
done

# --- the second mode: an HTTP status, a certificate nobody trusts ----------
# The untrusted certificate is signed by a CA that no Root store holds, so
# the prefix needs nothing added.
set_number FtpMode 0
set_number HttpMode 1
mkdir -p http https
/usr/bin/python3 "$source_dir/tests/fixtures/serve.py" http --dir "$work/http" --root "$work/root" \
  --lifetime 120 </dev/null >/dev/null 2>&1 &
http_pid=$!
if ! http_port=$(wait_for_port http "$http_pid"); then
  fail "the HTTP server did not start"
else
  set_number HttpPort "$http_port"
  set_number HttpTls 0
  xferget --settings good.ini --dir down nothere.bin
  expect "http 404" 1 "XFER_E_REMOTE_FILE (-84)" "HTTP 404 "
  # A remote name beyond the code page: the second mode sends it in UTF-8,
  # and it lands, and is printed, under the same name.
  remote='報告-データ.bin'
  cp root/second.bin "root/$remote"
  xferget --settings good.ini --dir "$jp" "$remote"
  expect "remote name beyond the code page" 0 "arrived  $remote  2048 bytes in"
  cmp -s root/second.bin "$jp/$remote" || fail "remote name beyond the code page: $jp/$remote is not the served file"
  # On a console its row lines up with the others in columns: a Japanese
  # character takes two.
  on_console 80 --settings "$short/good.ini" --dir "$short/$jp" "$remote" ok.bin
  [ "$status" = 0 ] || fail "remote name beyond the code page on a console: exit status $status: $screen"
  grep -q "^$remote .*100%.* done\$" <<<"$screen" || fail "remote name on a console: no finished line for it: $screen"
  while IFS= read -r row; do
    [ "$(columns "$row")" -lt 80 ] || fail "remote name on a console: a row of 80 columns or more: $row"
  done <<<"$screen"
  header=$(grep '^file ' <<<"$screen")
  for name in "$remote" ok.bin; do
    row=$(grep "^$name  .*arrived\$" <<<"$screen")
    [ -n "$row" ] && [ "$(column_of "$row" arrived)" = "$(column_of "$header" outcome)" ] ||
      fail "remote name on a console: the summary row of $name does not line up: $screen"
  done
  cmp -s root/second.bin "$short/$jp/$remote" || fail "remote name on a console: $remote did not arrive"
fi
certs="$build/test-certs"
if ! bash "$source_dir/tests/support/tls/make_test_certs.sh" "$certs" >/dev/null 2>&1; then
  fail "make_test_certs.sh failed"
else
  /usr/bin/python3 "$source_dir/tests/fixtures/https_serve.py" --dir "$work/https" --root "$work/root" \
    --cert "$certs/untrusted.crt" --key "$certs/untrusted.key" --lifetime 120 </dev/null >/dev/null 2>&1 &
  https_pid=$!
  if ! https_port=$(wait_for_port https "$https_pid"); then
    fail "the HTTPS server did not start"
  else
    write_settings tls.ini localhost right-one
    set_number HttpPort "$https_port"
    set_number HttpTls 1
    xferget --settings tls.ini --dir down ok.bin
    # Windows reports 12045; Wine 12057 for a chain it cannot build.
    expect "untrusted certificate" 1 "XFER_E_"
    case "$err" in
      *"the server's certificate is not trusted (12045)"* | \
        *"the server's certificate could not be checked for revocation (12057)"*) ;;
      *) fail "untrusted certificate: no certificate detail in: $err" ;;
    esac
  fi
fi
[ -z "$(ls down)" ] || fail "second-mode failures left files behind: $(ls down)"
set_number HttpMode 0
set_number HttpTls 0
set_number FtpMode 1

# --- outside FTP mode: no size announced, the file still arrives ------------
set_number FtpMode 0
set_number FtpPort 21
xferget --settings url.ini --dir down second.bin
expect "url mode" 0 "arrived  second.bin  2048 bytes in"
case "$out" in *"start    second.bin  ("*) fail "url mode: a size was shown: $out" ;; esac
same_file second.bin "url mode"
rm -f down/*
set_number FtpMode 1
set_number FtpPort "$port"

# --- Ctrl+C while a 100 MB file arrives ------------------------------------
# Wine delivers SIGINT to the program as CTRL_C_EVENT. The cancel is made
# from the console handler's own thread, so the transfer ends at the next
# block rather than once the file, or a queue of progress messages, is
# through: the cancel's status, the file gone, the next one not fetched. The
# bound on the exit is generous (the delay is measured by
# bench/xferget_cancel.py); the server's own log shows how far the file got.
rm -f down/*
interrupt_once_there "ctrl+c" down/big.bin --settings good.ini --dir down big.bin ok.bin
expect "ctrl+c" 130 "failed   big.bin  XFER_E_CANCELLED (-101)" "not fetched" \
  "cancelled; no partly received file was kept"
[ ! -e down/big.bin ] || fail "ctrl+c: the partial down/big.bin stayed behind"
# pyftpdlib logs each transfer as it ends: "RETR PATH completed=0 bytes=N".
sent=
for _ in $(seq 100); do
  sent=$(sed -n 's/.*RETR .*big\.bin completed=0 bytes=\([0-9]*\).*/\1/p' state/log)
  [ -n "$sent" ] && break
  sleep 0.05
done
if [ -z "$sent" ]; then
  fail "ctrl+c: the server logged no broken-off transfer of big.bin"
elif [ "$sent" -ge 104857600 ]; then
  # How soon it broke off depends on the machine's load; bench/xferget_cancel.py
  # measures that. Here it must only have broken off before the end.
  fail "ctrl+c: the server had sent $sent of 104857600 bytes when the transfer ended"
fi

# --- Ctrl+C with Resume: the part is kept, said so, and gone on from --------
# The library keeps the cut data beside its record; xferget names the part
# and its size as it stands on disk, and leaves the older copy of the target
# as it was. The next run goes on from the part (a REST in the server's log).
set_number Resume 1
rm -f down/* down/.??* 2>/dev/null
echo "an older copy" >down/big.bin
cp down/big.bin older.bin
interrupt_once_there "ctrl+c with resume" down/big.bin.xfer-part --settings good.ini --dir down big.bin
kept=$(stat -c %s down/big.bin.xfer-part 2>/dev/null)
if [ -z "$kept" ] || [ ! -e down/big.bin.xfer-info ]; then
  fail "ctrl+c with resume: no part and record kept: $(ls -a down) $err"
else
  expect "ctrl+c with resume" 130 "failed   big.bin  XFER_E_CANCELLED (-101)" \
    "cancelled; kept big.bin.xfer-part, the first $kept bytes (" "of big.bin's 104857600 bytes (100.0 MiB)" \
    "with its record big.bin.xfer-info: the next run goes on from there"
  case "$err" in *"no partly received file"*) fail "ctrl+c with resume: said nothing was kept: $err" ;; esac
fi
cmp -s older.bin down/big.bin || fail "ctrl+c with resume: the older down/big.bin was not kept as it was"
rests=$(grep -c 'REST [1-9]' state/log)
xferget --settings good.ini --dir down big.bin
expect "resumed" 0 "arrived  big.bin  104857600 bytes in"
same_file big.bin "resumed"
[ "$(grep -c 'REST [1-9]' state/log)" -gt "$rests" ] || fail "resumed: no restart was asked of the server"
[ ! -e down/big.bin.xfer-part ] || fail "resumed: the part stayed behind"
reg delete "$connection_key" /v Resume /f
rm -f down/*

# --- Ctrl+C while a read waits on a server that has stopped sending ----------
# Half the file comes, then nothing. A cancel cannot end a read that never
# returns; the second press closes, and the close ends the read.
mkdir -p stall
head -c 65536 /dev/urandom >root/stalled.bin
/usr/bin/python3 "$source_dir/tests/torture/misbehave.py" stall-data --dir "$work/stall" --root "$work/root" \
  --lifetime 120 </dev/null >/dev/null 2>&1 &
stall_pid=$!
if ! stall_port=$(wait_for_port stall "$stall_pid"); then
  fail "the stalling FTP server did not start"
else
  write_settings stall.ini 127.0.0.1 secret
  set_number FtpPort "$stall_port"
  rm -f down/*
  "$run" "$bin/xferget.exe" --settings stall.ini --dir down stalled.bin </dev/null >out.txt 2>err.txt &
  pid=$!
  for _ in $(seq 400); do [ -s down/stalled.bin ] && break; sleep 0.05; done
  sleep 0.5
  kill -INT "$pid"
  sleep 0.5
  kill -INT "$pid" 2>/dev/null  # the first press may have been enough
  ended=
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || { ended=1; break; }; sleep 0.05; done
  if [ -z "$ended" ]; then
    fail "stalled read: xferget still running 10 s after the second Ctrl+C"
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid"
  status=$?
  out=$(cat out.txt)
  err=$(cat err.txt)
  expect "stalled read" 130 "failed: XFER_E_CANCELLED (-101)" "cancelled; no partly received file was kept"
  [ ! -e down/stalled.bin ] || fail "stalled read: the partial down/stalled.bin stayed behind"
  set_number FtpPort "$port"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all xferget checks passed"
