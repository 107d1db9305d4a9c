#!/usr/bin/env bash
# The bash completion of quennet-cli, called as bash calls it: COMP_WORDS
# split as readline splits a line (an address falls apart at its colons).
# Usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
# shellcheck source=/dev/null
source "$1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dest one" "$work/dest two" "$work/other"
touch "$work/dest file"
cd "$work" || exit 1

failed=0 passed=0
# Each case: the words (the last one is being completed) | the answers expected, comma-separated.
cases=(
  "quennet-cli ''|list,get"
  "quennet-cli g|get"
  "quennet-cli --|--service,--user,--password-file,--json,--quiet,--help,--version,--folders-at-once,--require-tls"
  "quennet-cli --json l|list"
  "quennet-cli get X!1 --|--service,--user,--password-file,--json,--quiet,--help,--version,--folders-at-once,--require-tls,--to,--select,--parallel,--paced,--existing,--limit-rate,--keep-going,--inhibit,--ignore-free-space,--verify"
  "quennet-cli list X!1 --|--service,--user,--password-file,--json,--quiet,--help,--version,--folders-at-once,--require-tls"
  "quennet-cli get X!1 --pa|--parallel,--paced,--password-file"
  "quennet-cli get X!1 --parallel ''|"
  "quennet-cli get X!1 --s|--service,--select"
  "quennet-cli list X!1 ''|"
  "quennet-cli get X!1 --select ''|"
  "quennet-cli --service ''|"
  "quennet-cli get X!1 --to ''|dest one,dest two,other"
  "quennet-cli get X!1 --to de|dest one,dest two"
  "quennet-cli --service http : //127.0.0.1 : 8765 g|get"
  "quennet-cli --service http : //127.0.0.1 : 8765 get X!1 --t|--to"
  "quennet-cli --to other ''|list,get"
  "quennet-cli --u|--user"
  "quennet-cli --user ''|"
  "quennet-cli --user alice ''|list,get"
  "quennet-cli --user alice --password-file secret l|list"
  "quennet-cli get X!1 --e|--existing"
  "quennet-cli get X!1 --existing ''|numbered,skip,update"
  "quennet-cli get X!1 --existing s|skip"
  "quennet-cli get X!1 --existing update ''|"
  "quennet-cli --existing skip g|get"
  "quennet-cli get X!1 --l|--limit-rate"
  "quennet-cli get X!1 --k|--keep-going"
  "quennet-cli get X!1 --limit-rate ''|"
  "quennet-cli --limit-rate 2M g|get"
  "quennet-cli --q|--quiet"
  "quennet-cli --f|--folders-at-once"
  "quennet-cli --folders-at-once ''|"
  "quennet-cli --folders-at-once 4 g|get"
  "quennet-cli get X!1 --i|--ignore-free-space,--inhibit"
)
for case in "${cases[@]}"; do
  line=${case%%|*} expected=${case#*|}
  eval "COMP_WORDS=($line)"
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _quennet_cli
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd, -)
  want=$(tr ',' '\n' <<<"$expected" | sed '/^$/d' | sort | paste -sd, -)
  if [[ $got == "$want" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: [$line] gave [$got], expected [$want]"
  fi
done
complete -p quennet-cli | grep -q -- '-F _quennet_cli' || { echo "FAIL: not registered for quennet-cli"; failed=$((failed + 1)); }
echo "completion: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
