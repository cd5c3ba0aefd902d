#!/usr/bin/env bash
# The SDK as a Windows developer gets it: packs the zip from this build tree,
# unpacks it and runs, as written, every command that the SDK's README marks
# for this architecture (`<!-- sdk-test: x86 x64 -->` before a sh block), in
# the unpacked folder. Then checks what the commands cannot show: the
# binaries are stripped and linked to their debug files, SHA256SUMS lists
# every file, connection.reg holds the documented defaults, and the example
# host, built by the README's commands, fetches a file from a local FTP
# server and reports a failure as the negative code it is (sign-extended in a
# 64-bit host).
#
#   tests/sdk/sdk_test.sh BUILD_DIR SOURCE_DIR ARCH      ARCH: x86 or x64
set -uo pipefail

build=${1:?usage: sdk_test.sh BUILD_DIR SOURCE_DIR ARCH}
source_dir=${2:?usage: sdk_test.sh BUILD_DIR SOURCE_DIR ARCH}
arch=${3:?usage: sdk_test.sh BUILD_DIR SOURCE_DIR ARCH}
run="$build/wine-run.sh"
# shellcheck source=../support/wine_env.sh
. "$source_dir/tests/support/wine_env.sh"
wine_env "$build" "$run"
case "$arch" in
  x86) toolchain=i686-w64-mingw32 other=x64 other_toolchain=x86_64-w64-mingw32 ;;
  x64) toolchain=x86_64-w64-mingw32 other=x86 other_toolchain=i686-w64-mingw32 ;;
  *) echo "unknown architecture $arch"; exit 2 ;;
esac

work=$(mktemp -d "$build/sdk-test.XXXXXX")
server_pid=
failures=0

cleanup() {
  stop_server "$work/state" "$server_pid"
  [ -n "${saved:-}" ] && restore_key "$connection_key" "$work/connection-saved.reg"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cd "$work" || exit 1

# --- the zip and what it holds ---------------------------------------------
version=$(head -n 1 "$source_dir/VERSION")
zip=$("$source_dir/packaging/package.sh" "$work/dist" "$arch=$build") || { echo "FAIL: packaging"; exit 1; }
[ "$zip" = "$work/dist/xfer-$version-sdk.zip" ] || fail "the zip is $zip"
unzip -q -DD "$zip" -d unpacked || { echo "FAIL: unzip $zip"; exit 1; }
[ "$(ls unpacked)" = "xfer-$version-sdk" ] || fail "the zip's top level is not one folder xfer-$version-sdk: $(ls unpacked)"
sdk="$work/unpacked/xfer-$version-sdk"
binaries="xfer.dll xfercfg.exe xferget.exe"
for file in include/xfer.h README.md LICENSE SHA256SUMS examples/connection.reg examples/version_check.c \
    examples/host/host.c examples/host/CMakeLists.txt lib/cmake/xfer/xferConfig.cmake \
    lib/cmake/xfer/xferConfigVersion.cmake lib/cmake/xfer/xfer-$arch-targets.cmake cmake/$toolchain.cmake \
    $arch/lib/libxfer.dll.a $arch/lib/xfer.lib $arch/lib/xfer.def; do
  [ -f "$sdk/$file" ] || fail "the SDK lacks $file"
done
cmp -s "$sdk/README.md" "$source_dir/packaging/README-sdk.md" || fail "the SDK's README.md is not packaging/README-sdk.md"

# Stripped, each with the debug link to its file in debug/ARCH/, which holds
# what was stripped. (file(1) names PE binaries without a word on symbols;
# its section count shows the split.)
for binary in $binaries; do
  path="$sdk/$arch/bin/$binary" debug="$sdk/debug/$arch/$binary.debug"
  [ -f "$path" ] && [ -f "$debug" ] || { fail "the SDK lacks $arch/bin/$binary or debug/$arch/$binary.debug"; continue; }
  echo "file: $(file -b "$path") / debug file: $(file -b "$debug")"
  file -b "$path" | grep -q "^PE32.* for MS Windows" || fail "$binary is not a Windows binary: $(file -b "$path")"
  sections=$("$toolchain-objdump" -h "$path")
  echo "$sections" | grep -q ' \.debug_' && fail "$arch/bin/$binary still carries debug sections"
  "$toolchain-objdump" -h "$debug" | grep -q ' \.debug_info ' || fail "debug/$arch/$binary.debug holds no debug information"
  problems=$(/usr/bin/python3 "$source_dir/tests/sdk/sdk_checks.py" debuglink "$toolchain-objdump" "$path" "$debug") ||
    fail "$problems"
  [ "$(stat -c %s "$path")" -lt "$(stat -c %s "$build/bin/$binary")" ] || fail "$binary is no smaller than the built one"
done

# SHA256SUMS names every other file of the folder (`sha256sum -c` itself is
# the README's first command).
listed=$(sed 's/^[0-9a-f]\{64\}  //' "$sdk/SHA256SUMS" | LC_ALL=C sort)
present=$(cd "$sdk" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)
[ "$listed" = "$present" ] || fail "SHA256SUMS does not list exactly the SDK's files: $(diff <(echo "$listed") <(echo "$present"))"

# connection.reg: every documented default, nothing else.
problems=$(/usr/bin/python3 "$source_dir/tests/sdk/sdk_checks.py" reg-defaults "$source_dir/README.md" \
  "$sdk/examples/connection.reg") || fail "$problems"

# --- the README's commands, as written --------------------------------------
# The connection.reg command rewrites the prefix's connection options; they
# are put back when the test ends.
save_key "$connection_key" connection-saved.reg
saved=1
reg delete "$connection_key" /f

mkdir blocks
awk -v arch="$arch" -v dir=blocks '
  /^<!-- sdk-test:.*-->$/ { want = (" " $0 " ") ~ (" " arch " "); next }
  want && /^```sh$/ { inside = 1; n++; file = sprintf("%s/%02d.sh", dir, n); next }
  inside && /^```$/ { inside = 0; want = 0; close(file); next }
  inside { print > file; next }
  { want = 0 }' "$sdk/README.md"
blocks=$(ls blocks)
# Checksums, CMake build, one-file host, MSVC-style link, settings, registry.
[ "$(echo "$blocks" | wc -l)" -ge 6 ] || fail "the README marks $(echo "$blocks" | wc -l) blocks for $arch, expected 6"
for block in $blocks; do
  if grep -q 'lld-link' "blocks/$block" && ! { command -v clang && command -v lld-link; } >/dev/null; then
    echo "SKIP: clang or lld-link is missing (Debian packages clang, lld): $(head -n 1 "blocks/$block")"
    continue
  fi
  if ! (cd "$sdk" && bash -e -o pipefail "$work/blocks/$block") </dev/null >"blocks/$block.log" 2>&1; then
    fail "the README's command does not work as written:
$(cat "blocks/$block")
--- its output:
$(cat "blocks/$block.log")"
  elif grep -E -q "\.[ch]:[0-9]+(:[0-9]+)?: warning:" "blocks/$block.log"; then
    fail "the README's command builds with warnings: $(cat "blocks/$block.log")"
  fi
done

[ -f "$sdk/build-$arch/host.exe" ] || fail "the README's CMake commands made no build-$arch/host.exe"
cmp -s "$sdk/build-$arch/xfer.dll" "$sdk/$arch/bin/xfer.dll" || fail "the host was not given the SDK's $arch xfer.dll"
[ -f "$sdk/app-$arch/host.exe" ] || fail "the README's one-file build made no app-$arch/host.exe"
list_block=$(grep -l 'xfercfg.exe list' blocks/*.sh | head -n 1)
[ -n "$list_block" ] && tr -d '\r' <"$list_block.log" | grep -qx server ||
  fail "the README's xfercfg commands: list does not name the key set"

# The values the README's import wrote, in the view this DLL reads.
"$run" 'C:\windows\system32\reg.exe' query "$connection_key" </dev/null >query.txt 2>&1
values=$(sed -n 's/^"\([A-Za-z]*\)"=.*/\1/p' "$sdk/examples/connection.reg")
[ "$(echo "$values" | wc -w)" -ge 17 ] || fail "connection.reg sets only: $values"
missing=$(for value in $values; do grep -q "^ *$value " query.txt || echo "$value"; done)
[ -z "$missing" ] || fail "the README's import of connection.reg did not set" $missing "in the view the DLL reads: $(cat query.txt)"
grep -q "^ *HttpTls " query.txt && fail "connection.reg sets HttpTls, whose default depends on the port"

# The MSVC import library, linked the GNU way: each function must resolve to
# the DLL's plain export at run time (on x86 from its decorated name).
if ! "$toolchain-gcc-posix" -I"$sdk/include" "$source_dir/tests/link/link_check.c" "$sdk/$arch/lib/xfer.lib" \
    -o "$sdk/app-$arch/link_check.exe" >link.log 2>&1; then
  fail "a program does not link against $arch/lib/xfer.lib: $(cat link.log)"
elif ! "$run" "$sdk/app-$arch/link_check.exe" </dev/null >link.log 2>&1; then
  fail "a program linked against $arch/lib/xfer.lib does not run: $(cat link.log)"
fi

# A 32-bit tree must not pick up a 64-bit package or the other way round:
# this zip holds only this tree's architecture.
if cmake -S "$sdk/examples/host" -B wrong-build -DCMAKE_TOOLCHAIN_FILE="$sdk/cmake/$other_toolchain.cmake" \
    -DCMAKE_PREFIX_PATH="$sdk" >wrong.log 2>&1; then
  fail "an SDK without $other binaries configured a $other host"
fi
grep -q "holds no $other build" wrong.log || fail "no plain word on the missing $other build: $(cat wrong.log)"

# --- the host receives its notifications ------------------------------------
mkdir -p root state down
head -c 70000 /dev/urandom >root/file.bin
/usr/bin/python3 "$source_dir/tests/fixtures/serve.py" ftp --dir "$work/state" --root "$work/root" \
  --user sdk --password sdk-secret --lifetime 120 </dev/null >/dev/null 2>&1 &
server_pid=$!
port=$(wait_for_port state "$server_pid") || { echo "FAIL: the FTP server did not start"; cat state/log; exit 1; }
reg add "$connection_key" /v FtpPort /t REG_DWORD /d "$port" /f || fail "reg add FtpPort"

for setting in "server 127.0.0.1" "user sdk" "password sdk-secret"; do
  # shellcheck disable=SC2086  # key and value
  "$run" "$sdk/$arch/bin/xfercfg.exe" set settings.ini main $setting </dev/null >/dev/null ||
    fail "the SDK's xfercfg: set $setting"
done

# Both hosts the README built: with CMake, and with the compiler alone.
for host in "$sdk/build-$arch/host.exe" "$sdk/app-$arch/host.exe"; do
  label=${host#"$sdk/"}
  rm -rf down && mkdir down
  # NAME | STATUS | REMOTE | LINES (;-separated, in this order)
  while IFS='|' read -r name want remote lines; do
    timeout 90 "$run" "$host" --headless --settings settings.ini "$remote" down </dev/null >out.txt 2>err.txt
    status=$?
    [ "$status" = "$want" ] || fail "$label: $name: exit status $status, expected $want: $(cat out.txt err.txt)"
    IFS=';' read -r -a wanted <<<"$lines"
    rest=$(tr -d '\r' <out.txt)
    for line in "${wanted[@]}"; do
      case "$rest" in
        *"$line"*) rest=${rest#*"$line"} ;;
        *) fail "$label: $name: no \"$line\" (in order) in: $(cat out.txt)" ;;
      esac
    done
  done <<EOF
arrives|0|file.bin|opened: code 0;file started: tag 1, 70000 bytes expected;file progress: tag 1, 70000 bytes so far;file done: tag 1
missing file|1|nothere.bin|opened: code 0;file failed: code -84, tag 1
EOF
  cmp -s root/file.bin down/file.bin 2>/dev/null || fail "$label: down/file.bin differs from the served file"
  [ ! -e down/nothere.bin ] || fail "$label: a local file stayed behind for the missing one"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all SDK checks passed ($arch)"
