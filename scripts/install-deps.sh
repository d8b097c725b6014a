#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Kestrum need,
# and only those that are missing. Runs as root, or through sudo without asking.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev
  fonts-liberation
  libbenchmark-dev valgrind
  clang libclang-rt-14-dev
  xvfb
  x11-utils xdotool
  tzdata locales
  ser2net socat
  libmosquitto-dev mosquitto openssl
  mosquitto-clients nats-server
  libssl-dev
  libsqlite3-dev
  libpq-dev postgresql
  libsystemd-dev
  dpkg-dev fakeroot lintian help2man systemd strace desktop-file-utils
  libmicrohttpd-dev
  chromium chromium-driver prometheus
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

havelocale() { locale -a 2>/dev/null | grep -qix 'nl_NL\.utf-\?8'; }

if [ ${#missing[@]} -eq 0 ] && havelocale; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo -n)
else
  echo "error: packages (${missing[*]}) or the locale nl_NL.UTF-8 are missing and neither root nor sudo is available" >&2
  exit 1
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The suites also run under a Dutch locale (a decimal comma), as users do:
# made once, when it is not there yet.
if ! havelocale; then
  echo "Making the locale nl_NL.UTF-8"
  "${sudo[@]}" localedef -i nl_NL -c -f UTF-8 nl_NL.UTF-8
fi
