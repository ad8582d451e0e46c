#!/usr/bin/env bash
# Builds the Windows installer from an already built tree and runs it as a user would, under
# Wine in a prefix of its own: "setup.exe /S" must put every file the folder ships into
# %LOCALAPPDATA%\Programs\Orvanel (and neither the portable marker nor the offscreen platform),
# with a Start-menu entry starting orvanel.exe there; "uninstall.exe /S" must take all of that
# away and leave the user's own files in %APPDATA%\Orvanel as they were. The portable zip is
# checked for the same files and the marker.
# Usage: windows_installer_test.sh BUILD_DIR VERSION
set -euo pipefail
BUILD=$(cd "$1" && pwd)
VERSION=$2

fail() {
  echo "windows_installer_test: FAIL: $*" >&2
  exit 1
}
say() { echo "windows_installer_test: $*"; }

SCRATCH=$(mktemp -d)
export WINEPREFIX=$SCRATCH/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

# Waits up to a minute for a condition (a command), as the uninstaller runs from a copy of itself
# that outlives the process Wine started.
wait_for() {
  local deadline=$((SECONDS + 60))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# 1. The installer and the zip, from what the folder ships.
cmake --build "$BUILD" --target windows_installer windows_portable_zip >"$SCRATCH/build.log" 2>&1 ||
  {
    cat "$SCRATCH/build.log" >&2
    fail "building the installer failed"
  }
SETUP=$BUILD/Orvanel-$VERSION-setup.exe
ZIP=$BUILD/Orvanel-$VERSION-portable.zip
[[ -f $SETUP ]] || fail "$SETUP was not written"
[[ -f $ZIP ]] || fail "$ZIP was not written"
cmp -s "$SETUP" "$BUILD/Orvanel_en_setup.exe" || cmp -s "$SETUP" "$BUILD/Orvanel_setup.exe" ||
  fail "the installer is not also written under the update check's name"
mapfile -t SHIPPED < <(grep -vx 'platforms/qoffscreen.dll' "$BUILD/deploy-files.txt")
((${#SHIPPED[@]} > 0)) || fail "deploy-files.txt lists nothing"

listing=$(unzip -Z1 "$ZIP")
for file in "${SHIPPED[@]}" portable; do
  grep -qx "Orvanel/$file" <<<"$listing" || fail "the portable zip lacks Orvanel/$file"
done
! grep -qx 'Orvanel/platforms/qoffscreen.dll' <<<"$listing" || fail "the zip ships qoffscreen.dll"

# 2. A fresh prefix, and where its user's folders are.
mkdir -p "$WINEPREFIX"
wineboot --init >/dev/null 2>&1
unix_folder() {
  local windows
  windows=$(wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')
  winepath -u "$windows" 2>/dev/null | sed 's:/*$::'
}
LOCALAPPDATA=$(unix_folder LOCALAPPDATA)
APPDATA=$(unix_folder APPDATA)
[[ -d $LOCALAPPDATA && -d $APPDATA ]] || fail "no %LOCALAPPDATA% or %APPDATA% in the prefix"
INSTDIR=$LOCALAPPDATA/Programs/Orvanel
LINK=$APPDATA/Microsoft/Windows/Start\ Menu/Programs/Orvanel.lnk
mkdir -p "$APPDATA/Orvanel"
printf 'kept\r\n' >"$APPDATA/Orvanel/settings.ini"

# 3. Silent install.
wine "$SETUP" /S || fail "setup.exe /S failed"
wait_for test -f "$INSTDIR/uninstall.exe" || fail "nothing installed into $INSTDIR"
for file in "${SHIPPED[@]}" orvanel.ico; do
  [[ -f $INSTDIR/$file ]] || fail "$INSTDIR/$file was not installed"
  if [[ -f $BUILD/bin/$file ]] && ! cmp -s "$BUILD/bin/$file" "$INSTDIR/$file"; then
    fail "$INSTDIR/$file differs from bin/$file"
  fi
done
# Every DLL a shipped program or library imports is shipped beside it or is Windows' own (an API
# set, api-ms-win-*, or a DLL of the prefix's system folder).
declare -A PRESENT=()
for file in "${SHIPPED[@]}"; do
  PRESENT[$(basename "${file,,}")]=1
done
for dll in "$WINEPREFIX"/drive_c/windows/system32/*.dll; do
  PRESENT[$(basename "${dll,,}")]=1
done
for file in "${SHIPPED[@]}"; do
  [[ $file == *.exe || $file == *.dll ]] || continue
  while read -r name; do
    [[ ${name,,} == api-ms-win-* || -n ${PRESENT[${name,,}]:-} ]] || fail "$file imports $name, which is not installed"
  done < <(x86_64-w64-mingw32-objdump -p "$INSTDIR/$file" | sed -n 's/^\s*DLL Name: //p' | tr -d '\r')
done
[[ ! -e $INSTDIR/portable ]] || fail "the installed program is marked portable"
[[ ! -e $INSTDIR/platforms/qoffscreen.dll ]] || fail "the installer ships qoffscreen.dll"
[[ -f $LINK ]] || fail "no Start-menu entry at $LINK"
# The shell link names its target as a Windows path.
grep -aqi 'Programs\\Orvanel\\orvanel.exe' "$LINK" ||
  LC_ALL=C tr -d '\000' <"$LINK" | grep -aqi 'Programs\\Orvanel\\orvanel.exe' ||
  fail "the Start-menu entry does not start $INSTDIR/orvanel.exe"
say "installed ${#SHIPPED[@]} files and the Start-menu entry"

# 4. Silent uninstall.
wine "$INSTDIR/uninstall.exe" /S || fail "uninstall.exe /S failed"
wait_for test ! -e "$INSTDIR" || fail "$INSTDIR is still there: $(ls -R "$INSTDIR")"
[[ ! -e $LINK ]] || fail "the Start-menu entry is still there"
[[ $(cat "$APPDATA/Orvanel/settings.ini") == $'kept\r' ]] ||
  fail "the user's file in %APPDATA%\\Orvanel was not kept"
say "uninstalled; the user's files were kept"
