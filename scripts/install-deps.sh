#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Kestrum need,
# and only those that are missing. Runs as root, or through sudo without asking.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev
  libqt5svg5-dev
  fonts-liberation
  libbenchmark-dev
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
  libmicrohttpd-dev
  chromium chromium-driver prometheus
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo -n)
else
  echo "error: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
