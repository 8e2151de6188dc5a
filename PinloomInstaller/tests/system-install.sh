#!/usr/bin/env bash
# Installs from the real installer bundle on a machine laid out as a user's, in a private mount
# namespace: the install root and tool folder (/usr/local/lib), the component folder, the shared data
# folder, the temporary folder and the build tree are private mounts, so nothing of this machine is written and the
# installed copy cannot lean on the build (it loads its resources from its own bundle). First as root (then `install-desktop --uninstall`), then
# as a user without rights ("nobody") whose privileged steps go through a broker stand-in that runs
# the system form of the script as root. Both must end registered and running under IBus.
# Usage: system-install.sh SOURCE_DIR BUILD_DIR. Exit 77: cannot run here (not root, no namespaces) or
# not now (the machine's turn was not had).
set -euo pipefail
[ "$(id -u)" = 0 ] || { echo "needs root"; exit 77; }
if [ -z "${PINLOOM_PRIVATE_MOUNTS:-}" ]; then
  unshare --mount true 2>/dev/null || { echo "no mount namespaces here"; exit 77; }
  # The machine's turn of the tests that run installed copies: theirs in private mounts have the same
  # paths as these, and each would take the other's for its own. Held here, where nothing the run
  # starts can inherit it, until the run ends.
  exec 9>>"${TMPDIR:-/tmp}/pinloom-installed-copies.lock"
  flock -w 120 9 || { echo "other installed-copy tests held the machine's turn for 120 s"; exit 77; }
  status=0
  env PINLOOM_PRIVATE_MOUNTS=1 unshare --mount --propagation private bash "$0" "$@" 9>&- || status=$?
  exit "$status"
fi
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
installed=/usr/local/lib/pinloom/input-methods/PinloomIME.app
program=$installed/Contents/MacOS/PinloomIME
tools=/usr/local/lib/pinloom
components=/usr/share/ibus/component
user=65534

# The machine's temporary folder stays untouched too: whatever the installed copies leave there goes
# with the namespace.
mount -t tmpfs -o mode=1777 tmpfs /tmp
work=$(mktemp -d /tmp/pinloom-system-install.XXXXXX)
chmod 755 "$work"
daemons=()
broker=
cleanup() {
  local status=$?
  for pid in "${daemons[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  [ -z "$broker" ] || kill "$broker" 2>/dev/null || true
  rm -rf "$work"
  return "$status"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# The installer bundle of this build, made before the build tree is hidden.
bash "$src/scripts/make-installer-bundle" "$build" "$work/bundle" >"$work/lines" 2>"$work/bundle.log" ||
  fail "no installer bundle: $(tail -5 "$work/bundle.log")"
{ read -r bundle; read -r version; read -r number; } <"$work/lines"

mount -t tmpfs -o mode=755 tmpfs /usr/local/lib
mount -t tmpfs -o mode=755 tmpfs /usr/local/share
mount -t tmpfs -o mode=755 tmpfs "$components"
mount -t tmpfs -o mode=755 tmpfs "$build"
[ ! -e "$build/CMakeCache.txt" ] || fail "the build tree is still visible"

# Processes whose program lies in the install root.
installed_processes() {
  local pid exe
  for pid in /proc/[0-9]*; do
    exe=$(readlink "$pid/exe" 2>/dev/null) || continue
    case ${exe% (deleted)} in /usr/local/lib/pinloom/*) echo "${pid#/proc/}" ;; esac
  done
}
wait_until() {  # SECONDS COMMAND...
  local until=$((SECONDS + $1)); shift
  until "$@"; do [ "$SECONDS" -lt "$until" ] || return 1; sleep 0.2; done
}
no_installed_process() { [ -z "$(installed_processes)" ]; }

# A person's session: a D-Bus session and an IBus daemon reading the system's component folder, run
# as ACCOUNT with the given home; then the engine is selected and must run from the installed copy.
check_running_under_ibus() {  # ACCOUNT HOME
  local account=$1 home=$2 run=$2/run
  mkdir -p "$run" && chmod 700 "$run" && chown -R "$account" "$home"
  local as=(setpriv "--reuid=$account" "--regid=$account" --clear-groups env -i PATH=/usr/bin:/bin
            "HOME=$home" "XDG_RUNTIME_DIR=$run" "XDG_CONFIG_HOME=$home/.config" "XDG_CACHE_HOME=$home/.cache"
            GSETTINGS_BACKEND=memory LANG=C.UTF-8 "IBUS_ADDRESS=unix:path=$run/ibus")
  setsid "${as[@]}" dbus-daemon --session --nofork --address="unix:path=$run/bus" >"$home/dbus.log" 2>&1 &
  daemons+=($!)
  wait_until 10 test -S "$run/bus" || fail "no session bus"
  as+=("DBUS_SESSION_BUS_ADDRESS=unix:path=$run/bus")
  setsid "${as[@]}" IBUS_COMPONENT_PATH="$components" ibus-daemon --single --panel=disable \
    --emoji-extension=disable --cache=none --address="unix:path=$run/ibus" >"$home/ibus.log" 2>&1 &
  daemons+=($!)
  wait_until 20 sh -c '"$@" ibus list-engine 2>/dev/null | grep -q pinloom' sh "${as[@]}" ||
    fail "IBus does not list the installed engine"
  # Without a focused field the command answers 1, yet the daemon takes the engine and starts it.
  "${as[@]}" ibus engine pinloom >/dev/null 2>&1 || true
  wait_until 20 sh -c '[ "$("$@" ibus engine 2>/dev/null)" = pinloom ]' sh "${as[@]}" || fail "IBus did not select the engine"
  local engine
  engine_running() {
    local pid
    for pid in $(installed_processes); do
      [ "$(readlink "/proc/$pid/exe")" = "$program" ] && [ "$(stat -c %u "/proc/$pid")" = "$account" ] &&
        tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- '--ibus' && return 0
    done
    return 1
  }
  wait_until 30 engine_running || fail "the installed engine does not run for $account: $(tail -5 "$home/ibus.log")"
  # The installed program loads its resources from its own bundle, the build tree out of reach.
  local probe
  probe=$("${as[@]}" "$program" --self-check 2>&1) ||
    fail "the installed program's self-check failed for $account: $probe"
  [ "$probe" = "voice-activity network: loaded ($installed/Contents/Resources/SileroVAD.bin)" ] ||
    fail "unexpected self-check: $probe"
  for pid in "${daemons[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  daemons=()
  wait_until 10 no_installed_process || fail "the engine did not end with its IBus"
}

check_installed() {  # OUTPUT
  case $1 in
    "Installed $version ($number) at $installed; stopped PIDs ["*"]; IBus ready") ;;
    *) fail "unexpected result line: $1" ;;
  esac
  for tool in pinloom-codesign pinloom-lsregister; do
    [ -x "$tools/$tool" ] && [ ! -L "$tools/$tool" ] && [ "$(stat -c %u:%a "$tools/$tool")" = 0:755 ] ||
      fail "$tool is not installed as root's: $(stat -c %u:%a "$tools/$tool" 2>&1)"
  done
  grep -q "<exec>'$program' --ibus</exec>" "$components/pinloom.xml" || fail "the component does not name $program"
  grep -q "<longname>珀键</longname>" "$components/pinloom.xml" || fail "the component does not name 珀键"
  # The copy the installer confirmed has handed over and ended.
  wait_until 10 no_installed_process || fail "a process of the install still runs: $(installed_processes)"
}

# ---- as root, on a machine without the install folders
mkdir -p "$work/root-home"
root_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "HOME=$work/root-home" "XDG_CONFIG_HOME=$work/root-home/.config"
          "XDG_RUNTIME_DIR=$work/root-home/run" LANG=C.UTF-8)
mkdir -p -m 700 "$work/root-home/run"
output=$("${root_env[@]}" "$bundle/Contents/MacOS/PinloomInstaller" --update-system "$version" "$number" 2>"$work/root.err") ||
  fail "the install as root failed: $(cat "$work/root.err")"
check_installed "$output"
check_running_under_ibus 0 "$work/root-session"

"${root_env[@]}" bash "$src/scripts/install-desktop" --uninstall >"$work/uninstall.out" 2>&1 ||
  fail "--uninstall failed: $(cat "$work/uninstall.out")"
no_installed_process || fail "a process survived --uninstall"
[ ! -e "$components/pinloom.xml" ] || fail "--uninstall left the component"
[ ! -e /usr/local/lib/pinloom ] || fail "--uninstall left $(find /usr/local/lib/pinloom | head -3)"
! grep -qs "$installed" "$work/root-home/.config/pinloom/registered-bundles.json" ||
  fail "--uninstall left the registration of the removed copy"

# ---- install-desktop run by a user stops before it builds or removes anything, and says what to run
for arguments in "" --uninstall; do
  expected="install-desktop: installing Pinloom for every account needs root; run: sudo bash scripts/install-desktop"
  [ -z "$arguments" ] ||
    expected="install-desktop: removing Pinloom from this machine needs root; run: sudo bash scripts/install-desktop $arguments"
  status=0
  said=$(setpriv "--reuid=$user" "--regid=$user" --clear-groups env -i PATH=/usr/bin:/bin "HOME=$work" \
    bash "$src/scripts/install-desktop" $arguments 2>&1) || status=$?
  [ "$status" = 1 ] && [ "$said" = "$expected" ] || fail "install-desktop $arguments as a user answered $status: $said"
done

# ---- as a user, through the broker stand-in, on a machine without the install folders
[ ! -e /usr/local/lib/pinloom ] || fail "the install folder is still there"
queue=$work/broker
mkdir -m 1777 "$queue"
cat >"$work/pkexec" <<EOF
#!/bin/bash
# The broker stand-in: hands the argument vector to the root side of the test and answers its result.
request=\$(mktemp -d "$queue/request.XXXXXX")
printf '%s\0' "\$@" >"\$request/argv"
touch "\$request/ready"
for _ in \$(seq 3000); do [ -e "\$request/status" ] && break; sleep 0.1; done
[ -e "\$request/status" ] || exit 127
cat "\$request/out"
exit "\$(cat "\$request/status")"
EOF
chmod 755 "$work/pkexec"
mount --bind "$work/pkexec" /usr/bin/pkexec
(
  # Runs each request as root, the caller named by the request's owner, as pkexec names it.
  while :; do
    for ready in "$queue"/request.*/ready; do
      [ -e "$ready" ] || continue
      request=${ready%/ready}
      rm -f "$ready"
      mapfile -d '' -t argv <"$request/argv"
      env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "PKEXEC_UID=$(stat -c %u "$request")" "${argv[@]}" >"$request/out" 2>&1 &&
        echo 0 >"$request/status.new" || echo $? >"$request/status.new"
      mv "$request/status.new" "$request/status"
    done
    sleep 0.1
  done
) </dev/null >/dev/null 2>&1 &
broker=$!

home=$work/user-home
mkdir -p "$home/run" && chmod 700 "$home/run" && chown -R "$user" "$home"
output=$(setpriv "--reuid=$user" "--regid=$user" --clear-groups env -i PATH=/usr/bin:/bin "HOME=$home" \
  "XDG_CONFIG_HOME=$home/.config" "XDG_RUNTIME_DIR=$home/run" LANG=C.UTF-8 \
  "$bundle/Contents/MacOS/PinloomInstaller" --update-system "$version" "$number" 2>"$work/user.err") ||
  fail "the install as a user failed: $(cat "$work/user.err")"
ls "$queue" | grep -q request || fail "the user's install did not go through the broker"
check_installed "$output"
check_running_under_ibus "$user" "$work/user-session"
echo "installed and running as root and as a user"
