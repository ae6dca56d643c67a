#!/usr/bin/env python3
"""Writes install/checks/case_fold_table.inc, the Unicode simple case folding
(statuses C and S of Unicode's CaseFolding.txt) as runs, for comparing names
as Windows does on systems without Windows' own tables.
Usage: make_case_fold_table.py CaseFolding.txt > install/checks/case_fold_table.inc"""
import sys

pairs = []
version = ""
with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        if line.startswith("# CaseFolding-"):
            version = line[2:].strip()
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        code, status, mapping = [part.strip() for part in line.split(";")[:3]]
        if status in ("C", "S"):
            pairs.append((int(code, 16), int(mapping, 16)))
pairs.sort()

# Runs of code points at a stride of 1 or 2 that all fold by the same offset.
runs = []
for code, mapping in pairs:
    if runs:
        first, last, stride, delta = runs[-1]
        step = code - last
        if mapping - code == delta and (step == stride or (first == last and step in (1, 2))):
            runs[-1] = (first, code, step, delta)
            continue
    runs.append((code, code, 1, mapping - code))

print("// Made by install/checks/make_case_fold_table.py from Unicode's %s:" % version)
print("// {first, last, stride, offset}: each code point from first to last, at")
print("// the stride, folds to itself plus the offset.")
for first, last, stride, delta in runs:
    print("{0x%04X, 0x%04X, %d, %d}," % (first, last, stride, delta))
