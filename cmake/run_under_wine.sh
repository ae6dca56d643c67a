#!/bin/sh
# Runs a Windows program under wine, as CTest's emulator for the Windows
# tests: run_under_wine.sh PROGRAM [ARGUMENT...].
#
# Wine starts its desktop and its services from whichever program first
# needs them, and they inherit that program's output and live on until the
# last wine program ends. Through the pipe CTest reads they would hold the
# test open until then, so that with tests side by side (ctest -j) a short
# one lasts as long as the longest. So the program writes into a file, and
# tail passes it on as it grows until the program has ended.
for wine in /usr/lib/wine/wine64 "$(command -v wine64)" "$(command -v wine)"; do
  [ -x "$wine" ] && break
done
output=$(mktemp) || exit 1
trap 'rm -f "$output"' EXIT
"$wine" "$@" >"$output" 2>&1 </dev/null &
program=$!
tail -n +1 -s 0.2 -f --pid="$program" "$output" &
follower=$!
wait "$program"
status=$?
wait "$follower"
exit "$status"
