#!/usr/bin/env bash
# The SDK as a Windows developer gets it: packs the zip from this build tree,
# unpacks it, builds the example host against it with the MinGW toolchain and
# the SDK's CMake package, and runs the host under Wine against a local FTP
# server: the notifications arrive, the file arrives, and a failure code
# arrives as the negative number it is (sign-extended in a 64-bit host).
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
  x86) toolchain=i686-w64-mingw32 ;;
  x64) toolchain=x86_64-w64-mingw32 ;;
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
sdk="$work/unpacked/xfer-$version-sdk"
for file in include/xfer.h README.md LICENSE examples/connection.reg examples/host/host.c \
    examples/host/CMakeLists.txt lib/cmake/xfer/xferConfig.cmake lib/cmake/xfer/xferConfigVersion.cmake \
    cmake/$toolchain.cmake $arch/bin/xfer.dll $arch/bin/xfercfg.exe $arch/bin/xferget.exe \
    $arch/lib/libxfer.dll.a $arch/lib/xfer.lib $arch/lib/xfer.def; do
  [ -f "$sdk/$file" ] || fail "the SDK lacks $file"
done

# --- the example host, built against the unpacked SDK ----------------------
if ! cmake -S "$sdk/examples/host" -B host-build -DCMAKE_TOOLCHAIN_FILE="$sdk/cmake/$toolchain.cmake" \
    -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_BUILD_TYPE=Release >configure.log 2>&1; then
  cat configure.log
  echo "FAIL: the example host does not configure against the SDK"
  exit 1
fi
if ! cmake --build host-build >build.log 2>&1; then
  cat build.log
  echo "FAIL: the example host does not build against the SDK"
  exit 1
fi
grep -E -q "\.[ch]:[0-9]+(:[0-9]+)?: warning:" build.log && fail "the example host builds with warnings: $(cat build.log)"
host="$work/host-build/host.exe"
cmp -s host-build/xfer.dll "$sdk/$arch/bin/xfer.dll" || fail "the host was not given the SDK's $arch xfer.dll"

# The MSVC import library, linked the GNU way: each function must resolve to
# the DLL's plain export at run time (on x86 from its decorated name).
if ! "$toolchain-gcc-posix" -I"$sdk/include" "$source_dir/tests/link/link_check.c" "$sdk/$arch/lib/xfer.lib" \
    -o host-build/link_check.exe >link.log 2>&1; then
  fail "a program does not link against $arch/lib/xfer.lib: $(cat link.log)"
elif ! "$run" host-build/link_check.exe </dev/null >link.log 2>&1; then
  fail "a program linked against $arch/lib/xfer.lib does not run: $(cat link.log)"
fi

# A 32-bit tree must not pick up a 64-bit package or the other way round.
other=x64; other_toolchain=x86_64-w64-mingw32
[ "$arch" = x64 ] && other=x86 other_toolchain=i686-w64-mingw32
if cmake -S "$sdk/examples/host" -B wrong-build -DCMAKE_TOOLCHAIN_FILE="$sdk/cmake/$other_toolchain.cmake" \
    -DCMAKE_PREFIX_PATH="$sdk" >wrong.log 2>&1; then
  fail "an SDK without $other binaries configured a $other host"
fi
grep -q "holds no $other build" wrong.log || fail "no plain word on the missing $other build: $(cat wrong.log)"

# --- a local server, the settings and the sample connection options --------
mkdir -p root state down
head -c 70000 /dev/urandom >root/file.bin
/usr/bin/python3 "$source_dir/tests/fixtures/serve.py" ftp --dir "$work/state" --root "$work/root" \
  --user sdk --password sdk-secret --lifetime 120 </dev/null >/dev/null 2>&1 &
server_pid=$!
port=$(wait_for_port state "$server_pid") || { echo "FAIL: the FTP server did not start"; cat state/log; exit 1; }

for setting in "server 127.0.0.1" "user sdk" "password sdk-secret"; do
  # shellcheck disable=SC2086  # key and value
  "$run" "$sdk/$arch/bin/xfercfg.exe" set settings.ini main $setting </dev/null >/dev/null ||
    fail "the SDK's xfercfg: set $setting"
done

save_key "$connection_key" connection-saved.reg
saved=1
reg delete "$connection_key" /f
# The sample file must import as it ships; only the port is this server's.
(cd "$sdk/examples" && reg import connection.reg) || fail "examples/connection.reg does not import"
"$run" 'C:\windows\system32\reg.exe' query "$connection_key" </dev/null >query.txt 2>&1
for value in FtpMode FtpPort PassiveFtp HttpMode HttpPort HttpTls AccessType ProxyServer ProxyBypass ProxyUser \
    ExtraHeader ProgressInterval BlockSize; do
  grep -q "^ *$value " query.txt || fail "examples/connection.reg does not set $value"
done
reg add "$connection_key" /v FtpPort /t REG_DWORD /d "$port" /f || fail "reg add FtpPort"

# --- the host receives its notifications ------------------------------------
# NAME | STATUS | REMOTE | LINES (;-separated, in this order)
while IFS='|' read -r name want remote lines; do
  timeout 90 "$run" "$host" --headless --settings settings.ini "$remote" down </dev/null >out.txt 2>err.txt
  status=$?
  [ "$status" = "$want" ] || fail "$name: exit status $status, expected $want: $(cat out.txt err.txt)"
  IFS=';' read -r -a wanted <<<"$lines"
  rest=$(tr -d '\r' <out.txt)
  for line in "${wanted[@]}"; do
    case "$rest" in
      *"$line"*) rest=${rest#*"$line"} ;;
      *) fail "$name: no \"$line\" (in order) in: $(cat out.txt)" ;;
    esac
  done
done <<EOF
arrives|0|file.bin|opened: code 0;file started: tag 1, 70000 bytes expected;file progress: tag 1, 70000 bytes so far;file done: tag 1
missing file|1|nothere.bin|opened: code 0;file failed: code -84, tag 1
EOF
cmp -s root/file.bin down/file.bin 2>/dev/null || fail "arrives: down/file.bin differs from the served file"
[ ! -e down/nothere.bin ] || fail "missing file: a local file stayed behind"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all SDK checks passed ($arch)"
