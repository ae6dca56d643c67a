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

# As many builds and tests at once as there are cores this process may use
# (nproc follows taskset).
JOBS=$(nproc)

# Runs one stage of a longer run (the build, the tests, ...): prints its
# wall time when it ends and, when AMBIENCE_STAGE_TIMES names a file, adds
# "<seconds> <status> <name>" to it for .ci/run's summary. With a LIMIT
# other than 0 the stage (a command, not a shell function) runs under
# `timeout`, which ends its whole process group, so that a hang fails with
# the stage's name instead of running out the time of the whole run.
# Usage: run_stage NAME LIMIT_SECONDS COMMAND...
run_stage() {
  local name=$1 limit=$2 start status=0
  shift 2
  start=$(date +%s)
  echo "=== $name ..."
  if ((limit)); then
    timeout --kill-after=30 "$limit" "$@" || status=$?
  else
    "$@" || status=$?
  fi
  local took=$(($(date +%s) - start)) outcome=done
  if ((status == 124 || status == 137)) && ((limit)); then
    outcome="timed out after $limit s"
  elif ((status)); then
    outcome="failed (exit status $status)"
  fi
  echo "=== $name: $outcome, $took s"
  [ -z "${AMBIENCE_STAGE_TIMES:-}" ] || echo "$took $status $name" >>"$AMBIENCE_STAGE_TIMES"
  return "$status"
}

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
  cmake --build "$BUILD_DIR" -j"$JOBS"
}

# The install library, its tests and the fuzzers, built by clang with
# AddressSanitizer and UndefinedBehaviorSanitizer; the targets to build are
# the arguments.
build_sanitizers() {
  CC=clang-14 CXX=clang++-14 cmake -S "$PROJECT_ROOT" -B "$SANITIZER_BUILD_DIR" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DAMBIENCE_SANITIZERS=ON >/dev/null
  cmake --build "$SANITIZER_BUILD_DIR" -j"$JOBS" --target "$@"
}
