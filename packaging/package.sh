#!/usr/bin/env bash
# Assembles the SDK zip from built trees.
#
#   packaging/package.sh OUT_DIR ARCH=TREE...     ARCH: x86 or x64
#
# Installs each tree's SDK component (packaging/cmake/sdk_install.cmake) into
# one folder, checks what it holds (the version resources, the import
# libraries' symbols, the split-off debug information), writes SHA256SUMS
# and has CPack zip it as OUT_DIR/xfer-VERSION-sdk.zip (VERSION from the
# VERSION file). Prints the zip's path last.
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

fail() { echo "package: $*" >&2; exit 1; }
for tool in cpack llvm-nm llvm-readobj; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian packages cmake and llvm)"
done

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
# detail, the version, the file info, the three wide ones, the two option
# setters and the per-file request.
export_count=17

check_import_library() { # ARCH DEF LIB
  local arch=$1 def=$2 lib=$3 want have missing
  want=$(expected_symbols "$arch" "$def")
  [ "$(echo "$want" | wc -l)" -eq $((2 * export_count)) ] || fail "$def: expected $export_count exports"
  have=$(llvm-nm --defined-only "$lib" 2>/dev/null | awk 'NF == 3 { print $3 }' | sort -u)
  missing=$(comm -23 <(echo "$want") <(echo "$have"))
  [ -z "$missing" ] || fail "$lib lacks" $missing
}

# Each binary names the product and carries this version, as windres reads
# its version resource back.
check_version_resource() { # WINDRES FILE
  local rc
  rc=$("$1" -J coff -O rc -i "$2" 2>&1) || fail "$2: its resources cannot be read: $rc"
  echo "$rc" | grep -q "^ FILEVERSION ${version//./, }, 0\$" || fail "$2: file version is not $version.0"
  echo "$rc" | grep -q "VALUE \"ProductName\", \"Xfer\"\$" || fail "$2: ProductName is not Xfer"
  echo "$rc" | grep -q "VALUE \"FileVersion\", \"$version\"\$" || fail "$2: FileVersion is not $version"
  echo "$rc" | grep -q 'VALUE "FileDescription", "[^"]' || fail "$2: no FileDescription"
}

# The binary keeps no debug sections but a link to its debug file, which
# holds them.
check_debug_split() { # OBJDUMP BINARY DEBUGFILE
  local sections
  [ -f "$3" ] || fail "$3 is missing"
  sections=$("$1" -h "$2") || fail "$2: unreadable"
  ! echo "$sections" | grep -q ' \.debug_' || fail "$2 still carries debug sections"
  echo "$sections" | grep -q ' \.gnu_debuglink ' || fail "$2 has no debug link"
  "$1" -h "$3" | grep -q ' \.debug_info ' || fail "$3 holds no debug information"
}

for pair in "$@"; do
  arch=${pair%%=*}
  tree=${pair#*=}
  case "$arch" in
    x86) triple=i686-w64-mingw32 ;;
    x64) triple=x86_64-w64-mingw32 ;;
    *) fail "unknown architecture $arch (x86 or x64)" ;;
  esac
  [ -f "$tree/bin/xfer.dll" ] || fail "$tree/bin/xfer.dll is missing: build the $arch tree first"
  cmake --install "$tree" --prefix "$sdk" --component sdk >"$stage/install-$arch.log" 2>&1 ||
    fail "$arch: cmake --install failed: $(cat "$stage/install-$arch.log")"
  for file in bin/xfer.dll bin/xfercfg.exe bin/xferget.exe lib/libxfer.dll.a lib/xfer.lib lib/xfer.def; do
    [ -f "$sdk/$arch/$file" ] || fail "$arch/$file was not installed"
  done
  for binary in xfer.dll xfercfg.exe xferget.exe; do
    check_version_resource "$triple-windres" "$sdk/$arch/bin/$binary"
    check_debug_split "$triple-objdump" "$sdk/$arch/bin/$binary" "$sdk/debug/$arch/$binary.debug"
  done
  check_import_library "$arch" "$sdk/$arch/lib/xfer.def" "$sdk/$arch/lib/xfer.lib"
  if [ "$arch" = x86 ]; then
    [ "$(llvm-readobj "$sdk/$arch/lib/xfer.lib" | grep -c 'Name type: undecorate')" -eq "$export_count" ] ||
      fail "$arch/lib/xfer.lib: the decorated names do not import the plain exports"
  fi
  check_import_library "$arch" "$sdk/$arch/lib/xfer.def" "$sdk/$arch/lib/libxfer.dll.a"
done

# Every file but this list itself, by its path in the unpacked SDK folder:
# `sha256sum -c SHA256SUMS` there checks them all.
(cd "$sdk" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs -d '\n' sha256sum >SHA256SUMS)

XFER_SDK_DIR=$sdk cpack --config "$source_dir/packaging/cmake/sdk_cpack.cmake" \
  -D CPACK_PACKAGE_DIRECTORY="$stage/cpack" >"$stage/cpack.log" 2>&1 || fail "cpack failed: $(cat "$stage/cpack.log")"
zip_path="$out/$name.zip"
mv -f "$stage/cpack/$name.zip" "$zip_path"
echo "$zip_path"
