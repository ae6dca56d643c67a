# Shared by build-windows and test-windows: the mingw-w64 cross compiler from
# Debian's packages, and wxWidgets for Windows (wxMSW, with libpng and libjpeg)
# built once per machine from Debian's source packages into a cache outside the
# clone.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

WINDOWS_BUILD_DIR=${WINDOWS_BUILD_DIR:-$PROJECT_ROOT/build-windows}
TOOLCHAIN_FILE=$PROJECT_ROOT/cmake/mingw-w64-x86_64.cmake
MINGW_TRIPLET=x86_64-w64-mingw32

WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev binutils-mingw-w64-x86-64
  cmake make dpkg-dev xz-utils
)
WINDOWS_TEST_PACKAGES=(wine wine64 googletest xvfb xauth locales osslsigncode openssl)

# Everything built here is kept between runs and between clones.
WINDOWS_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/ambience-installer/windows

# apt with a source list of its own, made from the machine's package sources
# with "deb" turned into "deb-src": the machine's apt configuration and
# package lists are never touched.
APT_DIR=$WINDOWS_CACHE/apt
apt_sources() {
  local command=$1
  shift
  # apt's download user cannot write into the cache folder; downloads run as
  # whoever runs this.
  "$command" -o Dir::Etc::SourceList=/dev/null \
    -o Dir::Etc::SourceParts="$APT_DIR/sources.list.d" \
    -o Dir::State::Lists="$APT_DIR/lists" \
    -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= \
    -o APT::Sandbox::User="$(id -un)" "$@"
}

prepare_source_list() {
  local list parts
  eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
  rm -rf "$APT_DIR/sources.list.d"
  mkdir -p "$APT_DIR/sources.list.d" "$APT_DIR/lists/partial"
  if [ -f "$list" ]; then
    sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$list" \
      >"$APT_DIR/sources.list.d/machine.list"
  fi
  local file
  for file in "$parts"/*.list; do
    [ -f "$file" ] || continue
    sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$file" \
      >"$APT_DIR/sources.list.d/$(basename "$file")"
  done
  for file in "$parts"/*.sources; do
    [ -f "$file" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$file" >"$APT_DIR/sources.list.d/$(basename "$file")"
  done
  echo "Reading the source package lists ..."
  apt_sources apt-get update -qq \
    || echo "Could not update the source package lists; using the ones from the last run." >&2
}

# The versions of a source package that the lists offer, newest first.
source_versions() {
  local versions=() version sorted=()
  mapfile -t versions < <(apt_sources apt-cache showsrc --only-source "$1" 2>/dev/null \
    | sed -n 's/^Version: //p' | sort -u)
  for version in "${versions[@]}"; do
    local i=0
    while ((i < ${#sorted[@]})) && dpkg --compare-versions "${sorted[i]}" gt "$version"; do
      i=$((i + 1))
    done
    sorted=("${sorted[@]:0:i}" "$version" "${sorted[@]:i}")
  done
  printf '%s\n' "${sorted[@]}"
}

# Unpacks the newest version of a source package that can be fetched (a
# mirror may not have an update yet) under the cache and sets SOURCE_DIR and
# SOURCE_VERSION. An unpacked source is marked complete only at the end.
fetch_source() {
  local package=$1 version
  for version in $(source_versions "$package"); do
    local dir=$WINDOWS_CACHE/sources/${package}_${version//:/_}
    if [ ! -e "$dir/complete" ]; then
      rm -rf "$dir"
      mkdir -p "$dir"
      echo "Fetching the source of $package $version ..."
      if ! (cd "$dir" && apt_sources apt-get source -qq --only-source "$package=$version" \
          >download.log 2>&1); then
        echo "  not available ($(grep -m1 '^E:' "$dir/download.log" || true))" >&2
        rm -rf "$dir"
        continue
      fi
      touch "$dir/complete"
    fi
    SOURCE_DIR=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    SOURCE_VERSION=$version
    return 0
  done
  echo "No source of $package could be fetched." >&2
  return 1
}

# Configures, builds and installs one CMake project with the mingw-w64 cross
# compiler. Each finished step leaves a mark in the build folder, so that an
# interrupted wxWidgets build goes on where it stopped.
cross_cmake() {
  local source=$1 build=$2 prefix=$3
  shift 3
  [ -e "$build.done" ] && return 0
  rm -rf "$build"
  { cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DCMAKE_PREFIX_PATH="$prefix" "$@" \
    && cmake --build "$build" -j"$JOBS" \
    && cmake --install "$build"; } >"$build.log" 2>&1 \
    || { echo "Failed; the last lines of $build.log:" >&2; tail -n 30 "$build.log" >&2; return 1; }
  rm -rf "$build"
  touch "$build.done"
}

# Builds (once) the static wxWidgets for Windows with the image libraries
# that its PNG and JPEG handlers need, and sets WINDOWS_TOOLKIT to its prefix.
# Concurrent runs wait for each other; a build that was interrupted has no
# "complete" mark and is started again.
ensure_windows_toolkit() {
  ensure_packages "${WINDOWS_PACKAGES[@]}"
  mkdir -p "$WINDOWS_CACHE"
  exec {lock}>"$WINDOWS_CACHE/lock"
  flock "$lock"
  prepare_source_list
  local wx_dir wx_version png_dir png_version jpeg_dir jpeg_version compiler
  fetch_source wxwidgets3.2
  wx_dir=$SOURCE_DIR wx_version=$SOURCE_VERSION
  fetch_source libpng1.6
  png_dir=$SOURCE_DIR png_version=$SOURCE_VERSION
  fetch_source libjpeg-turbo
  jpeg_dir=$SOURCE_DIR jpeg_version=$SOURCE_VERSION
  compiler=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
  local name="wxmsw-${wx_version}_png-${png_version}_jpeg-${jpeg_version}_gcc-${compiler}"
  WINDOWS_TOOLKIT=$WINDOWS_CACHE/${name//:/_}
  if [ -e "$WINDOWS_TOOLKIT/complete" ]; then
    flock -u "$lock"
    return 0
  fi
  echo "Building the toolkit for Windows into $WINDOWS_TOOLKIT"
  echo "(once per machine; about 15 minutes on two cores) ..."
  local build=$WINDOWS_TOOLKIT.build
  # Without the build folder's marks, whatever is in the prefix is a leftover.
  [ -d "$build" ] || rm -rf "$WINDOWS_TOOLKIT"
  mkdir -p "$build"
  echo "  libjpeg-turbo $jpeg_version"
  cross_cmake "$jpeg_dir" "$build/jpeg" "$WINDOWS_TOOLKIT" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
  # The static zlib: the import library of its DLL would be found first.
  local zlib=(-DZLIB_LIBRARY="/usr/$MINGW_TRIPLET/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$MINGW_TRIPLET/include")
  echo "  libpng $png_version"
  cross_cmake "$png_dir" "$build/png" "$WINDOWS_TOOLKIT" \
    "${zlib[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
  echo "  wxWidgets $wx_version (base and core, static)"
  cross_cmake "$wx_dir" "$build/wx" "$WINDOWS_TOOLKIT" \
    "${zlib[@]}" -DwxBUILD_SHARED=OFF -DwxBUILD_SAMPLES=OFF -DwxBUILD_TESTS=OFF -DwxBUILD_DEMOS=OFF \
    -DwxUSE_ZLIB=sys -DwxUSE_LIBPNG=sys -DwxUSE_LIBJPEG=sys -DwxUSE_LIBTIFF=OFF \
    -DwxUSE_REGEX=builtin -DwxUSE_NANOSVG=builtin -DwxUSE_EXPAT=OFF -DwxUSE_LIBLZMA=OFF \
    -DwxUSE_XML=OFF -DwxUSE_XRC=OFF -DwxUSE_HTML=OFF -DwxUSE_WXHTML_HELP=OFF \
    -DwxUSE_AUI=OFF -DwxUSE_PROPGRID=OFF -DwxUSE_RIBBON=OFF -DwxUSE_RICHTEXT=OFF \
    -DwxUSE_STC=OFF -DwxUSE_WEBVIEW=OFF -DwxUSE_MEDIACTRL=OFF -DwxUSE_OPENGL=OFF \
    -DwxUSE_DEBUGREPORT=OFF -DwxUSE_SOCKETS=OFF -DwxUSE_URL=OFF -DwxUSE_PROTOCOL=OFF \
    -DwxUSE_FS_INET=OFF -DwxUSE_WEBREQUEST=OFF
  rm -rf "$build"
  touch "$WINDOWS_TOOLKIT/complete"
  flock -u "$lock"
}

configure_windows_build() {
  # The static zlib, as the toolkit links it (the journal's crc32).
  cmake -S "$PROJECT_ROOT" -B "$WINDOWS_BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$WINDOWS_TOOLKIT${WINDOWS_GTEST:+;$WINDOWS_GTEST}" \
    -DZLIB_LIBRARY="/usr/$MINGW_TRIPLET/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$MINGW_TRIPLET/include" \
    "$@" >/dev/null
}

# Fails when the executable imports, for Windows' loader to load before its
# entry point runs, a DLL that is not a KnownDLL (which Windows loads only
# from System32): any other is looked for in the executable's folder first.
# The others are delay-loaded (cmake/delay_loaded_libraries.cmake) and do
# not appear in the import table; a DLL that Windows does not bring at all
# (libstdc++, libgcc or winpthread of mingw-w64) fails here as well. Only
# KnownDLLs whose own imports are KnownDLLs in wine's builds too are let
# through: wine's user32, comdlg32 and shlwapi import version.dll,
# winspool.drv and shcore.dll, which wine then looks for beside the
# executable.
WINDOWS_KNOWN_DLLS=(kernel32.dll advapi32.dll msvcrt.dll ntdll.dll)
check_windows_only_dlls() {
  local dll foreign=()
  while read -r dll; do
    [[ " ${WINDOWS_KNOWN_DLLS[*]} " == *" ${dll,,} "* ]] || foreign+=("$dll")
  done < <("$MINGW_TRIPLET-objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p')
  if ((${#foreign[@]})); then
    echo "$1 imports DLLs that are not KnownDLLs and not delay-loaded: ${foreign[*]}" >&2
    return 1
  fi
}

# GoogleTest for Windows, from Debian's googletest source package that is
# installed in /usr/src/googletest; sets WINDOWS_GTEST to its prefix.
ensure_windows_gtest() {
  ensure_packages googletest
  mkdir -p "$WINDOWS_CACHE"
  exec {lock}>"$WINDOWS_CACHE/googletest.lock"
  flock "$lock"
  local version
  version=$(dpkg-query -W -f='${Version}' googletest)_gcc-$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
  WINDOWS_GTEST=$WINDOWS_CACHE/googletest-${version//:/_}
  if [ ! -e "$WINDOWS_GTEST/complete" ]; then
    echo "Building GoogleTest for Windows into $WINDOWS_GTEST ..."
    mkdir -p "$WINDOWS_GTEST.build"
    rm -rf "$WINDOWS_GTEST"
    cross_cmake /usr/src/googletest "$WINDOWS_GTEST.build/googletest" "$WINDOWS_GTEST" \
      -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
    rm -rf "$WINDOWS_GTEST.build"
    touch "$WINDOWS_GTEST/complete"
  fi
  flock -u "$lock"
}

# Signs a Windows executable with Debian's osslsigncode (Authenticode,
# SHA-256) with the certificate and key files given, in PEM or DER; the
# signature says it is the Humwell Ambience Installer. The key's passphrase,
# if it has one, is read from AMBIENCE_SIGN_PASSWORD_FILE; with
# AMBIENCE_SIGN_TIMESTAMP_URL an RFC 3161 time-stamp server countersigns it,
# so that the signature stays valid after the certificate expires.
# Usage: sign_windows_executable CERT KEY IN OUT
sign_windows_executable() {
  local cert=$1 key=$2 in=$3 out=$4 options=()
  ensure_packages osslsigncode
  [ -z "${AMBIENCE_SIGN_PASSWORD_FILE:-}" ] || options+=(-readpass "$AMBIENCE_SIGN_PASSWORD_FILE")
  [ -z "${AMBIENCE_SIGN_TIMESTAMP_URL:-}" ] || options+=(-ts "$AMBIENCE_SIGN_TIMESTAMP_URL")
  # An executable that is signed already gets the new signature instead.
  osslsigncode sign -certs "$cert" -key "$key" -h sha256 \
    -n "Humwell Ambience Installer" "${options[@]}" -in "$in" -out "$out.signing" >/dev/null \
    || { rm -f "$out.signing"; echo "Could not sign $in." >&2; return 1; }
  mv -f "$out.signing" "$out"
}
