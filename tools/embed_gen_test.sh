#!/usr/bin/env bash
# What the build's dependency tracking relies on in embed_gen: the output is rewritten exactly when its
# bytes change (a page built again into the same files must leave it alone, or every program relinks;
# a changed file must reach it, or a program embeds a stale page), and the depfile names every file and
# folder read, so that a file added to or removed from the page runs the generator again.
#
#   tools/embed_gen_test.sh path/to/embed_gen
set -uo pipefail
gen=${1:?usage: embed_gen_test.sh EMBED_GEN}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page=$work/page
out=$work/out/embedded.cc
dep=$work/out/embedded.cc.d
mkdir -p "$page/assets" "$work/out"
printf '<script type="module" src="/assets/app.js"></script>' >"$page/index.html"
printf 'console.log(1)' >"$page/assets/app.js"
printf 'icon-1' >"$work/icon.png"

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
generate() { "$gen" --depfile "$dep" "$out" "$page" kIcon="$work/icon.png" || fail "embed_gen exited with $?"; }
identity() { stat -c '%i %Y' "$out"; }  # a rename gives a new inode, whatever the clock's resolution

# Each case: a change to the inputs, then whether the output must be rewritten.
cases=(
  "nothing changed|:|same"
  "a file touched|touch $page/assets/app.js|same"
  "the page built again into the same bytes|rm -rf $page/assets && mkdir $page/assets && printf 'console.log(1)' >$page/assets/app.js|same"
  "a file's content changed|printf 'console.log(2)' >$page/assets/app.js|new"
  "an icon's content changed|printf 'icon-2' >$work/icon.png|new"
  "a file added|printf 'x' >'$page/assets/a b#c\$.txt'|new"
  "a file removed|rm '$page/assets/a b#c\$.txt'|new"
)

generate
[ -f "$out" ] || fail "no output written"
for entry in "${cases[@]}"; do
  IFS='|' read -r name change expect <<<"$entry"
  before=$(identity)
  before_content=$(cat "$out")
  rm -f "$dep"
  eval "$change"
  generate
  after=$(identity)
  [ -f "$dep" ] || fail "$name: no depfile written"
  if [ "$expect" = same ]; then
    [ "$before" = "$after" ] || fail "$name: the output was rewritten"
  else
    [ "$before" != "$after" ] || fail "$name: the output was left as it was"
    [ "$before_content" != "$(cat "$out")" ] || fail "$name: the output's content did not change"
  fi
done

# The depfile names the output, every folder and file of the page and each further file, a space, '#'
# and '$' escaped as make and ninja read them.
printf 'x' >"$page/assets/a b#c\$.txt"
generate
grep -q '"/assets/a b#c\$.txt"' "$out" || fail "the added file is not in the table"
for path in "$out:" "$page " "$page/assets " "$page/index.html" "$page/assets/app.js" \
  "$page/assets/a\\ b\\#c\$\$.txt" "$work/icon.png"; do
  grep -qF -- "$path" "$dep" || fail "the depfile does not name $path"
done

# Without the page's index.html it fails and leaves the output of the last good run.
before=$(identity)
rm "$page/index.html"
if "$gen" --depfile "$dep" "$out" "$page" 2>/dev/null; then fail "succeeded without index.html"; fi
[ "$before" = "$(identity)" ] || fail "a failed run touched the output"

[ "$failed" -eq 0 ] && echo "embed_gen: all cases passed"
exit "$failed"
