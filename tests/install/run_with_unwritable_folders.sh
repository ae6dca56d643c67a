#!/usr/bin/env bash
# Runs the write probe's test of the Windows build under wine on Humwell
# folders made unwritable from Linux, which a program under wine cannot do
# itself: in each, one of data, images and audio is immutable (chattr +i),
# and wine answers a file refused there with ERROR_ACCESS_DENIED.
# Usage: run_with_unwritable_folders.sh EMULATOR TEST_PROGRAM
set -u
emulator=$1 program=$2
root=$(mktemp -d)
trap 'chattr -i "$root"/*/* 2>/dev/null; rm -rf "$root"' EXIT
for top in data images audio; do
  mkdir -p "$root/$top/data" "$root/$top/images" "$root/$top/audio"
  if ! chattr +i "$root/$top/$top" 2>/dev/null; then
    echo "Skipped: an unwritable folder needs chattr +i, that is root and a file system" \
         "with the immutable flag."
    exit 0
  fi
done
AMBIENCE_TEST_UNWRITABLE_HUMWELLS=$root "$emulator" "$program" \
  --gtest_filter=WriteAccess.TheFolderThatRefusesWritesIsNamed
