# Shared by the scripts in this folder: run from the project root, install
# what is missing from Debian's packages, build.
set -euo pipefail
PROJECT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$PROJECT_ROOT/build}

# The Debian packages that building, running and testing need.
REQUIRED_PACKAGES=(
  g++ cmake make libgtest-dev libwxgtk3.2-dev zlib1g-dev
  xvfb xauth xdotool x11-utils imagemagick strace
  e2fsprogs bindfs
  dbus at-spi2-core python3-pyatspi python3-xlib
)

# What the sanitizer build and the fuzzers need besides: Debian's clang and
# its runtime libraries (ASan, UBSan, libFuzzer).
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)

SANITIZER_BUILD_DIR=${SANITIZER_BUILD_DIR:-$PROJECT_ROOT/build-sanitizers}

ensure_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
      || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  echo "Installing ${missing[*]} ..."
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
    "${missing[@]}" >/dev/null
}

build_project() {
  cmake -S "$PROJECT_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
  cmake --build "$BUILD_DIR" -j"$(nproc)"
}

# The install library, its tests and the fuzzers, built by clang with
# AddressSanitizer and UndefinedBehaviorSanitizer; the targets to build are
# the arguments.
build_sanitizers() {
  CC=clang-14 CXX=clang++-14 cmake -S "$PROJECT_ROOT" -B "$SANITIZER_BUILD_DIR" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DAMBIENCE_SANITIZERS=ON >/dev/null
  cmake --build "$SANITIZER_BUILD_DIR" -j"$(nproc)" --target "$@"
}
