# Completes command lines in an interactive zsh, as a user's Tab would, and
# prints for each one line: the words offered, sorted, separated by spaces.
# A line of the completion's own errors is printed as "ERROR: ..." instead.
#   zsh -f zsh_offers.zsh FPATH_DIR LINE...
# The completion system is loaded from FPATH_DIR ahead of zsh's own, and
# every word the completion functions add is caught as it goes to compadd.
zmodload zsh/zpty || exit 1
dir=$1
shift

zpty shell "TERM=dumb zsh -f -i" || exit 1
zpty -w shell "PS1='' RPS1='' PROMPT_EOL_MARK=''; unsetopt autolist automenu"
zpty -w shell "fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
# The words a call would add, with the prefixes it inserts before them.
zpty -w shell 'compadd() {
  local -a __words __hidden __shown __junk
  if (( ${argv[(I)-[OAD]*]} )); then builtin compadd "$@"; return; fi
  zparseopts -E -a __junk p:=__hidden P:=__shown
  builtin compadd -O __words "$@"
  local w
  for w in $__words; do print -rn -- "@@W@@$IPREFIX$__hidden[2]$__shown[2]$w@@E@@"; done
  builtin compadd "$@"
}'
zpty -w shell '__offers() { print -rn -- "@@BEGIN@@"; zle complete-word; print -rn -- "@@END@@"; }'
zpty -w shell 'zle -N __offers; bindkey "^X" __offers; print @@READY@@'
zpty -r shell out '*@@READY@@*' || exit 1

for line in "$@"; do
  zpty -w -n shell "$line"$'\C-x'
  zpty -r shell out '*@@END@@*' || exit 1
  zpty -w -n shell $'\C-u'
  body=${${out##*@@BEGIN@@}%%@@END@@*}
  if [[ $body == *_quivet*:<->:* ]]; then
    print -r -- "ERROR: ${${body//@@W@@/ }//@@E@@/}"
    continue
  fi
  words=(${${(M)${(s:@@E@@:)body}:#*@@W@@*}##*@@W@@})
  print -r -- "${(j: :)${(@ou)words}}"
done
zpty -d shell
