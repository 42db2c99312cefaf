# The private session of the test suites, sourced by scripts/test.sh, scripts/sanitized_tests.sh,
# scripts/memcheck.sh and scripts/package_test.sh: namespaces of its own, a private X server and D-Bus
# session bus, one locale, and private homes.
#
# Every suite runs with HOME, the XDG base directories (config, data, cache, state, and a runtime
# directory of mode 0700) and TMPDIR in a fresh folder of its own under one temporary root, removed when
# the suite ends, so that no result depends on what the caller's home holds, and what outlives a test (a
# WebKit helper still writing its storage as the test process ends) goes with the suite. Around the whole run the caller's own
# home is checked: any new path there that names the launcher ("orvello", "pimsey"), or a line naming it
# added to the shell profiles and default-application lists it edits, fails the run.
#
#   private_homes_begin          # the root, and what the caller's home holds now
#   in_private_home NAME CMD...  # CMD in a fresh home NAME under the root; its status
#   private_homes_end STATUS     # STATUS, or 1 when the caller's home was written; the root goes
#   private_session NAME CMD...  # all of it around CMD, under its own X server and bus; exits
#
# The session runs in PID, network and mount namespaces of its own (as root; otherwise in a user
# namespace as well, where the system allows one): the launchers under test stop their servers by the
# command line of every process of the user they can see, which outside would reach every other agent on
# the machine, a second checkout's suite among them. In there they see only this run's processes, the
# fixed loopback addresses and ports the tests listen on (port 80 of addresses in 127.0.0.0/8) and the
# abstract sockets of X and D-Bus are this run's alone, and X gets a socket folder of its own, so the
# display number may be the same as another run's. When the namespaces end, whatever is left in them goes
# too. Where no namespace can be made the run goes on without, and says so.
#
# One locale, whatever the caller's: LANG=C.UTF-8 (there on every Debian system) and no LC_* nor
# LANGUAGE, so that what the tests read from other programs is UTF-8 and sorts the same. Tests that want
# another locale for the launcher set LANG or LC_ALL themselves, which this leaves free to do.

# What of the launcher a home holds: the paths naming it (not into other file systems, at most six levels
# down, as deep as the icons it installs), and how many lines of the files it may edit name it.
home_fingerprint() {
  local home=$1 file
  {
    # Relative to the home, whose own path may name the launcher; the suites' own homes (when TMPDIR is
    # under it) are left out.
    (cd "$home" && find . -mindepth 1 -maxdepth 6 -xdev -name 'orvello-homes-*' -prune -o \
      \( -ipath '*orvello*' -o -ipath '*pimsey*' \) -print 2>/dev/null)
    for file in .profile .bash_profile .bashrc .config/mimeapps.list .local/share/applications/mimeapps.list; do
      [ -f "$home/$file" ] && printf './%s: %s lines naming the launcher\n' "$file" \
        "$(grep -ciE 'orvello|pimsey' "$home/$file" 2>/dev/null)"
    done
    true
  } | LC_ALL=C sort
}

private_homes_begin() {
  ORVELLO_CALLER_HOME=${HOME:-}
  ORVELLO_TEST_HOMES=$(mktemp -d "${TMPDIR:-/tmp}/orvello-homes-XXXXXX") || return 1
  export ORVELLO_CALLER_HOME ORVELLO_TEST_HOMES
  # An interrupted run takes its homes away too.
  trap 'rm -rf "$ORVELLO_TEST_HOMES"' EXIT
  trap 'exit 130' INT TERM
  ORVELLO_CALLER_HOME_BEFORE=$ORVELLO_TEST_HOMES/caller-home.before
  if [ -n "$ORVELLO_CALLER_HOME" ] && [ -d "$ORVELLO_CALLER_HOME" ]; then
    home_fingerprint "$ORVELLO_CALLER_HOME" >"$ORVELLO_CALLER_HOME_BEFORE"
  fi
}

in_private_home() {
  local name=$1 home
  shift
  home=$(mktemp -d "$ORVELLO_TEST_HOMES/$name-XXXXXX") || return 1
  mkdir -m 0700 "$home/home" "$home/config" "$home/data" "$home/cache" "$home/state" "$home/runtime" "$home/tmp" ||
    return 1
  HOME=$home/home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/runtime TMPDIR=$home/tmp "$@"
  local status=$?
  rm -rf "$home"
  return $status
}

private_homes_end() {
  local status=$1
  if [ -f "$ORVELLO_CALLER_HOME_BEFORE" ]; then
    local added
    added=$(home_fingerprint "$ORVELLO_CALLER_HOME" | LC_ALL=C comm -13 "$ORVELLO_CALLER_HOME_BEFORE" -)
    if [ -n "$added" ]; then
      echo "FAILED: the tests wrote into $ORVELLO_CALLER_HOME:" >&2
      printf '%s\n' "$added" >&2
      status=1
    fi
  fi
  rm -rf "$ORVELLO_TEST_HOMES"
  return "$status"
}

# The locale of the whole run (see the top).
session_locale() {
  unset LC_ALL LC_CTYPE LC_NUMERIC LC_TIME LC_COLLATE LC_MONETARY LC_MESSAGES LC_PAPER LC_NAME LC_ADDRESS \
    LC_TELEPHONE LC_MEASUREMENT LC_IDENTIFICATION LANGUAGE
  export LANG=C.UTF-8
}

# Sets session_unshare to the unshare command that puts a run into namespaces of its own, or empties it
# (with a warning) where none can be made. --kill-child: the namespaces end with the run, interrupted
# or not.
choose_namespaces() {
  session_unshare=(unshare --pid --fork --mount-proc --net --kill-child)
  [ "$(id -u)" -eq 0 ] || session_unshare=(unshare --user --map-root-user --pid --fork --mount-proc --net --kill-child)
  local why
  if ! command -v ip >/dev/null 2>&1; then
    why="ip (iproute2, which scripts/setup.sh installs) is missing"
  elif ! why=$("${session_unshare[@]}" true 2>&1); then
    why=${why:-"unshare failed"}
  else
    return 0
  fi
  session_unshare=()
  {
    echo "WARNING: the tests run without namespaces of their own: $why."
    echo "WARNING: the launchers under test will stop every agent of this user on this machine, and a second"
    echo "WARNING: checkout's tests running at the same time may collide with these (loopback ports, displays)."
  } >&2
}

# PID 1 of the namespaces: brings the loopback up, gives X a socket folder of its own, and runs CMD. It
# stays PID 1 while CMD runs (the status is taken after, so bash does not exec CMD), and so reaps every
# orphan there as it ends, as init does: an ended process is gone, not a zombie that looks alive.
# shellcheck disable=SC2016
session_init='ip link set lo up || exit 1
mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777,nosuid,nodev,size=1m orvello-x11 /tmp/.X11-unix || exit 1
"$@"
exit $?'

# Runs CMD (as a rule the calling script again, which then finds ORVELLO_TEST_SESSION set) under a private
# X server and session bus, in a home NAME of its own, in namespaces of its own, the caller's home checked
# after (from outside the namespaces); exits with CMD's status. -noreset: otherwise Xvfb resets each time its
# last client goes, and drops a client that connects meanwhile ("cannot open display"), as a launcher
# started just after another test's ended may. -nolock in the namespaces: the lock files are in the shared
# /tmp, where another run's Xvfb, whose process this one cannot see, would count as gone and lose its lock.
private_session() {
  local name=$1 status=0 server="-screen 0 1280x800x24 -nolisten tcp -noreset"
  shift
  export ORVELLO_TEST_SESSION=1
  session_locale
  # WebKitGTK under Xvfb without a GPU, and no accessibility bus.
  export WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
  choose_namespaces
  private_homes_begin || exit 1
  # The bus daemon, the X server and its xauth get a home of their own as well.
  if [ ${#session_unshare[@]} -gt 0 ]; then
    in_private_home "$name" "${session_unshare[@]}" bash -c "$session_init" orvello-test-init \
      dbus-run-session -- xvfb-run -a -s "$server -nolock" "$@" || status=$?
  else
    in_private_home "$name" dbus-run-session -- xvfb-run -a -s "$server" "$@" || status=$?
  fi
  private_homes_end "$status"
  exit
}
