#!/bin/bash
# The demonstration's install script, served by the demo's install source (serve.py fills in its address
# below). It installs the stand-in agent into the home of whoever runs it, as a real installer would:
#   ~/.local/lib/orvello/{orvello,dashboard.html}, the command ~/.local/bin/orvello (a link), a line in the
#   login profile that puts ~/.local/bin on PATH, and ~/.pimsey/ with the agent's configuration and logs.
# Options: --brand-name=NAME --command=NAME (as the launcher passes them). Output is coloured the way
# installers print it: "==>" steps, "[i]" notes, "[+]" successes, "[x]" failures. Exits 0 when installed,
# 1 when it could not install.
set -uo pipefail

SOURCE="__DEMO_SOURCE__"
brand="Orvello"
command_name="orvello"
for arg in "$@"; do
  case $arg in
    --brand-name=*) brand=${arg#--brand-name=} ;;
    --command=*) command_name=${arg#--command=} ;;
  esac
done

step() { printf '\033[1;34m==>\033[0m \033[1m%s\033[0m\n' "$*"; }
info() { printf '\033[36m[i]\033[0m %s\n' "$*"; }
done_() { printf '\033[32m[+]\033[0m %s\n' "$*"; }
fail() {
  printf '\033[31m[x]\033[0m %s\n' "$*"
  exit 1
}
# A moment between steps, so that each can be followed on the launcher's page.
pause() { sleep 0.4; }
# A path under the home as ~/...
tilde() { printf '%s' "${1/#"$HOME"/\~}"; }

lib_dir=$HOME/.local/lib/orvello
bin_dir=$HOME/.local/bin
data_dir=$HOME/.pimsey

step "Installing $brand (demonstration: a stand-in agent, no Ruby gem)"
info "Brand: $brand, command: $command_name"
info "Source: $SOURCE"
pause

step "Checking requirements"
python=""
for candidate in /usr/bin/python3 "$(command -v python3 2>/dev/null)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then
    python=$candidate
    break
  fi
done
[ -n "$python" ] || fail "python3 is needed to run the stand-in agent"
done_ "$("$python" --version 2>&1) at $python"
command -v curl >/dev/null || fail "curl is needed to download the agent"
done_ "curl $(curl --version | head -n 1 | cut -d ' ' -f 2)"
pause

step "Downloading the agent"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvello-install-XXXXXX") || fail "could not make a temporary folder"
trap 'rm -rf "$work"' EXIT
for file in orvello dashboard.html; do
  info "Fetching $file"
  # curl's own progress bar, as a real download shows it.
  curl -f -# -o "$work/$file" "$SOURCE/agent/$file" || fail "could not download $file from $SOURCE"
done
done_ "Downloaded $(cat "$work/orvello" "$work/dashboard.html" | wc -c) bytes"
pause

step "Installing into ~/.local"
mkdir -p "$lib_dir" "$bin_dir" || fail "could not create $lib_dir"
# The agent runs with the interpreter found here, as installed Python programs do.
{
  printf '#!%s\n' "$python"
  tail -n +2 "$work/orvello"
} >"$lib_dir/orvello" || fail "could not write $lib_dir/orvello"
chmod 755 "$lib_dir/orvello"
cp "$work/dashboard.html" "$lib_dir/dashboard.html" || fail "could not write $lib_dir/dashboard.html"
ln -sfn "$lib_dir/orvello" "$bin_dir/orvello" || fail "could not link $bin_dir/orvello"
done_ "Installed $(tilde "$bin_dir/orvello") -> $(tilde "$lib_dir/orvello")"
pause

step "Adding ~/.local/bin to your PATH"
# A login bash reads the first of these that exists.
profile=$HOME/.profile
for candidate in "$HOME/.bash_profile" "$HOME/.bash_login"; do
  if [ -f "$candidate" ]; then
    profile=$candidate
    break
  fi
done
marker="# Added by the Orvello installer"
if grep -qxF "$marker" "$profile" 2>/dev/null; then
  info "$(tilde "$profile") already has it"
else
  # A file that does not end its last line gets its line end first.
  if [ -s "$profile" ] && [ -n "$(tail -c 1 "$profile")" ]; then echo >>"$profile"; fi
  # shellcheck disable=SC2016 # the line is written as it reads, for the login shell to expand
  printf '%s\nexport PATH="$HOME/.local/bin:$PATH"\n' "$marker" >>"$profile" || fail "could not update $profile"
  done_ "Updated $(tilde "$profile")"
fi
pause

step "Writing the configuration"
mkdir -p "$data_dir/logger" || fail "could not create $data_dir"
printf '{\n  "brand": "%s",\n  "command": "%s",\n  "installed_at": %s\n}\n' \
  "${brand//[\"\\]/}" "${command_name//[\"\\]/}" "$(date +%s)" >"$data_dir/config.json" ||
  fail "could not write $data_dir/config.json"
done_ "Wrote $(tilde "$data_dir/config.json")"
pause

step "Checking the installation"
version=$(PATH="$bin_dir:$PATH" orvello --version) || fail "orvello does not run"
done_ "$version is ready: the launcher starts it with 'orvello server'"
