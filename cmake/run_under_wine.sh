#!/bin/sh
# Runs a Windows program under wine, as CTest's emulator for the Windows
# tests: run_under_wine.sh PROGRAM [ARGUMENT...].
#
# Wine starts its desktop and its services from whichever program first
# needs them, and they inherit that program's output and live on until the
# last wine program ends. Through the pipe CTest reads they would hold the
# test open until then, so that with tests side by side (ctest -j) a short
# one lasts as long as the longest. So the program writes into files, and
# tail passes each on, to this script's output or its errors, as it grows
# until the program has ended.
for wine in /usr/lib/wine/wine64 "$(command -v wine64)" "$(command -v wine)"; do
  [ -x "$wine" ] && break
done
output=$(mktemp) && errors=$(mktemp) || exit 1
trap 'rm -f "$output" "$errors"' EXIT
"$wine" "$@" >"$output" 2>"$errors" </dev/null &
program=$!
tail -n +1 -s 0.2 -f --pid="$program" "$output" &
passed_output=$!
tail -n +1 -s 0.2 -f --pid="$program" "$errors" >&2 &
passed_errors=$!
wait "$program"
status=$?
wait "$passed_output" "$passed_errors"
exit "$status"
