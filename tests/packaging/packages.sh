#!/usr/bin/env bash
# The Debian packages as an administrator meets them, one check per CTest
# entry:
#   packages.sh CHECK DEBDIR SOURCEDIR BUILDDIR VERSION
# DEBDIR holds kestrum-tools_*.deb and kestrum_*.deb, which the entry
# "packages" makes with cpack. CHECK is one of
#   contents  the files of each package, no more; the conffile; the example
#             configuration all comments; the changelog's version
#   depends   the tools' dependencies hold no Qt Gui, Svg, Widgets or X11
#   lintian   lintian finds no error (warnings are printed)
#   units     systemd-analyze verify, and security rating 2.0 or lower
#   run       the unpacked programs' --version, and p1collect with the
#             example configuration, as a user of the dialout group only,
#             reading a p1bridge meter over TCP and one through a socat
#             pseudo-terminal, publishing to mosquitto
#   launcher  the window started by its launcher in a fresh XDG_DATA_HOME
#             finds its picture there; the desktop entry
# Exit status 77 (skipped) where a check needs root and does not have it.
set -euo pipefail

check=$1 debdir=$2 sourcedir=$3 builddir=$4 version=$5
tools_deb=$(ls "$debdir"/kestrum-tools_*.deb)
window_deb=$(ls "$debdir"/kestrum_*.deb)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The files (not folders) of a package, one path a line, sorted.
files_of() { dpkg-deb --contents "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' | sort; }

unpack() {
  root=$work/root
  mkdir -p "$root"
  dpkg-deb -x "$tools_deb" "$root"
  dpkg-deb -x "$window_deb" "$root"
  chmod 755 "$work" "$root"
}

check_contents() {
  local expected
  expected=$(printf '%s\n' /etc/kestrum/meters.ini \
    /usr/bin/p1bridge /usr/bin/p1collect /usr/bin/p1read \
    /usr/lib/systemd/system/kestrum-collect.service /usr/lib/systemd/system/p1read@.service \
    /usr/share/doc/kestrum-tools/changelog.Debian.gz /usr/share/doc/kestrum-tools/copyright \
    /usr/share/doc/kestrum-tools/operations.md.gz \
    /usr/share/man/man1/p1bridge.1.gz /usr/share/man/man1/p1collect.1.gz /usr/share/man/man1/p1read.1.gz \
    /usr/share/man/man5/kestrum-meters.5.gz /usr/share/man/man5/kestrum-tariffs.5.gz | sort)
  diff -u <(echo "$expected") <(files_of "$tools_deb") || fail "kestrum-tools holds other files than these"
  expected=$(printf '%s\n' /usr/bin/kestrum /usr/lib/kestrum/kestrum \
    /usr/share/applications/kestrum.desktop /usr/share/icons/hicolor/64x64/apps/kestrum.png \
    /usr/share/kestrum/Kestrum.jpg /usr/share/kestrum/slimme-meter-3.png \
    /usr/share/doc/kestrum/changelog.Debian.gz /usr/share/doc/kestrum/copyright \
    /usr/share/man/man1/kestrum.1.gz | sort)
  diff -u <(echo "$expected") <(files_of "$window_deb") || fail "kestrum holds other files than these"

  for deb in "$tools_deb" "$window_deb"; do
    # Everything root's, nothing setuid or writable by others.
    if dpkg-deb --contents "$deb" | awk '$2 != "root/root" || $1 ~ /[sS]/ || substr($1, 9, 1) == "w"' | grep .; then
      fail "$(basename "$deb"): files above are not root's or have bad modes"
    fi
  done
  [ "$(dpkg-deb -f "$tools_deb" Version)" = "$version-1" ] || fail "kestrum-tools is not version $version-1"
  [ "$(dpkg-deb -f "$window_deb" Version)" = "$version-1" ] || fail "kestrum is not version $version-1"
  [ "$(dpkg-deb -I "$tools_deb" conffiles)" = /etc/kestrum/meters.ini ] || fail "meters.ini is not the conffile"

  unpack
  # Nothing of the build tree: no path of it inside any file.
  if grep -rlF "$builddir" "$root"; then fail "files above name the build folder $builddir"; fi
  # Every key of the example configuration is commented out.
  if grep -nEv '^[[:space:]]*([;#].*)?$' "$root/etc/kestrum/meters.ini"; then
    fail "lines above of meters.ini are not comments"
  fi
  # The changelog's newest entry is this version.
  local top
  top=$(zcat "$root/usr/share/doc/kestrum-tools/changelog.Debian.gz" | head -n1)
  [[ $top == "kestrum ($version-1) "* ]] || fail "the changelog starts '$top', not version $version-1"
  # Each manual page is formatted without a warning.
  local page
  for page in "$root"/usr/share/man/man*/*.gz; do
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
  echo "contents: $(files_of "$tools_deb" | wc -l) + $(files_of "$window_deb" | wc -l) files as listed"
}

check_depends() {
  local depends
  depends=$(dpkg-deb -f "$tools_deb" Depends)
  echo "kestrum-tools depends on: $depends"
  if grep -oE 'libqt5(gui|svg|widgets)[^,]*|libx11[^,]*|libgl[^,]*' <<<"$depends"; then
    fail "kestrum-tools depends on the libraries above"
  fi
  grep -q libqt5core5a <<<"$depends" || fail "kestrum-tools does not depend on Qt Core (no dpkg-shlibdeps?)"
  grep -q libsystemd0 <<<"$depends" || fail "kestrum-tools does not depend on libsystemd0"
  grep -q libqt5widgets5 <<<"$(dpkg-deb -f "$window_deb" Depends)" || fail "kestrum does not depend on Qt Widgets"
}

check_lintian() {
  local out status=0
  out=$(lintian --tag-display-limit 0 --display-info --fail-on error "$tools_deb" "$window_deb" 2>&1) || status=$?
  echo "$out"
  [ "$status" -eq 0 ] || fail "lintian found errors"
  if grep -q '^E:' <<<"$out"; then fail "lintian found errors"; fi
}

check_units() {
  unpack
  local unit out score
  # verify wants the programs a unit starts where it names them, and a
  # whole system under --root: each unit is verified as a copy that starts
  # the unpacked program (the lines that name /usr/bin are checked below),
  # its manual pages found in the unpacked root through MANPATH.
  for unit in kestrum-collect.service p1read@.service; do
    local file=$root/usr/lib/systemd/system/$unit copy=$work/${unit/@/@flat-12}
    sed "s|/usr/bin/|$root/usr/bin/|" "$file" >"$copy"
    out=$(MANPATH=$root/usr/share/man systemd-analyze verify "$copy" 2>&1) \
      || fail "systemd-analyze verify $unit: $out"
    [ -z "$out" ] || fail "systemd-analyze verify $unit: $out"
    out=$(systemd-analyze security --offline=true "$copy" 2>&1) \
      || fail "systemd-analyze security $unit: $out"
    score=$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p' <<<"$out")
    [ -n "$score" ] || fail "systemd-analyze security $unit: no rating in: $out"
    echo "$unit: exposure $score"
    awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "$unit is rated $score, above 2.0: $out"
  done
  # What the services need to work, which hardening must not take away.
  local collect=$root/usr/lib/systemd/system/kestrum-collect.service
  local p1read=$root/usr/lib/systemd/system/p1read@.service
  for line in 'Type=notify' 'ExecStart=/usr/bin/p1collect --config /etc/kestrum/meters.ini' \
    'ExecReload=/bin/kill -HUP $MAINPID' 'Restart=on-failure' 'ConfigurationDirectory=kestrum'; do
    grep -qxF "$line" "$collect" || fail "kestrum-collect.service lacks '$line'"
  done
  for line in 'EnvironmentFile=/etc/kestrum/p1read-%i.conf' 'ExecStart=/usr/bin/p1read $P1READ_ARGS'; do
    grep -qxF "$line" "$p1read" || fail "p1read@.service lacks '$line'"
  done
  for line in 'DynamicUser=yes' 'User=kestrum' 'SupplementaryGroups=dialout' 'StateDirectory=kestrum' \
    'DeviceAllow=char-ttyUSB rw' 'DeviceAllow=char-ttyACM rw' 'DevicePolicy=closed' \
    'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6'; do
    grep -qxF "$line" "$collect" || fail "kestrum-collect.service lacks '$line'"
    grep -qxF "$line" "$p1read" || fail "p1read@.service lacks '$line'"
  done
  grep -qE '^WatchdogSec=[1-9]' "$collect" || fail "kestrum-collect.service has no WatchdogSec="
  if grep -qE '^(PrivateDevices=yes|PrivateNetwork=yes|IPAddressDeny=any)' "$collect"; then
    fail "kestrum-collect.service cuts it off from its serial devices or the network"
  fi
}

# Starts a command in the background, its output in $work/NAME.log.
background() {
  local name=$1
  shift
  "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
}

# Waits up to $1 seconds for command $2... to succeed.
waitfor() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

check_run() {
  unpack
  local tool
  for tool in p1read p1collect p1bridge; do
    [ "$("$root/usr/bin/$tool" --version)" = "$tool $version" ] || fail "$tool --version does not say $version"
  done
  [ "$("$root/usr/lib/kestrum/kestrum" --version)" = "kestrum $version" ] || fail "kestrum --version does not say $version"

  if [ "$(id -u)" -ne 0 ]; then
    echo "not root: cannot make a user of the dialout group; the service run is skipped"
    exit 77
  fi
  local user=kestrum-test
  if ! id "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin --groups dialout "$user"
  fi
  [ "$(id -Gn "$user")" = "$user dialout" ] || fail "$user is in the groups $(id -Gn "$user"), not only dialout"

  # shellcheck source=../../scripts/mosquitto.sh
  source "$sourcedir/scripts/mosquitto.sh"
  mkdir -p "$work/broker"
  start_mosquitto "$work/broker" || fail "mosquitto did not start: $(cat "$work/broker/broker.log")"
  pids+=("$broker_pid")

  # A meter behind a Telnet bridge, and one on a serial cable: two
  # pseudo-terminals joined by socat, the cable end given to dialout as a
  # USB serial adapter's device is.
  background bridge "$root/usr/bin/p1bridge" --port 0
  waitfor 10 grep -q 'listening on' "$work/bridge.log" || fail "p1bridge did not listen: $(cat "$work/bridge.log")"
  local bridgeport
  bridgeport=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' "$work/bridge.log" | head -n1)
  background socat socat "pty,raw,echo=0,link=$work/meter" "pty,raw,echo=0,link=$work/cable"
  waitfor 10 test -e "$work/cable" || fail "socat made no pseudo-terminals: $(cat "$work/socat.log")"
  local cable
  cable=$(readlink -f "$work/cable")
  chgrp dialout "$cable"
  chmod 660 "$cable"
  background serialmeter "$root/usr/bin/p1bridge" --serial "$work/meter"

  # The example configuration, its keys uncommented and pointed at them.
  local config=$work/meters.ini
  sed -e 's/^;\[mqtt\]$/[mqtt]/' \
      -e "s/^;broker = localhost:1883\$/broker = 127.0.0.1:$broker_port/" \
      -e 's/^;\[meter\/flat-12\]$/[meter\/flat-12]/' \
      -e "s/^;connect = 192.168.1.50:23\$/connect = 127.0.0.1:$bridgeport/" \
      -e 's/^;\[meter\/house\]$/[meter\/house]/' \
      -e "s|^;serial = /dev/ttyUSB0\$|serial = $cable|" \
      -e 's/^;serial-format = 115200-8N1$/serial-format = 115200-8N1/' \
      "$root/etc/kestrum/meters.ini" >"$config"
  [ "$(diff "$root/etc/kestrum/meters.ini" "$config" | grep -c '^>')" -eq 7 ] \
    || fail "the example configuration no longer has the lines this test uncomments"
  chmod 644 "$config"

  background subscriber mosquitto_sub -p "$broker_port" -t 'kestrum/#' -v
  background collect setpriv --reuid="$user" --regid="$user" --init-groups --inh-caps=-all \
    "$root/usr/bin/p1collect" --config "$config"
  local collectpid=${pids[-1]}
  local meter
  for meter in flat-12 house; do
    waitfor 30 grep -q "^kestrum/$meter/status online" "$work/subscriber.log" \
      || fail "meter $meter did not come online; p1collect said: $(cat "$work/collect.log")"
    waitfor 10 grep -q "^kestrum/$meter/state {" "$work/subscriber.log" || fail "no state of meter $meter"
  done
  # setpriv became p1collect: its ids are the user's, its only other group dialout.
  local status=/proc/$collectpid/status
  [ "$(cat "/proc/$collectpid/comm")" = p1collect ] || fail "process $collectpid is not p1collect"
  local uids gids groups
  uids=$(awk '/^Uid:/ { print $2, $3, $4, $5 }' "$status")
  gids=$(awk '/^Gid:/ { print $2, $3, $4, $5 }' "$status")
  groups=$(awk '/^Groups:/ { $1 = ""; print }' "$status" | xargs -n1 | sort -n | xargs)
  echo "p1collect ran with uids $uids, gids $gids, groups $groups"
  local uid gid dialout
  uid=$(id -u "$user") gid=$(id -g "$user") dialout=$(getent group dialout | cut -d: -f3)
  [ "$uids" = "$uid $uid $uid $uid" ] || fail "p1collect's user ids are $uids, not $uid"
  [ "$gids" = "$gid $gid $gid $gid" ] || fail "p1collect's group ids are $gids, not $gid"
  [ "$groups" = "$(printf '%s\n' "$gid" "$dialout" | sort -n | xargs)" ] || fail "p1collect's groups are $groups"
  grep -q '^CapEff:[[:space:]]*0*$' "$status" || fail "p1collect has capabilities: $(grep ^Cap "$status")"
}

check_launcher() {
  unpack
  desktop-file-validate "$root/usr/share/applications/kestrum.desktop" || fail "the desktop entry is not valid"
  grep -qx 'Exec=kestrum' "$root/usr/share/applications/kestrum.desktop" || fail "the desktop entry does not start kestrum"
  grep -qx 'Icon=kestrum' "$root/usr/share/applications/kestrum.desktop" || fail "the desktop entry names another icon"

  local home=$work/home data=$work/fresh
  mkdir -p "$home"
  background window env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$data" QT_QPA_PLATFORM=offscreen \
    LC_ALL=C.UTF-8 strace -f -e trace=openat -o "$work/trace" "$root/usr/bin/kestrum"
  local picture="$data/kestrum/Kestrum.jpg"
  # The window opened the picture in its own folder, and it was there.
  waitfor 30 grep -sqE "openat\(.*\"$picture\", O_RDONLY\|O_CLOEXEC\) = [0-9]+" "$work/trace" \
    || fail "the window did not open $picture: $(cat "$work/window.log"); $(grep -F Kestrum "$work/trace" || true)"
  # The window itself (the launcher's process after exec), which strace
  # would leave running when it is stopped.
  local window
  window=$(grep -oE "^[0-9]+ +openat\(.*\"$picture\", O_RDONLY\|O_CLOEXEC\)" "$work/trace" | head -n1 | awk '{ print $1 }')
  pids=("$window" "${pids[@]}")
  cmp "$picture" "$root/usr/share/kestrum/Kestrum.jpg" || fail "the picture in $data/kestrum is not the package's"
  cmp "$data/kestrum/slimme-meter-3.png" "$root/usr/share/kestrum/slimme-meter-3.png" || fail "no icon in $data/kestrum"
  sleep 1
  kill -0 "$window" 2>/dev/null || fail "the window ended: $(cat "$work/window.log")"
  # Without XDG_DATA_HOME, ~/.local/share.
  local version_out
  version_out=$(env -i PATH=/usr/bin:/bin HOME="$home" "$root/usr/bin/kestrum" --version)
  [ "$version_out" = "kestrum $version" ] || fail "the launcher's kestrum --version said '$version_out'"
  [ -f "$home/.local/share/kestrum/Kestrum.jpg" ] || fail "no ~/.local/share/kestrum without XDG_DATA_HOME"
}

"check_$check"
