#!/bin/sh
# Makes gattr's manual page and its bash completion from what the built
# program prints for --help, so that the help texts in the subcommands'
# units stay the only place where the commands are described.
#
#   make_docs.sh GATTR VERSION MAN_PAGE COMPLETION
#
# The page has the overview of `gattr --help` as its description and one
# subsection per subcommand, made of its usage line and the rest of its
# --help. The completion offers the subcommands, each one's options (the
# lines of its "options:" block) and file names; after an option whose
# value is named FILE, OUT or PICTURE, file names.
set -eu
gattr=$1
version=$2
man=$3
completion=$4

overview=$("$gattr" --help)
commands=$(printf '%s\n' "$overview" |
  awk '/^commands:$/ { inside = 1; next } inside && /^$/ { exit } inside { print $1 }')
[ -n "$commands" ] || { echo "make_docs.sh: $gattr --help lists no command" >&2; exit 1; }

# troff text of preformatted lines: backslashes and minus signs escaped,
# a leading dot or quote kept from being read as a request.
as_troff() {
  sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

{
  summary=$(printf '%s\n' "$overview" | awk 'NR > 1 && /^$/ { exit } NR > 1 { printf "%s%s", sep, $0; sep = " " }')
  summary=$(printf '%s' "$summary" | sed -e 's/\.$//' | awk '{ print tolower(substr($0, 1, 1)) substr($0, 2) }')
  printf '.TH GATTR 1 "" "gattr %s" "User Commands"\n' "$version"
  printf '.SH NAME\ngattr \\- %s\n' "$(printf '%s\n' "$summary" | as_troff)"
  printf '.SH SYNOPSIS\n.nf\n'
  for c in $commands; do
    "$gattr" "$c" --help | sed -n '1s/^usage: //p' | as_troff
  done
  printf '.fi\n.SH DESCRIPTION\n.nf\n'
  printf '%s\n' "$overview" | sed -e '1d' | as_troff
  printf '.fi\n.SH COMMANDS\n'
  for c in $commands; do
    help=$("$gattr" "$c" --help)
    printf '.SS gattr %s\n.nf\n' "$c"
    printf '%s\n' "$help" | sed -e '1s/^usage: //' | as_troff
    printf '.fi\n'
  done
  printf '.SH SEE ALSO\n.BR dot (1)\n'
} >"$man.tmp"
mv "$man.tmp" "$man"

{
  printf '# bash completion of gattr %s, made from its --help.\n' "$version"
  printf '_gattr() {\n'
  printf '  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n'
  printf '  local options= files_after=\n'
  printf '  COMPREPLY=()\n'
  printf '  if ((COMP_CWORD == 1)); then\n'
  printf '    COMPREPLY=($(compgen -W "%s --help --version" -- "$cur"))\n' "$(echo $commands)"
  printf '    return\n  fi\n'
  printf '  case ${COMP_WORDS[1]} in\n'
  for c in $commands; do
    # Option lines: two spaces, the option, its value's name if it has one.
    "$gattr" "$c" --help | awk -v command="$c" '
      /^options:$/ { inside = 1; next }
      inside && /^$/ { inside = 0 }
      inside && /^  -/ {
        options = options " " $1
        if ($2 ~ /^[A-Z]+$/) {
          valued = valued " " $1
          if ($2 == "FILE" || $2 == "OUT" || $2 == "PICTURE") files = files " " $1
          else plain = plain (plain == "" ? "" : "|") $1
        }
      }
      END {
        printf "    %s)\n      options=\"%s --help\"\n", command, substr(options, 2)
        printf "      files_after=\" %s \"\n", substr(files, 2)
        # The value of any other option is not completed.
        if (plain != "") printf "      case $prev in %s) return ;; esac\n", plain
        printf "      ;;\n"
      }'
  done
  printf '    *) return ;;\n  esac\n'
  printf '  if [[ $files_after == *" $prev "* ]]; then\n'
  printf '    COMPREPLY=($(compgen -f -- "$cur"))\n'
  printf '  elif [[ $cur == -* ]]; then\n'
  printf '    COMPREPLY=($(compgen -W "$options" -- "$cur"))\n'
  printf '  else\n'
  printf '    COMPREPLY=($(compgen -f -- "$cur"))\n'
  printf '  fi\n'
  printf '}\n'
  printf 'complete -o filenames -F _gattr gattr\n'
} >"$completion.tmp"
mv "$completion.tmp" "$completion"
