# bash completion for qorl and jex: their options, and the drive letters of
# the drive table JEXDRIVES as disk parameters ("C:", "CD:").
#
# Installed twice, as completions/qorl and completions/jex, so that
# bash-completion loads it for either command; it needs nothing from
# bash-completion itself.

# The drive letters JEXDRIVES maps, in upper case, one per line; C: always,
# since it is the current directory when the table does not map it.
_qorl_drive_letters() {
  local entry letters=C
  local IFS=';'
  for entry in ${JEXDRIVES-}; do
    if [[ "$entry" == [A-Za-z]=?* ]]; then
      letters+="${entry:0:1}"
    fi
  done
  printf '%s\n' "${letters^^}" | fold -w1 | sort -u
}

# Disk parameters that begin with the word being completed: the word's own
# letters with a colon, and the word with one more mapped letter. A word of
# anything but letters is left alone.
_qorl_disk_parameters() {
  local cur=$1 letter
  [[ "$cur" =~ ^[A-Za-z]*$ ]] || return 0
  [[ -n "$cur" ]] && printf '%s\n' "$cur:"
  while IFS= read -r letter; do
    if [[ "${cur^^}" != *"$letter"* ]]; then
      printf '%s\n' "$cur$letter:"
    fi
  done < <(_qorl_drive_letters)
}

# Sets COMPREPLY to the words of $2 (one per line) that begin with $1;
# a disk parameter takes no space after it, since a path may follow.
_qorl_reply() {
  local cur=$1 word
  COMPREPLY=()
  while IFS= read -r word; do
    [[ -n "$word" && "$word" == "$cur"* ]] && COMPREPLY+=("$word")
  done <<<"$2"
  if [[ ${#COMPREPLY[@]} -gt 0 && "${COMPREPLY[0]}" == *: ]]; then
    compopt -o nospace 2>/dev/null
  fi
  return 0
}

_qorl_complete() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local options
  case "$1" in
  jex) options=$'-l\n-m\n-upp\n-?\n--help\n--version' ;;
  *)
    options=$'-i\n-ii\n-n\n-q\n-v\n-vv\n-d\n-?\n--format=tsv\n--format=json'
    options+=$'\n--by-disk\n--help\n--version'
    # Where bash splits words at '=' (COMP_WORDBREAKS), "--format=j" comes
    # as "--format", "=", "j".
    if [[ $COMP_CWORD -ge 2 && ${COMP_WORDS[COMP_CWORD - 1]} == "=" &&
      ${COMP_WORDS[COMP_CWORD - 2]} == --format ]]; then
      _qorl_reply "$cur" $'tsv\njson'
      return 0
    fi
    ;;
  esac
  case "$cur" in
  -*) _qorl_reply "$cur" "$options" ;;
  /*) _qorl_reply "$cur" "$(sed -n 's|^-\([^-]\)|/\1|p' <<<"$options")" ;;
  *) _qorl_reply "$cur" "$(_qorl_disk_parameters "$cur")" ;;
  esac
}

complete -F _qorl_complete qorl jex
