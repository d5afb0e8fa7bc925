#!/usr/bin/env bash
# Builds the target (i686 mingw-w64) dependencies from Debian's source packages into a cache
# outside the clone. Idempotent: a finished prefix is reused and the script ends in seconds.
# Prints the prefix path on its last line.
set -euo pipefail

BOOST_SRC=boost1.81
BOOST_VER=1.81.0
CURL_VER=7.88.1
PUGI_VER=1.13
GTEST_VER=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo none)
MINGW_VER=$(i686-w64-mingw32-g++-posix -dumpversion)

. "$(dirname "$0")/cache-root.sh"
CACHE_ROOT=$vexlo_cache_root
KEY="boost${BOOST_VER}-curl${CURL_VER}-pugixml${PUGI_VER}-gtest${GTEST_VER}-mingw${MINGW_VER}-r3"
PREFIX="$CACHE_ROOT/$KEY"
JOBS=$(nproc)

if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

# One build at a time per cache: a second run (the run and test commands started together) waits
# here and then finds the prefix complete. The marker is written last, after every install step.
. "$(dirname "$0")/lock.sh"
vexlo_run_locked "$CACHE_ROOT/.deps-$KEY.lock" \
  "Another command is building the target dependencies in $CACHE_ROOT; waiting for it to finish ..." \
  bash "$(cd "$(dirname "$0")" && pwd)/build-deps.sh"

here=$(cd "$(dirname "$0")/.." && pwd)
work="$CACHE_ROOT/work-$KEY"
rm -rf "$work" "$PREFIX"
mkdir -p "$work" "$PREFIX"
cd "$work"
log="$work/build.log"
echo "building target dependencies into $PREFIX (log: $log)" >&2

fetch() { # apt-get source, once, without building
  apt-get source --download-only -q "$1" >>"$log" 2>&1 || { echo "apt-get source $1 failed" >&2; tail -20 "$log" >&2; exit 1; }
  dpkg-source -x "$(ls "$1"_*.dsc | head -1)" "src-$1" >>"$log" 2>&1
}

# --- pugixml ------------------------------------------------------------------
fetch pugixml
cmake -S src-pugixml -B b-pugixml -G "Unix Makefiles" \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF >>"$log" 2>&1
cmake --build b-pugixml -j"$JOBS" --target install >>"$log" 2>&1

# --- curl (static, Schannel) --------------------------------------------------
fetch curl
(cd src-curl
 ./configure --host=i686-w64-mingw32 --prefix="$PREFIX" --with-schannel --disable-shared --enable-static \
   --disable-ldap --disable-ldaps --without-libidn2 --without-libpsl --without-zlib --without-brotli \
   --without-zstd --without-nghttp2 --without-libssh2 --without-librtmp --without-ngtcp2 --without-nghttp3 \
   --disable-manual --disable-docs CC=i686-w64-mingw32-gcc-posix >>"$log" 2>&1
 make -j"$JOBS" -C lib >>"$log" 2>&1
 make -C lib install >>"$log" 2>&1
 make -C include install >>"$log" 2>&1)

# --- GoogleTest / GoogleMock from Debian's installed sources --------------------
cmake -S /usr/src/googletest -B b-gtest -G "Unix Makefiles" \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -Dgtest_disable_pthreads=OFF -DBUILD_SHARED_LIBS=OFF >>"$log" 2>&1
cmake --build b-gtest -j"$JOBS" --target install >>"$log" 2>&1

# --- boost: all headers, compiled libraries through Boost's own CMake -----------
fetch "$BOOST_SRC"
cmake -S "src-$BOOST_SRC" -B b-boost -G "Unix Makefiles" \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
  -DBOOST_INCLUDE_LIBRARIES="thread;filesystem;serialization;date_time;system;regex;signals2;format;exception;uuid;assign;interprocess;algorithm;lexical_cast;function;bind" \
  -DBOOST_INSTALL_LAYOUT=system -DBOOST_ENABLE_MPI=OFF -DBOOST_ENABLE_PYTHON=OFF >>"$log" 2>&1
cmake --build b-boost -j"$JOBS" >>"$log" 2>&1
cmake --install b-boost >>"$log" 2>&1
# every header of the release, not only those of the libraries built above
for inc in "src-$BOOST_SRC"/libs/*/include "src-$BOOST_SRC"/libs/numeric/*/include; do
  [ -d "$inc/boost" ] && cp -a "$inc/boost" "$PREFIX/include/"
done

touch "$PREFIX/.complete"
rm -rf "$work"
echo "$PREFIX"
