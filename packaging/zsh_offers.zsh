# Completes command lines in an interactive zsh, as a user's Tab would, and
# prints for each one line: the words offered, sorted, separated by spaces.
# A line of the completion's own errors is printed as "ERROR: ..." instead.
# With --describe, the line holds instead the "WORD:DESCRIPTION" items the
# completion gave _describe, sorted, separated by tabs.
#   zsh -f zsh_offers.zsh [--describe] FPATH_DIR LINE...
# The completion system is loaded from FPATH_DIR ahead of zsh's own, and
# every word the completion functions add is caught as it goes to compadd,
# every described item as it goes to _describe.
zmodload zsh/zpty || exit 1
describe=0
if [[ $1 == --describe ]]; then
  describe=1
  shift
fi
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
# The items of the arrays named after _describe's options and description.
zpty -w shell 'autoload +X _describe; functions -c _describe __offers_describe
_describe() {
  local -a __all
  __all=("$@")
  while [[ $1 == -* ]]; do
    case $1 in
      -[tJV]) shift 2 ;;
      *) shift ;;
    esac
  done
  shift
  local __name __item
  for __name in "$@"; do
    [[ ${(tP)__name} == array* ]] || continue
    for __item in "${(@P)__name}"; do print -rn -- "@@D@@$__item@@E@@"; done
  done
  __offers_describe "${__all[@]}"
}'
# The shell's line editor shows every line typed to it, so a marker never
# stands whole in what is typed: only the commands' output holds it, and a
# read that waits for it waits for them to have run, however slowly.
zpty -w shell '__offers() { print -rn -- "@@BEG""IN@@"; zle complete-word; print -rn -- "@@EN""D@@"; }'
zpty -w shell 'zle -N __offers; bindkey "^X" __offers; print @@REA""DY@@'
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
  if (( describe )); then
    words=(${${(M)${(s:@@E@@:)body}:#*@@D@@*}##*@@D@@})
    print -r -- "${(pj:\t:)${(@ou)words}}"
    continue
  fi
  words=(${${(M)${(s:@@E@@:)body}:#*@@W@@*}##*@@W@@})
  print -r -- "${(j: :)${(@ou)words}}"
done
zpty -d shell
