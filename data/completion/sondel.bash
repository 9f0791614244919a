# bash completion for Sondel's command-line programs.
#
# Installed once under each program's name; the options are read from the
# program's own --help and the profile names from --list-profiles, each time
# they are completed, so neither goes stale when the program changes.

# The option names of PROGRAM's --help; for each option that takes a value
# the name of that value ("-o, --output DIR" or "--output=DIR": -> DIR), and
# for each option its long name (-o -> --output).
_sondel_read_options() {
  local line spec word arg long names
  _sondel_opts=()
  _sondel_values=()
  _sondel_long=()
  while IFS= read -r line; do
    [[ $line =~ ^[[:space:]]{1,8}(-[^[:space:]].*)$ ]] || continue
    spec=${BASH_REMATCH[1]}
    spec=${spec%%"  "*}
    arg=""
    long=""
    names=()
    for word in ${spec//[,=]/ }; do
      if [[ $word == -* ]]; then names+=("$word"); else arg=$word; fi
      [[ $word == --* ]] && long=$word
    done
    for word in "${names[@]}"; do
      _sondel_opts+=("$word")
      _sondel_long[$word]=${long:-$word}
      [[ -n $arg ]] && _sondel_values[$word]=$arg
    done
  done < <("$1" --help 2>/dev/null)
}

# The profile titles of PROGRAM --list-profiles ("  1  MP3 - MPEG Layer 3   .mp3").
_sondel_profiles() {
  local line
  while IFS= read -r line; do
    [[ $line =~ ^[[:space:]]*[0-9]+[[:space:]]+(.*[^[:space:]])[[:space:]]+\.[^[:space:]]*$ ]] &&
      printf '%s\n' "${BASH_REMATCH[1]}"
  done < <("$1" --list-profiles 2>/dev/null)
}

_sondel_complete() {
  local cur prev words cword split
  _init_completion -s || return

  local prog=${words[0]}
  local -a _sondel_opts
  local -A _sondel_values _sondel_long
  _sondel_read_options "$prog"

  local value=${_sondel_values[$prev]-}
  if [[ -n $value ]]; then
    case ${_sondel_long[$prev]} in
    --profile)
      # Titles match whatever their letter case, as the program does.
      local title titles typed=${cur#[\"\']}
      typed=${typed//\\/}
      mapfile -t titles < <(_sondel_profiles "$prog")
      COMPREPLY=()
      for title in "${titles[@]}"; do
        [[ ${title,,} == "${typed,,}"* ]] && COMPREPLY+=("$title")
      done
      compopt -o filenames 2>/dev/null # quotes the spaces of the titles
      ;;
    *)
      case $value in
      DIR) _filedir -d ;;
      FILE*) _filedir ;;
      *) COMPREPLY=() ;;
      esac
      ;;
    esac
    return
  fi
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "${_sondel_opts[*]}" -- "$cur"))
    return
  fi
  _filedir
}

complete -F _sondel_complete "${BASH_SOURCE[0]##*/}"
