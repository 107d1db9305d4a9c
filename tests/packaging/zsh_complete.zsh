#!/usr/bin/env zsh
# Completes command lines in an interactive zsh, as a person would press Tab,
# and prints what the completion offered: for each line its candidates, one
# a line, sorted, then "=". The candidates are caught where every completion
# function hands them over, compadd, which stays the real one otherwise.
# Usage: zsh_complete.zsh FPATH_DIR LINE...
zmodload zsh/zpty || exit 1
dir=$1
shift
zpty quennet zsh -f -i || exit 1
zpty -w quennet "PS1='' PROMPT='' RPROMPT=''; setopt no_bang_hist; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
# Calls that only ask which strings match (-O, -A, -D) are the completion's own business.
zpty -w quennet 'compadd() { local -a got; if (( ! ${@[(I)-[OAD]]} )); then builtin compadd -O got "$@"; print -rl -- "" ${^got/#/OFFERED:}; fi; builtin compadd "$@"; }'
zpty -w quennet 'quennet_done() { print -r -- ""; print -r -- "DONE""-WITH-LINE"; BUFFER=""; }; zle -N quennet_done; bindkey "^X" quennet_done; bindkey "^I" complete-word'
for line in "$@"; do
  zpty -w -n quennet "$line"$'\t'$'\x18'
  zpty -r quennet out '*DONE-WITH-LINE*' || exit 1
  print -r -- "${out//$'\r'/}" | sed -n 's/^OFFERED://p' | sort -u
  print -r -- "="
done
zpty -d quennet
