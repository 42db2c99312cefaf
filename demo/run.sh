#!/usr/bin/env bash
# make demo: the launcher's whole road on this desktop, with a stand-in agent from a local install source.
#
# Everything runs in a private root (mktemp under $TMPDIR) that goes when the demo ends: the launcher gets
# HOME, the XDG base directories (config, data, cache, state, runtime) and TMPDIR there, so its autostart
# entry, desktop entry, icons, device id, installer log and the agent's pid files and logs never reach the
# user's own folders. The install source (source/serve.py) answers on a free port of 127.0.0.1 for every
# remote host of the launcher; the install command is put into the private home's brand file, so the
# launcher installs at once (with --paste the page shows the command screen instead). The demo ends when
# the launcher ends (Quit in the tray or application menu), or on Ctrl-C or SIGTERM: then the launcher is
# asked to quit, every process of this user still running in the private home ends (SIGTERM, then SIGKILL
# 3 s later), the install source stops and the root is removed.
#
# Usage: demo/run.sh [--launcher=PATH] [--paste] [--webdriver=PORT] [--source-only] [--ignore-other-agents]
#   --launcher=PATH        the launcher to run (default build/orvello-launcher)
#   --paste                no brand file: the page asks for the install command, printed here to paste
#   --webdriver=PORT       start WebKitWebDriver on PORT in the demo's environment instead of the launcher;
#                          a WebDriver session with the launcher as its browser then runs the road, and the
#                          demo ends once that launcher has come and gone (for the end-to-end test)
#   --source-only          run only the install source and print its address and install command
#   --ignore-other-agents  start although an agent of this user already runs (the launcher's Stop would
#                          end it too)
set -uo pipefail
repo=$(realpath -- "$(dirname "$0")/..") || exit 1

launcher=$repo/build/orvello-launcher
webdriver_port=""
source_only=0
paste=0
ignore_agents=0
for arg in "$@"; do
  case $arg in
    --launcher=*) launcher=$(realpath -m -- "${arg#--launcher=}") ;;
    --webdriver=*) webdriver_port=${arg#--webdriver=} ;;
    --source-only) source_only=1 ;;
    --paste) paste=1 ;;
    --ignore-other-agents) ignore_agents=1 ;;
    -h | --help)
      sed -n '2,/^set /{/^set /d;s/^# \{0,1\}//;p}' "$0"
      exit 0
      ;;
    *)
      echo "make demo: unknown option $arg (see demo/run.sh --help)" >&2
      exit 2
      ;;
  esac
done
cd "$repo" || exit 1

say() { printf '%s\n' "$*"; }
die() {
  printf 'make demo: %s\n' "$*" >&2
  exit 1
}

[[ -z $webdriver_port || $webdriver_port =~ ^[0-9]+$ ]] || die "--webdriver takes a port number"
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3) || die "python3 is needed (for the install source and the agent)"
real_curl=$(command -v curl) || die "curl is needed (the launcher downloads with it)"

if [ "$source_only" = 0 ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "make demo: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session." >&2
    exit 1
  fi
  [ -x "$launcher" ] || die "no launcher at $launcher (make demo builds it)"
  if [ -z "$webdriver_port" ]; then
    # A second launch hands over to a running launcher, which would then show the user's own state.
    owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner com.orvello.installer 2>/dev/null)
    [ "$owner" = "(true,)" ] && die "an Orvello launcher is already running on this desktop; quit it first."
  fi
  if [ "$ignore_agents" = 0 ]; then
    # The launcher stops the agent by its command line, so its Stop would end these as well.
    running=$(pgrep -u "$(id -u)" -f '(^|/)(orvello|pimsey) server( |$)' | tr '\n' ' ')
    [ -z "$running" ] || die "an Orvello agent of yours is running (pid ${running% }); the demo's Stop and Quit would end it too. Stop it first, or pass --ignore-other-agents."
  fi
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/orvello-demo-XXXXXX") || die "could not make a temporary folder"
home=$root/home
mkdir -m 0700 "$home" "$root/config" "$root/data" "$root/cache" "$root/state" "$root/runtime" "$root/tmp" \
  "$root/bin" || die "could not make the private folders under $root"

source_pid=""
launcher_pid=""
driver_pid=""

# This user's processes that run in the private home: the launcher and whatever it started (the agent,
# scripts, WebKit's helpers, a browser it opened), in whichever process group or session they are now.
demo_pids() {
  local file pid
  # shellcheck disable=SC2013 # the names are /proc/<pid>/environ, one word each
  for file in $(grep -lzxF "HOME=$home" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [ "$pid" != "$$" ] && [ -O "/proc/$pid" ] && printf '%s\n' "$pid"
  done
}

# The demo's launcher processes: demo_pids running the launcher's program.
launcher_pids() {
  local pid real
  real=$(realpath -- "$launcher")
  for pid in $(demo_pids); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$real" ] && printf '%s\n' "$pid"
  done
}

# Waits up to $1 tenths of a second for the processes $2... to end; true when they all have.
wait_gone() {
  local tenths=$1 pid alive
  shift
  while :; do
    alive=0
    for pid in "$@"; do
      if kill -0 "$pid" 2>/dev/null && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; then alive=1; fi
    done
    [ "$alive" = 0 ] && return 0
    [ "$tenths" -le 0 ] && return 1
    tenths=$((tenths - 1))
    sleep 0.1
  done
}

end_demo_processes() {
  local pids
  pids=$(demo_pids)
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086 # one pid per word
  kill -TERM $pids 2>/dev/null
  # shellcheck disable=SC2086
  wait_gone 30 $pids && return 0
  pids=$(demo_pids)
  # shellcheck disable=SC2086
  [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
  # shellcheck disable=SC2086
  wait_gone 20 $pids
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  local pids
  pids=$(launcher_pids)
  if [ -n "$pids" ]; then
    # Quit as from the menu: the launcher stops the agent and ends its scripts itself.
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null
    # shellcheck disable=SC2086
    wait_gone 100 $pids
  fi
  [ -n "$driver_pid" ] && kill -TERM "$driver_pid" 2>/dev/null
  end_demo_processes
  if [ -n "$source_pid" ]; then
    kill -TERM "$source_pid" 2>/dev/null
    wait "$source_pid" 2>/dev/null
  fi
  rm -rf "$root"
  say "Demo ended; its private folders ($root) are removed."
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

launcher_version=""
[ "$source_only" = 0 ] && launcher_version=$("$launcher" --version 2>/dev/null | awk '{ print $NF; exit }')
"$python" "$repo/demo/source/serve.py" --demo-dir "$repo/demo" --port-file "$root/source.port" \
  ${launcher_version:+--launcher-version="$launcher_version"} </dev/null &
source_pid=$!
port=""
for _ in $(seq 600); do
  [ -s "$root/source.port" ] && port=$(cat "$root/source.port") && break
  kill -0 "$source_pid" 2>/dev/null || die "the install source did not start"
  sleep 0.1
done
[ -n "$port" ] || die "the install source did not start within a minute"
base=http://127.0.0.1:$port
install_command="/bin/bash -c \"\$(curl -fsSL $base/install.sh)\" -s -- --brand-name=Orvello --command=orvello"

if [ "$source_only" = 1 ]; then
  say "Orvello demo install source: $base (Ctrl-C ends it)"
  say "  install command: $install_command"
  wait "$source_pid"
  exit
fi

# The launcher checks an install script's host on the scheme's default port, 80, which only root may
# listen on; its curl (and the scripts' curl) reach the install source as their HTTP proxy instead.
# Nothing else the launcher starts (the agent, a browser) sees the proxy.
cat >"$root/bin/curl" <<EOF
#!/bin/sh
# The demo's curl: every http request goes through the demo's install source on 127.0.0.1:$port.
unset no_proxy NO_PROXY
http_proxy=$base
export http_proxy
exec '$real_curl' "\$@"
EOF
chmod 755 "$root/bin/curl"

if [ "$paste" = 0 ]; then
  mkdir -p "$home/Downloads/orvello"
  printf '%s\n' "$install_command" >"$home/Downloads/orvello/orvello_brand.txt"
fi

env_vars=(
  HOME="$home"
  XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache"
  XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp"
  # The login shell that starts the agent reads ~/.profile, where the install script puts ~/.local/bin.
  SHELL=/bin/bash
  PATH="$root/bin:$PATH"
  ORVELLO_PROBE1_BASE="$base" ORVELLO_PROBE2_BASE="$base" ORVELLO_DOWNLOAD_BASE="$base"
  ORVELLO_MIRROR2_BASE="$base" ORVELLO_WEB_BASE="$base" ORVELLO_WEB_FALLBACK_BASE="$base"
  ORVELLO_GEM_REGISTRY_BASE="$base"
)
# What the desktop session is found through when it is named relative to the real home or runtime dir.
user_runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ]; then
  env_vars+=(WAYLAND_DISPLAY="$user_runtime/$WAYLAND_DISPLAY")
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "$user_runtime/bus" ]; then
  env_vars+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$user_runtime/bus")
fi
if [ -z "${XAUTHORITY:-}" ] && [ -f "${HOME:-}/.Xauthority" ]; then
  env_vars+=(XAUTHORITY="$HOME/.Xauthority")
fi
# No proxy of the user's: everything the demo reaches is on this machine.
no_proxies=(-u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy -u ALL_PROXY -u no_proxy -u NO_PROXY)

say ""
say "Orvello launcher demo: a stand-in agent (not the real gem) from a local install source"
say "  private home:    $home (with the XDG folders and TMPDIR beside it; all removed at the end)"
say "  install source:  $base"
say "  install command: $install_command"
if [ "$paste" = 1 ]; then
  say "  Paste the command into the launcher's page and press Start Install."
else
  say "  (in ~/Downloads/orvello/orvello_brand.txt of the private home, so the launcher installs at once;"
  say "   after an uninstallation, Reinstall asks for it: paste it from here)"
fi
say "  Then: Open Agent in Browser, Stop and Start Server, Show Log and Uninstall Agent in the tray or"
say "  application menu. Quit ends the demo and everything it started (Ctrl-C here does too), a browser"
say "  it opened as well: that one runs in the private home, with a profile of its own."
say ""

if [ -n "$webdriver_port" ]; then
  env "${no_proxies[@]}" "${env_vars[@]}" WebKitWebDriver --port="$webdriver_port" </dev/null &
  driver_pid=$!
  # The session's launcher comes when the test opens the session, and the demo ends once it is gone.
  seen=0
  while kill -0 "$driver_pid" 2>/dev/null; do
    if [ -n "$(launcher_pids)" ]; then
      seen=1
    elif [ "$seen" = 1 ]; then
      exit 0
    fi
    sleep 0.5
  done
  die "WebKitWebDriver ended"
fi

env "${no_proxies[@]}" "${env_vars[@]}" "$launcher" </dev/null &
launcher_pid=$!
wait "$launcher_pid"
