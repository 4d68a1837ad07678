#!/usr/bin/env bash
# Installs what is missing, builds a release configuration, starts a fresh simulated
# device with the suite and shows it working.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh >/dev/null

BUILD=${KV_DEMO_BUILD:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_SANITIZE=OFF -DKV_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD" -j "${KV_JOBS:-$(nproc)}"
BIN=$PWD/$BUILD/bin

DEVICE=${KOVANE_DEVICE:-$(mktemp -d /tmp/kovane-demo.XXXXXX)}
export KOVANE_DEVICE=$DEVICE
echo
echo "== Device root: $DEVICE"

# Each step says what it is; a command that fails ends the demo with the step and the
# command named, and a step whose result is missing says so and fails the demo too.
STEP="set-up"
step() { STEP=$*; echo; echo "== $*"; }
trap 'echo "demo: FAILED in \"$STEP\": line $LINENO: $BASH_COMMAND" >&2' ERR
fail() { echo "demo: FAILED in \"$STEP\": $*" >&2; exit 1; }
# A program started in the background for a step must still run once it had time to come up.
running() {  # running PID WHAT
  if ! kill -0 "$1" 2>/dev/null; then
    local rc=0
    wait "$1" 2>/dev/null || rc=$?
    if [ "$rc" = 127 ]; then fail "$2 (pid $1) ended instead of running"; fi  # not this shell's child
    fail "$2 ended (exit status $rc) instead of running"
  fi
}
# Pictures of a program's windows (kvsnap ARGS...), tried while the program draws its first
# frames; prints the files written, or fails the demo with kvsnap's last answer.
snapshots() {  # snapshots WHAT KVSNAP-ARGS...
  local what=$1 said=""
  shift
  for _ in $(seq 50); do
    if said=$("$BIN/kvsnap" "$@" 2>&1); then
      echo "$said"
      return 0
    fi
    sleep 0.2
  done
  fail "no pictures of $what: ${said:-kvsnap said nothing}"
}

step "The registry: one process writes, another reads"
"$BIN/kvreg" set 'HKLM\Software\Ordane Technologies, Inc.\Demo' Greeting sz "Hello from process $$"
"$BIN/kvreg" set 'HKLM\Software\Ordane Technologies, Inc.\Demo' Count dword 0x2A
"$BIN/kvreg" set 'HKLM\Software\Ordane Technologies, Inc.\Demo' Blob binary 00112233445566778899
"$BIN/kvreg" dump 'HKLM\Software\Ordane Technologies, Inc.'

step "The device: create it with its own radio, start both hosts, show what is loaded"
# The default configuration installs the radio driver TALVEX10 for the radio card in the PC
# Card socket; the device host puts the card in, the driver comes up as adapter
# PCCARD\TALVEX1 and the core service binds to it.
"$BIN/kvdevice" create
# The air around the device: an open network, a WPA2-PSK network and an 802.1X network whose
# authentication server holds a certificate of a test authority made here, each with DHCP;
# and a WEP network.
PKI=$DEVICE/demo-pki
mkdir -p "$PKI" && chmod 700 "$PKI"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/O=Kovane Demo/CN=Kovane Demo Root" \
  -keyout "$PKI/root-key.pem" -out "$PKI/root.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/O=Kovane Demo/CN=radius.demo.test" \
  -keyout "$PKI/radius-key.pem" -out "$PKI/radius.csr" 2>/dev/null
openssl x509 -req -in "$PKI/radius.csr" -CA "$PKI/root.pem" -CAkey "$PKI/root-key.pem" -CAcreateserial -days 30 \
  -out "$PKI/radius-chain.pem" 2>/dev/null
chmod 600 "$PKI"/*
# The 802.1X network's server: FreeRADIUS when the package is there (started unprivileged on
# a free loopback port, its configuration in a folder of the device, stopped at the end),
# else the air's own server.
CORP_SERVER="server=radius"
CORP_DOMAIN=KOVANE
RADIUS_PID=""
stop_radius() {
  if [ -n "$RADIUS_PID" ]; then kill "$RADIUS_PID" 2>/dev/null || true; wait "$RADIUS_PID" 2>/dev/null || true; fi
  RADIUS_PID=""
}
if [ -x /usr/sbin/freeradius ] || [ -x /usr/sbin/radiusd ]; then
  # kvradius runs it as this user with its folder this user's alone; the client secret and
  # the account come from files of the folder, not from command lines that every user sees.
  RADIUS_DIR=$DEVICE/freeradius
  mkdir -p "$RADIUS_DIR" && chmod 700 "$RADIUS_DIR"
  (
    umask 077
    cat "$PKI/radius-chain.pem" "$PKI/radius-key.pem" >"$RADIUS_DIR/server.pem"
    cp "$PKI/root.pem" "$RADIUS_DIR/ca.pem"
    echo demo-radius-secret >"$RADIUS_DIR/secret.txt"
    echo alice:Demo-Secret-1 >"$RADIUS_DIR/accounts.txt"
    : >"$RADIUS_DIR/port"
  )
  "$BIN/kvradius" "$RADIUS_DIR" --secret-file "$RADIUS_DIR/secret.txt" --accounts-file "$RADIUS_DIR/accounts.txt" \
    --server-pem "$RADIUS_DIR/server.pem" --ca-pem "$RADIUS_DIR/ca.pem" >"$RADIUS_DIR/port" &
  RADIUS_PID=$!
  trap stop_radius EXIT
  for _ in $(seq 1 300); do
    grep -q '^port ' "$RADIUS_DIR/port" 2>/dev/null && break
    kill -0 "$RADIUS_PID" 2>/dev/null || break
    sleep 0.1
  done
  RADIUS_PORT=$(sed -n 's/^port //p' "$RADIUS_DIR/port")
  if [ -n "$RADIUS_PORT" ]; then
    CORP_SERVER="server=radius:127.0.0.1:$RADIUS_PORT
radius-secret=demo-radius-secret"
    CORP_DOMAIN=""  # FreeRADIUS's account is the plain user name
    echo "802.1X back end: FreeRADIUS on 127.0.0.1:$RADIUS_PORT (its log: $RADIUS_DIR/radiusd.log)"
  else
    stop_radius
    echo "802.1X back end: the air's own server (FreeRADIUS did not start; see $RADIUS_DIR/radiusd.log)"
  fi
else
  echo "802.1X back end: the air's own server (FreeRADIUS is not installed: package freeradius)"
fi
(umask 077; cat >"$DEVICE/air.ini" <<AIR
[ap 02:4B:56:00:00:01]
ssid=KOVANE-TEST
channel=6
rssi=-48
security=open
dhcp-address=192.168.10.20
[ap 02:00:00:00:0A:02]
ssid=KOVANE-WPA2
channel=1
rssi=-60
security=wpa2-psk
passphrase=demo-pass-phrase
dhcp-address=192.168.20.20
dhcp-gateway=192.168.20.1
dhcp-dns=192.168.20.1
[ap 02:00:00:00:0A:04]
ssid=KOVANE-CORP
channel=11
rssi=-55
security=wpa2
$CORP_SERVER
dhcp-address=192.168.40.20
dhcp-gateway=192.168.40.1
dhcp-dns=192.168.40.1
[server radius]
account=alice:Demo-Secret-1:KOVANE:::peap,mschapv2
chain=demo-pki/radius-chain.pem
key=demo-pki/radius-key.pem
AIR
)
"$BIN/kvair" add 02:00:00:00:0A:03 KOVANE-WEP security=wep wep-key0=0a0b0c0d0e channel=11 rssi=-70 >/dev/null
"$BIN/kvair" list
# Whatever ends the demo stops what it started: the programs of a step, the device, FreeRADIUS.
STEP_PIDS=""
cleanup() {
  if [ -n "$STEP_PIDS" ]; then
    # shellcheck disable=SC2086
    kill $STEP_PIDS 2>/dev/null || true
    # shellcheck disable=SC2086
    wait $STEP_PIDS 2>/dev/null || true
  fi
  "$BIN/kvdevice" stop >/dev/null 2>&1 || true
  stop_radius
}
trap cleanup EXIT
# kvdevice start runs the device's task bar too (unless the device setting "TaskBar" is "0").
STARTED=$("$BIN/kvdevice" start) || { echo "$STARTED"; fail "the device did not start"; }
echo "$STARTED"
TASKBAR_PID=$(sed -n 's/^task bar running (pid \([0-9]*\))$/\1/p' <<<"$STARTED")
"$BIN/kvdevice" status

step "A client reaches the core service WYS1: through the request shim"
"$BIN/wysrv_probe"

step "A program uses the services API: creates profiles, lists them, reads the log, exports them"
"$BIN/wysapi_demo"

step "The suite on its own radio: adapter, a scan, a connect to the open network, a disconnect"
"$BIN/wysapi_radio_demo" KOVANE-TEST
"$BIN/kvair" status

step "The suite on its own radio: the open, the WPA2-PSK and the 802.1X network in turn, then a wrong pass phrase"
"$BIN/wysapi_radio_demo" --tour KOVANE-TEST KOVANE-WPA2 demo-pass-phrase KOVANE-CORP alice "$CORP_DOMAIN" Demo-Secret-1
if [ -n "$RADIUS_PID" ]; then
  echo "The 802.1X network went through FreeRADIUS; its decisions:"
  grep -E 'Login (OK|incorrect)' "$RADIUS_DIR/radiusd.log" || echo "  (none logged)"
else
  echo "The 802.1X network went through the air's own server."
fi
"$BIN/kvair" status

step "The status program on the connected device: WYStatus's window as pictures (1x and 3x)"
"$BIN/wysapi_radio_demo" --stay KOVANE-TEST >/dev/null
"$BIN/WYStatus" &
STATUS_PID=$!
STEP_PIDS=$STATUS_PID
snapshots "WYStatus's window" --out "$DEVICE/wystatus-snapshots" --title "Wireless Status"
running "$STATUS_PID" "WYStatus"
kill "$STATUS_PID" 2>/dev/null || true
wait "$STATUS_PID" 2>/dev/null || true
STEP_PIDS=""

step "The launcher on the connected device: the device's task bar with WYLaunch's signal icon as pictures (1x and 3x)"
if [ -z "$TASKBAR_PID" ]; then
  # This device runs no task bar of its own (its setting "TaskBar" is "0"): the demo starts one.
  "$BIN/kvtaskbar" &
  TASKBAR_PID=$!
  STEP_PIDS=$TASKBAR_PID
  sleep 1
fi
running "$TASKBAR_PID" "the task bar (kvtaskbar)"
"$BIN/WYLaunch" &
LAUNCH_PID=$!
STEP_PIDS="$STEP_PIDS $LAUNCH_PID"
sleep 5  # the launcher's first 2-second ticks: the icon shows the quality
running "$LAUNCH_PID" "WYLaunch"
snapshots "the task bar" --out "$DEVICE/wylaunch-snapshots" --pid "$TASKBAR_PID"
running "$LAUNCH_PID" "WYLaunch"
# shellcheck disable=SC2086
kill $STEP_PIDS 2>/dev/null || true
# shellcheck disable=SC2086
wait $STEP_PIDS 2>/dev/null || true
STEP_PIDS=""

step "Power: suspend and resume the device"
"$BIN/kvdevice" suspend
"$BIN/kvdevice" resume
"$BIN/kvdevice" status

step "Stop the device"
"$BIN/kvdevice" stop
stop_radius
trap - EXIT
STEP="the end"

echo
echo "Demo finished. The device stays in $DEVICE"
