#!/usr/bin/env bash
# Installs what building and testing the launcher needs, and nothing that is already there:
# Debian packages with apt-get (through sudo when not root) and the page's npm packages with `npm ci`.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-gtk3-dev
  libbrotli-dev nlohmann-json3-dev libgtest-dev libgmock-dev libcpp-httplib-dev
  curl openssl procps xdg-utils locales
  # The tests' own PID and network namespaces (scripts/lib/test_session.sh): `ip` brings their loopback up.
  iproute2
  xvfb xauth dbus dbus-bin libglib2.0-bin webkit2gtk-driver xdotool x11-utils python3 python3-dbusmock
  clang-14 libclang-rt-14-dev
  # Memcheck: the release launcher's run (scripts/memcheck.sh) and the tray's status-icon fallback.
  valgrind
  # The Debian package: dependencies from the binary's libraries, and checking its desktop entry.
  dpkg-dev file desktop-file-utils
  # The page's fonts: colour emoji (the command screen's help title) and Chinese.
  fonts-noto-color-emoji fonts-noto-cjk
  # The tray against a real StatusNotifier host, and screenshots of its bar.
  haskell-gtk-sni-tray-utils x11-apps
  # The end-to-end road with the real gem tool: Debian's ruby, which brings RubyGems' `gem`.
  ruby
  # Real desktop hosts headless (tests/e2e/lib/desktop_hosts.mjs): sway with waybar, grim's screenshots,
  # the virtual pointer built from its protocol file; xfce4-panel with xfconf; trayer,
  # an XEmbed tray.
  sway waybar grim libwayland-dev libwayland-bin xfce4-panel xfconf trayer
  # The window closed on a desktop without a tray host: a window manager that minimises (xfwm4); the
  # xdg-activation protocol file for the token client of the relaunch test on sway, and weston-terminal for
  # the window that the relaunched one must come over.
  xfwm4 wayland-protocols weston
  # The web view's rendering choice: whether the machine's GL is software, from EGL's device list.
  libegl-dev
  # GNOME Shell headless, with and without its AppIndicator extension (tests/e2e/lib/gnome_shell.mjs);
  # Python's GObject bindings for the helper that calls its D-Bus interfaces and reads its screenshots.
  gnome-shell gnome-shell-extension-appindicator python3-gi gir1.2-gdkpixbuf-2.0
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
if [ -n "${ORVELLO_EXTRA_PACKAGES:-}" ]; then
  read -r -a extra <<<"$ORVELLO_EXTRA_PACKAGES"
  packages+=("${extra[@]}")
fi

# One dpkg-query for all of them (one per package costs seconds): it prints a line for each package it
# knows, installed or not, and nothing for one it has never heard of (it then exits non-zero).
declare -A installed=()
while IFS=$'\t' read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[${p%%:*}]:-}" ] || missing+=("$p")  # "name:arch" is known by its name
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  # Another apt-get (a second checkout's set-up, say) may hold the package locks: each wait for them is
  # bounded by lock_wait seconds. apt-get install waits by itself (DPkg::Lock::Timeout); apt-get update
  # ignores that option for the lists lock and fails at once, so it is run again while that lock stops it.
  lock_wait=${ORVELLO_APT_LOCK_WAIT:-600}
  update_deadline=$((SECONDS + lock_wait))
  until update_out=$("${sudo[@]}" env LC_ALL=C apt-get update -qq 2>&1); do
    if ! grep -q "Could not get lock" <<<"$update_out" || [ "$SECONDS" -ge "$update_deadline" ]; then
      printf '%s\n' "$update_out" >&2
      exit 1
    fi
    echo "setup: another apt-get holds the package lists; waiting for it"
    sleep 2
  done
  [ -z "$update_out" ] || printf '%s\n' "$update_out"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_wait" \
    install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install.
if [ -f web/package-lock.json ]; then
  stamp=web/node_modules/.orvello-lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s web/package-lock.json "$stamp"; then
    (cd web && npm ci --no-audit --no-fund)
    cp web/package-lock.json "$stamp"
  fi
fi
