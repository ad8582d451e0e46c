#!/usr/bin/env bash
# Builds the .deb from an already built tree, validates it, unpacks it into a temporary root and
# runs the unpacked client there three times: with a HOME whose own server.txt names a loopback
# mirror; with a fresh HOME and the shipped server.txt, against orvanel-service started as the
# shipped user unit's ExecStart line says; and with a fresh HOME whose server.txt must be seeded
# from the shipped one. Each run polls the unpacked orvanel-service, is stopped with SIGTERM and
# must leave its files in the per-user folder and nothing in the shared one.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)

fail() {
  echo "package_test: FAIL: $*" >&2
  exit 1
}
say() { echo "package_test: $*"; }

SCRATCH=$(mktemp -d)
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

for program in orvanel orvanel-service; do
  [[ -x $BUILD/bin/$program ]] || fail "$BUILD/bin/$program is not built"
done

# 1. The package, made in the scratch folder so the build tree's own package stays as it is.
(cd "$BUILD" && cpack -G DEB -B "$SCRATCH/cpack" >"$SCRATCH/cpack.log" 2>&1) ||
  {
    cat "$SCRATCH/cpack.log" >&2
    fail "cpack failed"
  }
DEB=$(ls "$SCRATCH"/cpack/orvanel_*_amd64.deb 2>/dev/null | head -n 1)
[[ -n $DEB ]] || fail "cpack made no orvanel_<version>_amd64.deb"
say "built $(basename "$DEB")"

ROOT=$SCRATCH/root
dpkg-deb -x "$DEB" "$ROOT"
for path in usr/bin/orvanel usr/libexec/orvanel/orvanel usr/bin/orvanel-service usr/share/orvanel/ENU.txt \
  usr/share/orvanel/server.txt usr/share/applications/orvanel.desktop \
  usr/share/icons/hicolor/48x48/apps/orvanel.png usr/share/icons/hicolor/128x128/apps/orvanel.png \
  usr/share/icons/hicolor/scalable/apps/orvanel.svg usr/share/man/man1/orvanel.1.gz \
  usr/share/man/man1/orvanel-service.1.gz usr/share/doc/orvanel/copyright \
  usr/share/doc/orvanel/changelog.gz usr/lib/systemd/user/orvanel-mirror.service; do
  [[ -e $ROOT/$path ]] || fail "the package lacks /$path"
done
[[ ! -e $ROOT/usr/bin/portable ]] || fail "the package ships the build folder's portable marker"
cmp -s "$ROOT/usr/share/orvanel/server.txt" "$SOURCE/data/defaults/server.txt" ||
  fail "the shipped server.txt is not data/defaults/server.txt"
file "$ROOT/usr/bin/orvanel" | grep -q 'stripped' && ! file "$ROOT/usr/bin/orvanel" | grep -q 'not stripped' ||
  fail "/usr/bin/orvanel is not stripped"
dpkg-deb -f "$DEB" Depends | grep -q 'qt6-qpa-plugins' || fail "Depends lacks qt6-qpa-plugins"
# The local mirror is each user's choice: nothing enables it.
wants=$(find "$ROOT" -name '*.wants' | head -n 1)
[[ -z $wants ]] || fail "the package enables a unit (/${wants#"$ROOT"/})"
scripts=$(dpkg-deb --ctrl-tarfile "$DEB" | tar -t | grep -E '(pre|post)(inst|rm)$' || true)
[[ -z $scripts ]] || fail "the package has maintainer scripts: $scripts"

# Every release date is the changelog's latest entry's (its day as written, whatever the zone).
changelog_day=$(zcat "$ROOT/usr/share/doc/orvanel/changelog.gz" |
  sed -n 's/^ -- .*>  [A-Z][a-z]*, \([0-9]* [A-Z][a-z]* [0-9]*\) .*/\1/p' | head -n 1)
release_date=$(date -d "$changelog_day" +%F) || fail "changelog date '$changelog_day'"
for page in orvanel orvanel-service; do
  th=$(zcat "$ROOT/usr/share/man/man1/$page.1.gz" | sed -n 's/^\.TH [^ ]* 1 "\([^"]*\)".*/\1/p')
  [[ $th == "$release_date" ]] || fail "$page.1 is dated '$th', the changelog $release_date"
done
grep -q "<release version=\"[^\"]*\" date=\"$release_date\">" \
  "$ROOT"/usr/share/metainfo/*.metainfo.xml || fail "the metainfo's release is not dated $release_date"
# The manual page names every file the client writes.
page=$(zcat "$ROOT/usr/share/man/man1/orvanel.1.gz")
for name in orvanel.INI ord.bin log.txt server.txt error_log.txt history.db; do
  grep -qF "$name" <<<"$page" || fail "orvanel.1 does not name $name"
done

# 2. The distribution's validators.
desktop-file-validate "$ROOT/usr/share/applications/orvanel.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$ROOT"/usr/share/metainfo/*.metainfo.xml >"$SCRATCH/as.log" 2>&1 ||
  {
    cat "$SCRATCH/as.log" >&2
    fail "appstreamcli validate"
  }
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error "$DEB" 2>&1 | grep -v 'root privileges' >&2 || true
  lintian --fail-on error "$DEB" >/dev/null 2>&1 || fail "lintian reports errors"
else
  fail "lintian is not installed (scripts/setup installs it)"
fi

# The user unit as systemd reads it, with its command where the package was unpacked and its
# manual page looked up among the unpacked ones. Warnings count as failures.
UNIT=$ROOT/usr/lib/systemd/user/orvanel-mirror.service
mkdir -p "$SCRATCH/unit" "$SCRATCH/unit-run"
chmod 700 "$SCRATCH/unit-run"
sed "s|/usr/bin/|$ROOT/usr/bin/|g" "$UNIT" >"$SCRATCH/unit/orvanel-mirror.service"
man_check=(--man=no)
command -v man >/dev/null 2>&1 && man_check=(--man=yes)
if ! MANPATH=$ROOT/usr/share/man XDG_RUNTIME_DIR=$SCRATCH/unit-run \
  systemd-analyze --user verify "${man_check[@]}" "$SCRATCH/unit/orvanel-mirror.service" \
  >"$SCRATCH/verify.log" 2>&1 || [[ -s $SCRATCH/verify.log ]]; then
  cat "$SCRATCH/verify.log" >&2
  fail "systemd-analyze verify orvanel-mirror.service"
fi
say "validators clean"

# 3. The unpacked signal service on a free loopback port.
: >"$SCRATCH/service.log"
"$ROOT/usr/bin/orvanel-service" --listen 127.0.0.1:0 --verbose >>"$SCRATCH/service.log" 2>&1 &
PIDS+=("$!")
MIRROR=""
for ((i = 0; i < 100; i++)); do
  MIRROR=$(sed -n 's/.* on \(http:\/\/127\.0\.0\.1:[0-9]*\).*/\1/p' "$SCRATCH/service.log" | head -n 1)
  [[ -n $MIRROR ]] && break
  sleep 0.1
done
[[ -n $MIRROR ]] || {
  cat "$SCRATCH/service.log" >&2
  fail "the unpacked orvanel-service did not start"
}
say "mirror $MIRROR"

# The log of the mirror the client under test polls.
SERVICE_LOG=$SCRATCH/service.log
soap_calls() { grep -c 'server.php' "$SERVICE_LOG" || true; }

# Runs the unpacked client with HOME=$1 until it has polled the mirror, stops it with SIGTERM
# and checks its files. $2 is the server.txt its per-user folder must hold afterwards; $3, when
# given, the file the per-user server.txt must equal while the client runs (the seed).
run_client() {
  local home=$1 expected_list=$2 run=$SCRATCH/run-$RANDOM before pid rc i
  mkdir -p "$run"
  chmod 700 "$run"
  before=$(soap_calls)
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$home" XDG_RUNTIME_DIR="$run" QT_QPA_PLATFORM=offscreen \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$run/no-bus" \
    "$ROOT/usr/bin/orvanel" >"$home.log" 2>&1 &
  pid=$!
  PIDS+=("$pid")
  for ((i = 0; i < 300; i++)); do
    (($(soap_calls) > before)) && break
    kill -0 "$pid" 2>/dev/null || {
      cat "$home.log" >&2
      fail "the unpacked client exited early"
    }
    sleep 0.1
  done
  (($(soap_calls) > before)) || fail "the unpacked client never polled $MIRROR (HOME $home)"
  if [[ -n ${3:-} ]]; then
    cmp -s "$home/.local/share/orvanel/server.txt" "$3" ||
      fail "the per-user server.txt is not a copy of $3"
  fi
  # Let the poll's reply reach the window before stopping.
  sleep 1
  kill -TERM "$pid"
  rc=0
  for ((i = 0; i < 200; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the unpacked client ignored SIGTERM"
  wait "$pid" || rc=$?
  ((rc == 0)) || {
    cat "$home.log" >&2
    fail "the unpacked client exited with status $rc after SIGTERM"
  }
  local data=$home/.local/share/orvanel
  for name in orvanel.INI ord.bin log.txt server.txt; do
    [[ -f $data/$name ]] || fail "$name was not written to the per-user folder $data"
  done
  (($(stat -c %s "$data/ord.bin") == 2400)) || fail "ord.bin is not the 2400-byte ledger"
  [[ $(cat "$data/server.txt") == "$expected_list" ]] ||
    fail "per-user server.txt holds '$(cat "$data/server.txt")', not '$expected_list'"
  for name in orvanel.INI ord.bin log.txt error_log.txt; do
    [[ ! -e $ROOT/usr/share/orvanel/$name ]] || fail "$name was written to the shared folder"
    [[ ! -e $ROOT/usr/bin/$name ]] || fail "$name was written beside the executable"
  done
}

# 4. A HOME whose own list names the mirror: it is used, and not replaced by the shipped one.
mkdir -p "$SCRATCH/home-own/.local/share/orvanel"
printf '%s' "$MIRROR" >"$SCRATCH/home-own/.local/share/orvanel/server.txt"
run_client "$SCRATCH/home-own" "$MIRROR"
say "client with its own mirror list: files in the per-user folder, clean stop"

# 5. A new user's first start: the local mirror started from the unit's ExecStart line, the
#    shipped server.txt as it is. The unit must serve the addresses that list names.
exec_start=$(sed -n 's/^ExecStart=//p' "$UNIT")
read -r -a unit_command <<<"$exec_start"
[[ ${unit_command[0]} == /usr/bin/orvanel-service ]] || fail "ExecStart runs '${unit_command[0]}'"
listens=()
for ((i = 1; i < ${#unit_command[@]}; i++)); do
  [[ ${unit_command[i]} == --listen ]] && listens+=("http://${unit_command[i + 1]}")
done
shipped=$(tr -d '\r' <"$ROOT/usr/share/orvanel/server.txt")
[[ $(printf '%s\n' "${listens[@]}") == "$shipped" ]] ||
  fail "the unit listens on '${listens[*]}', the shipped server.txt names '$shipped'"
# Another program on those ports (a scripts/run, say) must not fail the test: then the same
# command listens on free ports, and the fresh HOME's own list names them.
busy=false
for url in "${listens[@]}"; do
  address=${url#http://}
  if (exec 3<>"/dev/tcp/${address%:*}/${address##*:}") 2>/dev/null; then busy=true; fi
done
unit_command[0]=$ROOT/usr/bin/orvanel-service
if [[ $busy == true ]]; then
  for ((i = 1; i < ${#unit_command[@]}; i++)); do
    [[ ${unit_command[i - 1]} == --listen ]] && unit_command[i]=127.0.0.1:0
  done
fi
SERVICE_LOG=$SCRATCH/unit-service.log
# Made here, not by the background job, so reading it cannot race its creation.
: >"$SERVICE_LOG"
"${unit_command[@]}" --verbose >>"$SERVICE_LOG" 2>&1 &
PIDS+=("$!")
served=""
for ((i = 0; i < 100; i++)); do
  served=$(sed -n 's/.*serving .* on \(http:[^ ]*\( and http:[^ ]*\)*\) (.*/\1/p' "$SERVICE_LOG")
  [[ -n $served ]] && break
  sleep 0.1
done
[[ -n $served ]] || {
  cat "$SERVICE_LOG" >&2
  fail "orvanel-service as the unit starts it did not start"
}
mkdir -p "$SCRATCH/home-unit"
if [[ $busy == true ]]; then
  say "the unit's ports are in use; its command runs on $served instead"
  mkdir -p "$SCRATCH/home-unit/.local/share/orvanel"
  printf '%s' "${served// and /$'\r\n'}" >"$SCRATCH/home-unit/.local/share/orvanel/server.txt"
else
  expected=$(printf ' and %s' "${listens[@]}")
  [[ $served == "${expected# and }" ]] || fail "the unit's service serves on $served"
fi
if [[ $busy == true ]]; then
  run_client "$SCRATCH/home-unit" "${served// and /$'\r\n'}"
else
  run_client "$SCRATCH/home-unit" "${served// and /$'\r\n'}" "$ROOT/usr/share/orvanel/server.txt"
fi
say "fresh HOME against the unit's mirror ($served): polled, clean stop"
SERVICE_LOG=$SCRATCH/service.log

# 6. A fresh HOME: the list is seeded from the shipped one (here pointed at the mirror).
printf '%s\r\n' "$MIRROR" >"$ROOT/usr/share/orvanel/server.txt"
mkdir -p "$SCRATCH/home-fresh"
[[ ! -e $SCRATCH/home-fresh/.local ]] || fail "the fresh HOME is not fresh"
run_client "$SCRATCH/home-fresh" "$MIRROR" "$ROOT/usr/share/orvanel/server.txt"
say "fresh HOME: server.txt seeded from the shipped list, clean stop"
say "PASS"
