#!/bin/bash
# The demonstration's uninstall script, served by the demo's install source at the path the launcher
# fetches it from. It asks one question on standard input, whether to remove the configuration and data
# in ~/.pimsey as well ("y" removes them, anything else keeps them; the launcher answers "y"), stops the
# stand-in agents that this home started (through their pid files, and only processes of this user whose
# command line is the installed agent's), and removes what install.sh installed. Exits 0 when done.
set -uo pipefail

lib_dir=$HOME/.local/lib/orvello
bin_dir=$HOME/.local/bin
data_dir=$HOME/.pimsey
marker="# Added by the Orvello installer"

step() { printf '\033[1;34m==>\033[0m \033[1m%s\033[0m\n' "$*"; }
info() { printf '\033[36m[i]\033[0m %s\n' "$*"; }
done_() { printf '\033[32m[+]\033[0m %s\n' "$*"; }
pause() { sleep 0.4; }
tilde() { printf '%s' "${1/#"$HOME"/\~}"; }

step "Uninstalling Orvello (demonstration stand-in agent)"
printf '[?] Remove your configuration and data in %s as well? [y/N]\n' "$(tilde "$data_dir")"
answer=""
read -r answer || true
case $answer in
  y | Y | yes) remove_data=1 ;;
  *) remove_data=0 ;;
esac
info "Answer: ${answer:-(none)}"
pause

step "Stopping the agent"
stopped=0
for pid_file in "${TMPDIR:-/tmp}"/pimsey-master-*.pid; do
  if [ ! -f "$pid_file" ] || [ ! -O "$pid_file" ] || ! read -r pid <"$pid_file"; then continue; fi
  if [[ ! $pid =~ ^[0-9]+$ ]] || [ ! -O "/proc/$pid" ]; then continue; fi
  # The agent's command line: the interpreter, the installed program, "server".
  if tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF -e "$bin_dir/orvello" -e "$lib_dir/orvello"; then
    kill -TERM "$pid" 2>/dev/null && stopped=$((stopped + 1))
  fi
done
if [ "$stopped" -gt 0 ]; then done_ "Asked $stopped agent process(es) to stop"; else info "No agent was running"; fi
pause

step "Removing the program"
rm -f "$bin_dir/orvello"
rm -rf "$lib_dir"
done_ "Removed $(tilde "$bin_dir/orvello") and $(tilde "$lib_dir")"
for profile in "$HOME/.profile" "$HOME/.bash_profile" "$HOME/.bash_login"; do
  if [ ! -f "$profile" ] || ! grep -qxF "$marker" "$profile"; then continue; fi
  # The marker line and the PATH line after it.
  sed -i "/^$marker\$/{N;d}" "$profile"
  done_ "Took ~/.local/bin out of $(tilde "$profile") again"
done
pause

if [ "$remove_data" = 1 ]; then
  step "Removing configuration and data"
  rm -rf "$data_dir"
  done_ "Removed $(tilde "$data_dir")"
else
  info "Kept $(tilde "$data_dir")"
fi
step "Orvello is uninstalled"
