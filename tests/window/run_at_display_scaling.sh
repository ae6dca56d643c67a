#!/usr/bin/env bash
# Runs the window's scaling tests under wine once at each display scaling a
# Windows user picks most (100 %, 150 %, 200 %): wine takes the DPI from
# LogPixels in HKCU\Control Panel\Desktop when a program starts. The value
# is put back afterwards, so that the other tests in the prefix run at 96.
# Usage: run_at_display_scaling.sh WINE WINDOW_TESTS_EXE DPI...
set -u
wine=$1 tests=$2
shift 2
key='HKCU\Control Panel\Desktop'
set_dpi() {
  "$wine" reg add "$key" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}
trap 'set_dpi 96' EXIT
status=0
for dpi in "$@"; do
  echo "== at $dpi DPI"
  set_dpi "$dpi" || { echo "could not set LogPixels to $dpi" >&2; exit 1; }
  AMBIENCE_TEST_DPI=$dpi "$wine" "$tests" --gtest_filter='InstallerWindowScaling.*' || status=1
done
exit "$status"
