#!/usr/bin/env bash
# Installs what is missing, builds a release configuration, starts a fresh simulated device
# with the suite and shows it working: the services API on the device's own radio joining its
# test networks, then pictures of every program, listed at the end.
#
#   scripts/demo.sh            the demo, on a fresh device in a temporary folder
#   scripts/demo.sh --live[=SCALE]
#                              no demo: leaves the device running with its programs' windows
#                              live on your X display (an Xvfb without one), SCALE screen pixels
#                              to a device pixel (1 to 8, default 2), and says how to start each
#                              program and how to stop the device
set -euo pipefail
cd "$(dirname "$0")/.."

LIVE=""
case "${1:-}" in
  "") ;;
  --live) LIVE=2 ;;
  --live=[1-8]) LIVE=${1#--live=} ;;
  -h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "usage: scripts/demo.sh [--live[=SCALE]]   (SCALE 1 to 8)" >&2
    exit 2
    ;;
esac
[ $# -le 1 ] || { echo "usage: scripts/demo.sh [--live[=SCALE]]" >&2; exit 2; }

bash scripts/deps.sh >/dev/null

BUILD=${KV_DEMO_BUILD:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_SANITIZE=OFF -DKV_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD" -j "${KV_JOBS:-$(nproc)}"
BIN=$PWD/$BUILD/bin

# Each step says what it is; a command that fails ends the demo with the step and the
# command named, and a step whose result is missing says so and fails the demo too.
STEP="set-up"
step() { STEP=$*; echo; echo "== $*"; }
trap 'echo "demo: FAILED in \"$STEP\": line $LINENO: $BASH_COMMAND" >&2' ERR
fail() { echo "demo: FAILED in \"$STEP\": $*" >&2; exit 1; }

if [ -n "$LIVE" ]; then
  # The device stays: the platform's default device unless KOVANE_DEVICE names another, so that
  # the programs started from any shell find it.
  STATE=${XDG_STATE_HOME:-$HOME/.local/state}
  DEVICE=${KOVANE_DEVICE:-$STATE/kovane/device}
  export KOVANE_DEVICE=$DEVICE
  WITH_DEVICE=""
  [ "$DEVICE" = "$STATE/kovane/device" ] || WITH_DEVICE="KOVANE_DEVICE=$DEVICE "
  step "The device at $DEVICE: made (what is there already is kept) and started with live windows"
  "$BIN/kvdevice" create | grep -v '^  added ' || fail "kvdevice create failed"
  "$BIN/kvdevice" start --live="$LIVE" || fail "the device did not start"
  # The device's live-window settings, as the programs read them (settings.ini: name=value).
  live_setting() { sed -n "s/^$1=//p" "$DEVICE/settings.ini" | tail -n 1; }
  step "The radio joins the open network KOVANE-TEST"
  "$BIN/wysapi_radio_demo" --stay KOVANE-TEST | sed -n 's/^  associated/  associated/p'
  cat <<EOF

== The device runs; every program started on it shows its windows there.
Start each program from any shell:
  ${WITH_DEVICE}$BIN/WYConfigEd &    the configuration editor: Find WLANs, Manage Profiles, Options
  ${WITH_DEVICE}$BIN/WYStatus &      the connection: signal, current profile, addresses, log, versions
  ${WITH_DEVICE}$BIN/WYDiag &        diagnostics: ICMP ping, trace route, known access points
  ${WITH_DEVICE}$BIN/CertKeeper &    the Security Manager: certificates and PACs
  ${WITH_DEVICE}$BIN/WYLaunch &      the launcher: its icon in the task bar, a menu that starts the others
  ${WITH_DEVICE}$BIN/WYLogin         the "Network Login" dialog for the 802.1X profiles that prompt
Pictures of the windows:  ${WITH_DEVICE}$BIN/kvsnap --out DIR
X tools on its display:   XAUTHORITY=$(live_setting LiveAuthority) DISPLAY=$(live_setting LiveDisplay) xdpyinfo
                          (the display admits only the holders of that file's cookie)
Stop the device:          ${WITH_DEVICE}$BIN/kvdevice stop

EOF
  "$BIN/kvair" --help | sed -n '/^The test networks/,$p'
  exit 0
fi

DEVICE=${KOVANE_DEVICE:-$(mktemp -d /tmp/kovane-demo.XXXXXX)}
export KOVANE_DEVICE=$DEVICE
PICTURES=$DEVICE/pictures
umask 077  # what the demo leaves in the device is its owner's alone, as the device is
echo
echo "== Device root: $DEVICE"

# A program started in the background for a step must still run once it had time to come up.
running() {  # running PID WHAT
  if ! kill -0 "$1" 2>/dev/null; then
    local rc=0
    wait "$1" 2>/dev/null || rc=$?
    if [ "$rc" = 127 ]; then fail "$2 (pid $1) ended instead of running"; fi  # not this shell's child
    fail "$2 ended (exit status $rc) instead of running"
  fi
}
# Pictures of a program's windows (kvsnap ARGS...) named NAME@1x.png and NAME@3x.png in the
# folder given with --out, tried while the program draws its first frames; prints the files
# and keeps them with what they show for the list at the end, or fails the demo with kvsnap's
# last answer.
PICTURE_LIST=()
snapshots() {  # snapshots NAME WHAT --out DIR KVSNAP-ARGS...
  local name=$1 what=$2 dir=$4 said="" f n=0
  shift 2
  for _ in $(seq 50); do
    if said=$("$BIN/kvsnap" "$@" 2>&1); then
      while IFS= read -r f; do
        n=$((n + 1))
        mv "$f" "$dir/$name@${f##*@}"
        echo "$dir/$name@${f##*@}"
      done <<<"$said"
      [ "$n" = 2 ] || fail "kvsnap wrote $n pictures of $what, not one at 1x and one at 3x"
      PICTURE_LIST+=("${dir#"$PICTURES"/}/$name@1x.png, @3x.png: $what")
      return 0
    fi
    sleep 0.2
  done
  fail "no pictures of $what: ${said:-kvsnap said nothing}"
}
# Whatever ends the demo stops what it started: the programs of a step, the device.
STEP_PIDS=""
stop_step() {
  if [ -n "$STEP_PIDS" ]; then
    # shellcheck disable=SC2086
    kill $STEP_PIDS 2>/dev/null || true
    # shellcheck disable=SC2086
    wait $STEP_PIDS 2>/dev/null || true
  fi
  STEP_PIDS=""
}
cleanup() {
  stop_step
  "$BIN/kvdevice" stop >/dev/null 2>&1 || true
}
# A program's window as pictures (1x and 3x) showing WHAT: the program started with its
# arguments, its window titled TITLE snapped as NAME into the pictures' FOLDER after WAIT
# seconds (its first frames, a scan), then the program ended.
program_pictures() {  # program_pictures FOLDER NAME TITLE WAIT WHAT PROGRAM [ARGS...]
  local folder=$1 name=$2 title=$3 wait=$4 what=$5
  shift 5
  "$BIN/$1" "${@:2}" &
  local pid=$!
  STEP_PIDS=$pid
  sleep "$wait"
  running "$pid" "$1"
  snapshots "$name" "$what" --out "$PICTURES/$folder" --title "$title" --pid "$pid"
  running "$pid" "$1"
  stop_step
}

step "The registry: one process writes, another reads"
"$BIN/kvreg" set 'HKLM\Software\Ordane Technologies, Inc.\Demo' Greeting sz "Hello from process $$"
"$BIN/kvreg" set 'HKLM\Software\Ordane Technologies, Inc.\Demo' Count dword 0x2A
"$BIN/kvreg" set 'HKLM\Software\Ordane Technologies, Inc.\Demo' Blob binary 00112233445566778899
"$BIN/kvreg" dump 'HKLM\Software\Ordane Technologies, Inc.\Demo'

step "The device: create it with its own radio and the air of a new device, start both hosts, show what is loaded"
# A new device gets the registry entries of the suite's drivers and services (the radio driver
# TALVEX10 for the radio card in the PC Card socket, the core service, PacVault, the login
# service), the folders and help its programs use, the launcher's links, and its air: an open,
# a WPA2-PSK, an 802.1X and a WEP network, the 802.1X server with a certificate of the
# device's own test authority (made with OpenSSL's library) and a test account.
"$BIN/kvdevice" create | grep -v '^  added '
"$BIN/kvair" list
"$BIN/kvair" --help | sed -n '/^The test networks/,$p'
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
# The pass phrase and alice's password are the device's air's: the program reads them there.
"$BIN/wysapi_radio_demo" --tour KOVANE-TEST KOVANE-WPA2 KOVANE-CORP alice
"$BIN/kvair" status

step "The status program on the connected device: WYStatus's window as pictures (1x and 3x)"
"$BIN/wysapi_radio_demo" --stay KOVANE-TEST >/dev/null
program_pictures WYStatus WirelessStatus "Wireless Status" 1 "WYStatus on the device connected to KOVANE-TEST" WYStatus

step "The launcher on the connected device: the task bar with WYLaunch's signal icon, and its menu of the suite's programs (1x and 3x)"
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
snapshots TaskBar "the task bar with WYLaunch's signal icon" --out "$PICTURES/WYLaunch" --pid "$TASKBAR_PID"
running "$LAUNCH_PID" "WYLaunch"
# A second start pops up the running launcher's menu (its links are the device's), and ends.
"$BIN/WYLaunch" || fail "a second WYLaunch did not pop up the first one's menu"
snapshots LauncherMenu "WYLaunch's menu: the suite's programs from the device's links" --out "$PICTURES/WYLaunch" \
  --pid "$LAUNCH_PID"
running "$LAUNCH_PID" "WYLaunch"
stop_step

step "The configuration editor: its main dialog, Manage Profiles with the demo's profiles, Find WLANs with the scan (1x and 3x)"
program_pictures WYConfigEd ConfigEditor "Config Editor" 1 "the configuration editor's main dialog" WYConfigEd
program_pictures WYConfigEd ManageProfiles "Manage Profiles" 2 "the editor's Manage Profiles with the demo's profiles" \
  WYConfigEd -I MANAGE
# Find WLANs scans as it opens and lists what the radio heard a second later.
program_pictures WYConfigEd FindWLANs "Find WLANs" 5 "the editor's Find WLANs with the scan of the four test networks" \
  WYConfigEd -I FIND

step "The diagnostics program: the ICMP Ping page after echoes to 127.0.0.1 (1x and 3x)"
# The program's own code, worked as a person works it: the page, the address, Start Test.
"$BIN/wydiag_demo" --out "$PICTURES/WYDiag" 127.0.0.1
PICTURE_LIST+=("WYDiag/WYDiag-ICMP_Ping@1x.png, @3x.png: WYDiag's ICMP Ping page after echoes to 127.0.0.1")

step "CertKeeper: the Security Manager with the device's certificates (1x and 3x)"
program_pictures CertKeeper SecurityManager "Security Manager" 2 \
  "CertKeeper's Security Manager with the device's test authority's root" CertKeeper

step "The login service: the \"Network Login\" dialog of an 802.1X profile that prompts (1x and 3x)"
# The services host shows the dialog when the core service asks for credentials.
"$BIN/wysapi_radio_demo" --login KOVANE-CORP
snapshots NetworkLogin "the login service's \"Network Login\" dialog for the profile \"Demo login\"" \
  --out "$PICTURES/LogonBroker" --title "Network Login"

step "Power: suspend and resume the device"
"$BIN/kvdevice" suspend
"$BIN/kvdevice" resume
"$BIN/kvdevice" status

step "Stop the device"
"$BIN/kvdevice" stop
trap - EXIT
STEP="the end"

echo
echo "== The pictures of every program (1x and 3x), in $PICTURES:"
printf '  %s\n' "${PICTURE_LIST[@]}"
echo
echo "Demo finished. The device stays in $DEVICE"
