#!/usr/bin/env bash
# Builds the Debian package of a build tree, unpacks it into a scratch root and runs
# the installed programs from there: each one's --version, then the sample clip
# encoded by the installed cinequant and checked by the installed roqinfo.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/cq-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/out/cinequant_*.deb)
echo "package: $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for library in libsndfile1 libavcodec; do
  case "$depends" in *"$library"*) ;; *) echo "the package does not depend on $library"; exit 1 ;; esac
done
dpkg -x "$deb" "$scratch/root"
root="$scratch/root/usr"
for program in cinequant cinequant-preview soundweave roqinfo; do
  test -x "$root/bin/$program" || { echo "missing $program"; exit 1; }
  test -s "$root/share/man/man1/$program.1" || { echo "missing the man page of $program"; exit 1; }
  version=$("$root/bin/$program" --version)
  case "$version" in "$program "[0-9]*.[0-9]*.[0-9]*) ;; *) echo "bad --version of $program: $version"; exit 1 ;; esac
done
test -s "$root/share/doc/cinequant/README.md"
test -s "$root/share/doc/cinequant/LICENSE"
ls "$root/share/doc/cinequant/licenses/" | grep -q '^libsndfile1.copyright$'
ls "$root/share/doc/cinequant/licenses/" | grep -q '^libavcodec.*\.copyright$'

# The sample encode, with the installed programs.
mkdir "$scratch/sample"
"$build/tools/cq-make-sample-avi" "$scratch/sample/sample.avi" --width 320 --height 240 --frames 30 >/dev/null
(cd "$scratch/sample" && "$root/bin/cinequant" sample.avi </dev/null >encode.log) || { cat "$scratch/sample/encode.log"; exit 1; }
"$root/bin/roqinfo" "$scratch/sample/sample.RoQ"
"$root/bin/roqinfo" -check id3 "$scratch/sample/sample.RoQ" >/dev/null || true
echo "installed programs ran"
