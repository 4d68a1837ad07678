#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libssl-dev openssl zlib1g-dev
  libcurl4-openssl-dev libcpp-httplib-dev
  clang libclang-rt-14-dev
  libcairo2-dev libpango1.0-dev libpng-dev libdeflate-dev libx11-dev xvfb xauth fonts-dejavu-core fonts-dejavu-extra
  freeradius
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  # Packages with a service (freeradius) must not start it: the tests run their own server as
  # a foreground process. policy-rc.d tells the package scripts not to start anything.
  policy_rc=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy_rc" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy_rc" >/dev/null
    $SUDO chmod 755 "$policy_rc"
    own_policy=1
  fi
  status=0
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" || status=$?
  [ "$own_policy" -eq 0 ] || $SUDO rm -f "$policy_rc"
  [ "$status" -eq 0 ] || exit "$status"
fi

# The distribution's RADIUS service stays off (it would hold the RADIUS ports).
if dpkg-query -W -f='${Status}' freeradius 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    if systemctl is-enabled --quiet freeradius 2>/dev/null || systemctl is-active --quiet freeradius 2>/dev/null; then
      $SUDO systemctl disable --now --quiet freeradius 2>/dev/null || true
    fi
  elif [ -x /etc/init.d/freeradius ]; then
    if [ -e /run/freeradius/freeradius.pid ] && $SUDO kill -0 "$(cat /run/freeradius/freeradius.pid)" 2>/dev/null; then
      $SUDO /etc/init.d/freeradius stop >/dev/null 2>&1 || true
    fi
    $SUDO update-rc.d -f freeradius disable >/dev/null 2>&1 || true
  fi
fi
