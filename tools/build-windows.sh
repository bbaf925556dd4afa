#!/usr/bin/env bash
# Cross-builds the Windows programs on Debian 12 and tests them under wine.
#  1. installs the mingw-w64 compilers, wine64 and the build tools, and adds deb-src
#     entries for the suites the machine's sources name;
#  2. fetches the libraries' Debian sources at the main archive's version and builds them
#     for Windows into build-windows/prefix (kept between runs: rebuilt only when a
#     version or this recipe changes); libsndfile and SDL become DLLs, the rest static;
#  3. cross-builds the four programs and the tests without libavformat;
#  4. runs the tests under wine64 (its own WINEPREFIX in build-windows/);
#  5. writes build-windows/cinequant-<version>-windows-x64.zip.
# Usage: tools/build-windows.sh [--no-tests | --deps-only]
set -euo pipefail
trap 'echo "build-windows: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
prefix=$out/prefix
host=x86_64-w64-mingw32
jobs=$(nproc)
recipe=3 # bump when the way a library is built changes

run_tests=1 deps_only=0
case "${1:-}" in
  --no-tests) run_tests=0 ;;
  --deps-only) deps_only=1 ;;
  "") ;;
  *) echo "usage: tools/build-windows.sh [--no-tests | --deps-only]" >&2; exit 2 ;;
esac

say() { printf '== %s (%d s)\n' "$*" "$SECONDS"; }
fail() { echo "build-windows: $*" >&2; exit 1; }

# Runs a build step with its output in a log; on failure shows the end of the log.
logged() {
  local log=$out/logs/$1.log
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "step failed: $* (log: $log)"
  fi
}

setup_machine() {
  local packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
                  libz-mingw-w64-dev wine64 dpkg-dev cmake make pkg-config autoconf automake
                  libtool zip unzip googletest)
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  if [ -z "$(apt-cache showsrc libsndfile 2>/dev/null)" ]; then
    # deb-src entries for the main archive's suites (the security suite's source pool
    # is left out: the versions below are pinned to the main archive).
    local codename uri
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    uri=$(grep -hoE '^(URIs:|deb) +[^ ]+' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
          awk '{print $2}' | grep -v security | grep -m1 debian || echo http://deb.debian.org/debian)
    say "adding deb-src entries for $uri $codename $codename-updates"
    printf 'Types: deb-src\nURIs: %s\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$uri" "$codename" "$codename" | $sudo tee /etc/apt/sources.list.d/cinequant-deb-src.sources >/dev/null
    $sudo apt-get update -qq
  fi
}

# The main archive's version of a source package (the first, newest, of its suites).
source_version() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  apt-cache madison "$1" | awk -F'|' -v c="$codename" '
    $3 ~ /Sources/ && $3 !~ /security/ && $3 ~ (" " c "(-updates)?/main") {gsub(/ /, "", $2); print $2; exit}'
}

sources=(libogg libvorbis flac opus libsndfile libsamplerate libpng1.6 libsdl1.2)
declare -A version srcdir

fetch_sources() {
  mkdir -p "$out/src"
  local s v
  for s in "${sources[@]}"; do
    v=$(source_version "$s")
    [ -n "$v" ] || fail "no source version of $s in the main archive (are the deb-src entries there?)"
    version[$s]=$v
    local upstream=${v#*:}
    upstream=${upstream%-*}
    srcdir[$s]=$out/src/$s-$upstream
    if [ ! -f "$out/src/.$s-$v" ]; then
      rm -rf "${srcdir[$s]}"
      (cd "$out/src" && logged fetch apt-get source -qq "$s=$v")
      [ -d "${srcdir[$s]}" ] || fail "apt-get source $s=$v did not unpack ${srcdir[$s]}"
      touch "$out/src/.$s-$v"
    fi
  done
}

toolchain_args=()
cmake_dep() {
  local name=$1 src=$2
  shift 2
  [ -f "$prefix/.built-$name" ] && return
  local b=$out/deps/$name
  rm -rf "$b"
  logged "$name" cmake -S "$src" -B "$b" "${toolchain_args[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DCMAKE_POLICY_DEFAULT_CMP0074=NEW "$@"
  logged "$name" cmake --build "$b" -j"$jobs"
  logged "$name" cmake --install "$b"
  touch "$prefix/.built-$name"
}

# An autotools package, configured for the mingw host in a folder of its own.
configure_dep() {
  local name=$1 src=$2
  shift 2
  [ -f "$prefix/.built-$name" ] && return
  local b=$out/deps/$name
  rm -rf "$b"
  mkdir -p "$b"
  (cd "$b" && logged "$name" "$src/configure" --host=$host --prefix="$prefix" CC="$host-gcc-posix" "$@")
  logged "$name" make -C "$b" -j"$jobs"
  logged "$name" make -C "$b" install
  touch "$prefix/.built-$name"
}

build_deps() {
  local stamp="recipe $recipe"
  local s
  for s in "${sources[@]}"; do stamp+=" $s=${version[$s]}"; done
  stamp+=" gtest=$(dpkg-query -W -f='${Version}' googletest)"
  if [ -f "$prefix/.stamp" ] && [ "$(cat "$prefix/.stamp")" = "$stamp" ]; then
    say "libraries already built ($stamp)"
    return
  fi
  # A library finished in an interrupted run of the same recipe is kept.
  if [ "$(cat "$prefix/.want" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$prefix" "$out/deps"
    mkdir -p "$prefix" "$out/deps"
    echo "$stamp" >"$prefix/.want"
  fi

  say "building libogg ${version[libogg]}"
  cmake_dep ogg "${srcdir[libogg]}" -DINSTALL_DOCS=OFF
  say "building libvorbis ${version[libvorbis]}"
  cmake_dep vorbis "${srcdir[libvorbis]}"
  say "building flac ${version[flac]}"
  cmake_dep flac "${srcdir[flac]}" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF
  say "building opus ${version[opus]}"
  configure_dep opus "${srcdir[opus]}" --enable-static --disable-shared --disable-extra-programs \
    --disable-doc --disable-stack-protector CPPFLAGS="-D_FORTIFY_SOURCE=0"
  say "building libsndfile ${version[libsndfile]} (DLL)"
  cmake_dep sndfile "${srcdir[libsndfile]}" -DBUILD_SHARED_LIBS=ON -DBUILD_PROGRAMS=OFF \
    -DBUILD_EXAMPLES=OFF -DENABLE_CPACK=OFF -DENABLE_MPEG=OFF -DENABLE_EXTERNAL_LIBS=ON \
    -DINSTALL_MANPAGES=OFF -DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc" -DCMAKE_C_FLAGS="-DFLAC__NO_DLL"
  grep -q 'define HAVE_EXTERNAL_XIPH_LIBS 1' "$out/deps/sndfile/src/config.h" ||
    fail "libsndfile was configured without its Ogg/Vorbis/FLAC/Opus libraries"
  say "building libsamplerate ${version[libsamplerate]}"
  cmake_dep samplerate "${srcdir[libsamplerate]}" -DLIBSAMPLERATE_EXAMPLES=OFF -DLIBSAMPLERATE_INSTALL=ON
  say "building libpng ${version[libpng1.6]}"
  cmake_dep png "${srcdir[libpng1.6]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON
  # Static libpng: its users link zlib too, the static one (mingw's lib folder also
  # has libz.dll.a, so a copy of libz.a alone goes beside libpng).
  cp "/usr/$host/lib/libz.a" "$prefix/lib/"
  sed -i '/^Libs:/{/ -lz/!s/$/ -lz/}' "$prefix"/lib/pkgconfig/libpng*.pc
  say "building googletest (from /usr/src/googletest)"
  cmake_dep googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

  say "building SDL ${version[libsdl1.2]} (DLL)"
  configure_dep sdl "${srcdir[libsdl1.2]}" --enable-shared --disable-static --disable-stdio-redirect \
    --disable-rpath LDFLAGS="-static-libgcc"
  # The preview is a console program with its own main: no -mwindows (it would lose
  # its console output), no SDLmain.
  sed -i -e 's/ -mwindows//' -e 's/ -Dmain=SDL_main//' -e 's/ -lSDLmain//' "$prefix/lib/pkgconfig/sdl.pc" \
    "$prefix/bin/sdl-config"

  echo "$stamp" >"$prefix/.stamp"
  say "libraries built"
}

project_version() {
  local v
  v=$(sed -nE 's/^project\(cinequant +VERSION +([0-9.]+).*/\1/p' CMakeLists.txt)
  [ -n "$v" ] || v=$(git describe --tags --always 2>/dev/null || echo unknown)
  echo "$v"
}

build_project() {
  say "building the programs and the tests"
  logged project cmake -S "$root" -B "$out/cmake" "${toolchain_args[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCQ_WITH_LAVF=OFF -DCQ_BUILD_BENCH=OFF -DCQ_BUILD_PREVIEW=ON -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_EXE_LINKER_FLAGS="-static"
  logged project cmake --build "$out/cmake" -j"$jobs"
  logged project cmake --build "$out/cmake" -j"$jobs" --target cq_windows_tests
}

start_wine() {
  export WINEPREFIX=$out/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPATH="$prefix/bin"
  # wine's helper services would inherit the test runner's output pipe and keep each
  # test waiting: start the server and the prefix once, detached from our streams.
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
  /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1 || true
}

stop_wine() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
}

run_windows_tests() {
  say "running the tests under wine"
  start_wine
  trap stop_wine EXIT
  local status=0
  # A test whose wine process loses its server connection (seen now and then on a
  # loaded machine: "wine client error") gets two more tries.
  ctest --test-dir "$out/cmake" --output-on-failure -j"$jobs" -LE 'slow|memory' --repeat until-pass:3 \
    >"$out/logs/ctest.log" 2>&1 || status=$?
  tail -n 30 "$out/logs/ctest.log"
  [ $status -eq 0 ] || fail "Windows tests failed (log: $out/logs/ctest.log)"
}

write_zip() {
  local v name dir
  v=$(project_version)
  name=cinequant-$v-windows-x64
  dir=$out/dist/$name
  say "writing $name.zip"
  rm -rf "$out/dist"
  mkdir -p "$dir/licences"
  local exe
  for exe in cinequant cinequant-preview soundweave roqinfo; do
    local f
    f=$(find "$out/cmake" -name "$exe.exe" -print -quit)
    [ -n "$f" ] || fail "$exe.exe was not built"
    cp "$f" "$dir/"
    $host-strip "$dir/$exe.exe"
  done
  cp "$prefix/bin/libsndfile.dll" "$prefix/bin/SDL.dll" "$dir/"
  $host-strip "$dir/libsndfile.dll" "$dir/SDL.dll"
  # Every DLL a program needs is either Windows' own or beside it.
  local needed
  needed=$(for f in "$dir"/*.exe "$dir"/*.dll; do $host-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p'; done |
           sort -u)
  for f in $needed; do
    case "${f,,}" in
      kernel32.dll|user32.dll|gdi32.dll|msvcrt.dll|advapi32.dll|shell32.dll|winmm.dll|ole32.dll|\
      oleaut32.dll|imm32.dll|version.dll|dxguid.dll|ws2_32.dll|libsndfile.dll|sdl.dll) ;;
      *) fail "the programs need $f, which the zip does not hold" ;;
    esac
  done
  cp README.md "$dir/README.md"
  [ -f doc/windows.md ] && cp doc/windows.md "$dir/WINDOWS.md"
  local l found=0
  for l in LICENSE LICENSE.md LICENSE.txt COPYING; do
    if [ -f "$l" ]; then cp "$l" "$dir/licences/cinequant.txt"; found=1; fi
  done
  [ $found = 1 ] || echo "build-windows: note: the project has no licence file at its root" >&2
  cp "${srcdir[libsndfile]}/COPYING" "$dir/licences/libsndfile.txt"
  cp "${srcdir[libsdl1.2]}/COPYING" "$dir/licences/SDL.txt"
  cp "${srcdir[libsamplerate]}/COPYING" "$dir/licences/libsamplerate.txt"
  cp "${srcdir[libpng1.6]}/LICENSE" "$dir/licences/libpng.txt"
  cp "${srcdir[libogg]}/COPYING" "$dir/licences/libogg.txt"
  cp "${srcdir[libvorbis]}/COPYING" "$dir/licences/libvorbis.txt"
  cp "${srcdir[flac]}/COPYING.Xiph" "$dir/licences/flac.txt"
  cp "${srcdir[opus]}/COPYING" "$dir/licences/opus.txt"
  cp /usr/share/doc/libz-mingw-w64-dev/copyright "$dir/licences/zlib.txt"
  cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$dir/licences/mingw-w64-runtime.txt"
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$dir/licences/gcc-runtime.txt"
  (cd "$out/dist" && rm -f "$name.zip" && zip -qr -X "$out/$name.zip" "$name")
  unzip -l "$out/$name.zip"
  say "wrote $out/$name.zip ($(stat -c %s "$out/$name.zip") bytes)"
}

mkdir -p "$out/logs"
rm -f "$out"/logs/*.log
setup_machine
fetch_sources
export CQ_WIN_PREFIX=$prefix
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:/usr/$host/lib/pkgconfig PKG_CONFIG_PATH=
toolchain_args=(-DCMAKE_TOOLCHAIN_FILE="$root/tools/mingw-w64-x86_64.cmake")
if command -v ccache >/dev/null; then
  toolchain_args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
build_deps
[ $deps_only = 1 ] && exit 0
build_project
[ $run_tests = 1 ] && run_windows_tests
write_zip
say "done"
