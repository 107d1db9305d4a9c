#!/usr/bin/env bash
# quennet-cli's completions for bash, zsh and fish, each loaded by its own
# shell, against what the program says it takes: the commands, the options
# and the values of --existing are read from `quennet-cli --help`, the
# options that go with get alone from its own message about them, so that a
# new option the completions lack fails here.
# Usage: shell_completion_test.sh QUENNET_CLI BASH_FILE ZSH_DIR FISH_FILE
set -uo pipefail
cli=$(realpath "$1") bash_file=$(realpath "$2") zsh_dir=$(realpath "$3") fish_file=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)

failed=0 passed=0
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }

help=$("$cli" --help) || { echo "FAIL: $cli --help"; exit 1; }
sorted() { sed '/^$/d' | sort -u | paste -sd, -; }
all=$(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sorted)
get_only=$("$cli" list X!1 --keep-going 2>&1 | grep 'go with get' | grep -oE -- '--[a-z][a-z-]*' | sorted)
commands=$(grep -oE '[a-z]+ RESID_OR_URL' <<<"$help" | cut -d' ' -f1 | sorted)
existing=$(grep -oE -- '--existing [a-z|]+' <<<"$help" | head -1 | cut -d' ' -f2 | tr '|' '\n' | sorted)
common=$(comm -23 <(tr , '\n' <<<"$all") <(tr , '\n' <<<"$get_only") | sorted)
for what in all get_only commands existing common; do
  [ -n "${!what}" ] || { echo "FAIL: found no $what in the help of $cli"; exit 1; }
done
echo "options: $all"
echo "with get only: $get_only"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dest one" "$work/dest two" "$work/other"
touch "$work/dest file"
cd "$work" || exit 1

# Each case: the line (completed at its end) | what must be offered. Only the
# candidates that begin with what is typed count: a shell may offer more
# (zsh the short options too, fish files where any word goes); zsh quotes a
# blank in a name, and a folder may come with its "/".
cases=(
  "quennet-cli |$commands"
  "quennet-cli --|$common"
  "quennet-cli --json l|list"
  "quennet-cli list X!1 --|$common"
  "quennet-cli get X!1 --|$all"
  "quennet-cli --service http://127.0.0.1:1 get X!1 --|$all"
  "quennet-cli --user alice --password-file secret get X!1 --|$all"
  "quennet-cli get X!1 --existing |$existing"
  "quennet-cli get X!1 --to de|dest one,dest two"
)

# What each shell offers for a line, one a line; folders without their "/".
complete_bash() {
  local line=$1
  # As readline splits a line: at blanks, and at the colons of an address.
  # shellcheck disable=SC2206
  local words=(${line//:/ : })
  [[ $line == *" " ]] && words+=("")
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
           _quennet_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$bash_file" "${words[@]}"
}
complete_fish() {
  fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$fish_file" "$1" | cut -f1
}

check_shell() {  # name, then the candidates of every case, each list ended by "="
  local shell=$1 got_all=$2 i=0 line expected got typed
  for case in "${cases[@]}"; do
    line=${case%%|*} expected=${case#*|}
    got=$(awk -v n="$i" 'BEGIN { k = 0 } /^=$/ { k++; next } k == n' <<<"$got_all")
    typed=${line##* }
    # zsh offers no option a second time: those on the line count neither way.
    given=$(tr ' ' '\n' <<<"${line% *}" | grep -- '^--' | sort -u)
    got=$(sed -e 's|/$||' -e 's|\\\(.\)|\1|g' <<<"$got" | awk -v p="$typed" 'index($0, p) == 1' |
      grep -vxF -f <(echo "$given") | sorted)
    expected=$(tr , '\n' <<<"$expected" | grep -vxF -f <(echo "$given") | sorted)
    if [ "$got" = "$expected" ]; then
      passed=$((passed + 1))
    else
      fail "$shell: [$line] offered [$got], expected [$expected]"
    fi
    i=$((i + 1))
  done
}

all_bash=""
for case in "${cases[@]}"; do all_bash+="$(complete_bash "${case%%|*}")"$'\n='$'\n'; done
check_shell bash "$all_bash"

if command -v zsh >/dev/null; then
  lines=()
  for case in "${cases[@]}"; do lines+=("${case%%|*}"); done
  all_zsh=$(timeout 60 zsh "$here/zsh_complete.zsh" "$zsh_dir" "${lines[@]}")
  check_shell zsh "$all_zsh"
  zsh -c "fpath=(${zsh_dir@Q} \$fpath); autoload -Uz compinit; compinit -u -D; [[ \${_comps[quennet-cli]} == _quennet-cli ]]" ||
    fail "zsh: _quennet-cli is not the completion of quennet-cli"
else
  fail "zsh is not installed (scripts/install-deps.sh installs it)"
fi

if command -v fish >/dev/null; then
  all_fish=""
  for case in "${cases[@]}"; do all_fish+="$(complete_fish "${case%%|*}")"$'\n='$'\n'; done
  check_shell fish "$all_fish"
else
  fail "fish is not installed (scripts/install-deps.sh installs it)"
fi

echo "shell completion: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
