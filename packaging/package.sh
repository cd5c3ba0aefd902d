#!/usr/bin/env bash
# Assembles the SDK zip from built trees.
#
#   packaging/package.sh OUT_DIR ARCH=TREE...     ARCH: x86 or x64
#
# Writes OUT_DIR/xfer-VERSION-sdk.zip (VERSION from the VERSION file) holding,
# for each ARCH given, xfer.dll, xfercfg.exe and xferget.exe (bin/), the MinGW
# import library, an MSVC import library made with llvm-dlltool and the
# architecture's xfer.def (lib/); then include/xfer.h, the CMake package, the
# MinGW toolchain files, the example host, a sample .reg file, the README and
# the licence. Checks each binary's version resource and each import
# library's symbols before it zips. Prints the zip's path last.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:?usage: package.sh OUT_DIR ARCH=TREE...}
shift
[ $# -gt 0 ] || { echo "usage: package.sh OUT_DIR ARCH=TREE..." >&2; exit 2; }

version=$(head -n 1 "$source_dir/VERSION")
name="xfer-$version-sdk"
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "$out/.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
sdk="$stage/$name"
mkdir -p "$sdk"

fail() { echo "package: $*" >&2; exit 1; }
command -v llvm-dlltool >/dev/null || fail "llvm-dlltool is missing (Debian package llvm)"
command -v zip >/dev/null || fail "zip is missing (Debian package zip)"

# The names an import library must define for each export of DEF: on x86 a
# caller of xfer.h references the stdcall-decorated name (_XferOpen@16), on
# x64 the plain one; each with its __imp_ pointer.
expected_symbols() { # ARCH DEF
  local arch=$1 def=$2 entry
  sed -n 's/^[[:space:]]*\(Xfer[A-Za-z]*\(@[0-9]*\)\{0,1\}\)[[:space:]]*$/\1/p' "$def" | while read -r entry; do
    if [ "$arch" = x86 ]; then
      echo "_$entry"
      echo "__imp__$entry"
    else
      echo "$entry"
      echo "__imp_$entry"
    fi
  done | sort
}

# The functions of xfer.h: the six of the engine, the three of the failure
# detail and the version.
export_count=10

check_import_library() { # ARCH DEF LIB
  local arch=$1 def=$2 lib=$3 want have missing
  want=$(expected_symbols "$arch" "$def")
  [ "$(echo "$want" | wc -l)" -eq $((2 * export_count)) ] || fail "$def: expected $export_count exports"
  have=$(llvm-nm --defined-only "$lib" 2>/dev/null | awk 'NF == 3 { print $3 }' | sort -u)
  missing=$(comm -23 <(echo "$want") <(echo "$have"))
  [ -z "$missing" ] || fail "$lib lacks" $missing
}

for pair in "$@"; do
  arch=${pair%%=*}
  tree=${pair#*=}
  case "$arch" in
    x86) machine=i386 kill=-k ;;
    x64) machine=i386:x86-64 kill= ;;
    *) fail "unknown architecture $arch (x86 or x64)" ;;
  esac
  [ -f "$tree/bin/xfer.dll" ] || fail "$tree/bin/xfer.dll is missing: build the $arch tree first"
  mkdir -p "$sdk/$arch/bin" "$sdk/$arch/lib"
  cp "$tree/bin/xfer.dll" "$tree/bin/xfercfg.exe" "$tree/bin/xferget.exe" "$sdk/$arch/bin/"
  /usr/bin/python3 "$source_dir/packaging/check_version.py" "$version" "$sdk/$arch/bin/"* >/dev/null ||
    fail "$arch: $(/usr/bin/python3 "$source_dir/packaging/check_version.py" "$version" "$sdk/$arch/bin/"* | tail -n 1)"
  cp "$tree/lib/libxfer.dll.a" "$tree/xfer.def" "$sdk/$arch/lib/"
  # The MSVC import library. On x86, -k makes each decorated symbol import
  # the undecorated export (name type "undecorate"), as MSVC's lib.exe does.
  llvm-dlltool -m "$machine" $kill -d "$sdk/$arch/lib/xfer.def" -D xfer.dll -l "$sdk/$arch/lib/xfer.lib"
  check_import_library "$arch" "$sdk/$arch/lib/xfer.def" "$sdk/$arch/lib/xfer.lib"
  if [ "$arch" = x86 ]; then
    [ "$(llvm-readobj "$sdk/$arch/lib/xfer.lib" | grep -c 'Name type: undecorate')" -eq "$export_count" ] ||
      fail "$arch/lib/xfer.lib: the decorated names do not import the plain exports"
  fi
  check_import_library "$arch" "$sdk/$arch/lib/xfer.def" "$sdk/$arch/lib/libxfer.dll.a"
done

mkdir -p "$sdk/include" "$sdk/lib/cmake/xfer" "$sdk/cmake" "$sdk/examples/host"
cp "$source_dir/include/xfer.h" "$sdk/include/"
cp "$source_dir/packaging/cmake/xferConfig.cmake" "$sdk/lib/cmake/xfer/"
sed "s/@XFER_VERSION@/$version/" "$source_dir/packaging/cmake/xferConfigVersion.cmake.in" \
  >"$sdk/lib/cmake/xfer/xferConfigVersion.cmake"
cp "$source_dir/cmake/i686-w64-mingw32.cmake" "$source_dir/cmake/x86_64-w64-mingw32.cmake" "$sdk/cmake/"
cp "$source_dir/examples/host/host.c" "$source_dir/examples/host/CMakeLists.txt" "$sdk/examples/host/"
cp "$source_dir/examples/connection.reg" "$sdk/examples/"
cp "$source_dir/README.md" "$source_dir/LICENSE" "$sdk/"

zip_path="$out/$name.zip"
rm -f "$zip_path"
(cd "$stage" && zip -q -r -X "$zip_path" "$name")
echo "$zip_path"
