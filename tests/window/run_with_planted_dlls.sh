#!/usr/bin/env bash
# Runs the built installer under wine from a folder that holds, beside it and
# in the working directory, a planted DLL (planted_dll.cpp) under the name of
# every system DLL that the installer, wxWidgets or wine's own DLLs load
# into it, with wine told to prefer a native DLL for each name, as Windows
# does for every name that is not a KnownDLL. Fails when any planted DLL is
# loaded: at the start and in the window, and in the Browse dialog.
# kernel32, ntdll, advapi32, msvcrt (the installer's static imports, all
# KnownDLLs) and the DLLs wine loads for those (kernelbase, sechost,
# ucrtbase, win32u) are not planted: wine would load no process without
# its own.
# Usage: run_with_planted_dlls.sh WINE INSTALLER PLANTED_DLL DRIVER
set -u
wine=$1 installer=$2 planted=$3 driver=$4
root=$(mktemp -d)
trap 'chattr -i "$root/humwell/data" 2>/dev/null; rm -rf "$root"' EXIT
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }
names=(
  comctl32.dll comdlg32.dll gdi32.dll ole32.dll oleaut32.dll shell32.dll shlwapi.dll
  user32.dll oleacc.dll uxtheme.dll version.dll winmm.dll wininet.dll winspool.drv
  msimg32.dll shcore.dll dwmapi.dll imm32.dll combase.dll rpcrt4.dll propsys.dll
  zlib1.dll userenv.dll windowscodecs.dll actxprxy.dll explorerframe.dll compstui.dll
)
not_planted=(
  kernel32.dll ntdll.dll advapi32.dll msvcrt.dll kernelbase.dll sechost.dll ucrtbase.dll
  win32u.dll
  winex11.drv # wine's own display driver, which Windows has not
  ambienceinstaller.exe
)
# The sample ambience as the package, the installer in its folder, a
# Humwell folder that Humwell.ini in the user's home names (HOME, which
# wxWidgets reads first, and which wine takes from WINEHOME).
mkdir -p "$root/package" "$root/working" "$root/home" "$root/humwell/data" \
  "$root/humwell/images" "$root/humwell/audio"
cp -r "$(dirname "$0")/../../sample/." "$root/package/"
cp "$installer" "$root/package/AmbienceInstaller.exe"
printf 'Wind:wind.dat\r\n' >"$root/humwell/data/descriptor.lst"
humwell=$(windows_path "$root/humwell")
printf '[General]\r\nInstallDir=%s\r\n' "${humwell//\\/\\\\}" >"$root/home/Humwell.ini"
WINEHOME=$(windows_path "$root/home")
export WINEHOME
modes=(window browse)
if chattr +i "$root/humwell/data" 2>/dev/null; then
  modes+=(elevated)
else
  echo "Skipped the elevated start: a folder refusing writes needs chattr +i, that is root" \
       "and a file system with the immutable flag."
fi
overrides=
for name in "${names[@]}"; do
  cp "$planted" "$root/package/$name"
  cp "$planted" "$root/working/$name"
  overrides+=${overrides:+,}$name
done
log=$root/loaded.txt
AMBIENCE_PLANTED_DLL_LOG=$(windows_path "$log")
export AMBIENCE_PLANTED_DLL_LOG
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}$overrides=n,b"
status=0
for mode in "${modes[@]}"; do
  echo "== $mode"
  rm -f "$log"
  (cd "$root/working" && WINEDEBUG=-all,+loaddll,+pid "$wine" "$driver" \
    "$(windows_path "$root/package/AmbienceInstaller.exe")" "$mode" \
    >"$root/driver.txt" 2>"$root/wine.txt") || status=1
  grep -v ":trace:loaddll:" "$root/wine.txt" >&2
  tr -d "\\r" <"$root/driver.txt"
  # The installer's processes: the window, and the elevated instance.
  processes=$(grep -i 'trace:loaddll:.* Loaded L".*\\package\\\\AmbienceInstaller.exe"' \
    "$root/wine.txt" | cut -d: -f1 | sort -u | paste -sd'|')
  expected=1
  [ "$mode" = elevated ] && expected=2
  if [ "$(tr '|' '\n' <<<"$processes" | grep -c .)" -ne "$expected" ]; then
    echo "Not $expected installer process(es) ($mode): ${processes:-none}" >&2
    status=1
  fi
  while read -r name; do
    [[ " ${names[*],,} ${not_planted[*]} " == *" ${name,,} "* ]] && continue
    echo "The installer loaded $name, which is not planted here ($mode): add it to the list." >&2
    status=1
  done < <(grep -E "^($processes):.*:trace:loaddll:.* Loaded L\"" "$root/wine.txt" \
    | sed 's/.* Loaded L"\([^"]*\)".*/\1/; s/.*\\//' | sort -u)
  if [ -e "$log" ]; then
    echo "Planted DLLs were loaded ($mode):" >&2
    iconv -f UTF-16LE -t UTF-8 "$log" | sort -u >&2
    status=1
  fi
done
exit "$status"
