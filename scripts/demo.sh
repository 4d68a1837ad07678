#!/usr/bin/env bash
# Installs what is missing, builds a release configuration, starts a fresh simulated
# device with the suite and shows it working.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh >/dev/null

BUILD=${KV_DEMO_BUILD:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_SANITIZE=OFF -DKV_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
BIN=$PWD/$BUILD/bin

DEVICE=${KOVANE_DEVICE:-$(mktemp -d /tmp/kovane-demo.XXXXXX)}
export KOVANE_DEVICE=$DEVICE
echo
echo "== Device root: $DEVICE"

step() { echo; echo "== $*"; }

step "The registry: one process writes, another reads"
"$BIN/kvreg" set 'HKLM\Software\Ordane Technologies, Inc.\Demo' Greeting sz "Hello from process $$"
"$BIN/kvreg" set 'HKLM\Software\Ordane Technologies, Inc.\Demo' Count dword 0x2A
"$BIN/kvreg" set 'HKLM\Software\Ordane Technologies, Inc.\Demo' Blob binary 00112233445566778899
"$BIN/kvreg" dump 'HKLM\Software\Ordane Technologies, Inc.'

step "The device: create it, give it a radio, start both hosts, show what is loaded"
"$BIN/kvdevice" create
# The radio: the scriptable test miniport, loaded by a small driver as adapter PCI\TALVEX1.
RADIO='HKLM\Drivers\BuiltIn\WysTestRadio'
"$BIN/kvreg" set "$RADIO" Dll sz WysTestRadio.dll >/dev/null
"$BIN/kvreg" set "$RADIO" Prefix sz TRD >/dev/null
"$BIN/kvreg" set "$RADIO" Index dword 1 >/dev/null
"$BIN/kvreg" set "$RADIO" Order dword 20 >/dev/null
"$BIN/kvreg" set "$RADIO" Instance sz 'PCI\TALVEX1' >/dev/null
"$BIN/kvdevice" start
trap '"$BIN/kvdevice" stop >/dev/null 2>&1 || true' EXIT
"$BIN/kvdevice" status

step "A client reaches the core service WYS1: through the request shim"
"$BIN/wysrv_probe"

step "A program uses the services API: creates profiles, lists them, reads the log, exports them"
"$BIN/wysapi_demo"

step "Power: suspend and resume the device"
"$BIN/kvdevice" suspend
"$BIN/kvdevice" resume
"$BIN/kvdevice" status

step "Stop the device"
"$BIN/kvdevice" stop
trap - EXIT

echo
echo "Demo finished. The device stays in $DEVICE"
