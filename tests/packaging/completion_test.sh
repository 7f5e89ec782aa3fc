#!/usr/bin/env bash
# The bash completion offers what each command takes, and nothing else.
#   completion_test.sh COMPLETION_FILE TXTENC
set -uo pipefail
completion=$1
txtenc=$2
failures=0

# shellcheck source=/dev/null
source "$completion"

# Completes LINE as if Tab were pressed at its end; prints the candidates sorted.
complete_line() {
  local line=$1
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  # bash splits at '=' too
  local split=() w
  for w in "${COMP_WORDS[@]}"; do
    if [[ $w == --*=* ]]; then
      split+=("${w%%=*}" '=' "${w#*=}")
    else
      split+=("$w")
    fi
  done
  [[ ${split[-1]} == '' && ${line: -1} == '=' ]] && unset 'split[-1]'
  COMP_WORDS=("${split[@]}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  _txtenc
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
  local line=$1 want=$2 got
  got=$(complete_line "$line")
  if [[ $got != "$want" ]]; then
    printf 'FAIL: "%s" completes to [%s], expected [%s]\n' "$line" "$got" "$want"
    failures=$((failures + 1))
  fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/notes/old" "$scratch/novels"
touch "$scratch/notes/a.txt" "$scratch/nb.txt"
cd "$scratch" || exit 1

# line typed                     candidates
expect 'txtenc '                 'convert detect runs undo'
expect 'txtenc c'                'convert'
expect 'txtenc -'                '--help --version -V -h'
expect 'txtenc --v'              '--version'
expect 'txtenc --help '          'convert detect runs undo'
expect 'txtenc --version '       ''
expect 'txtenc convert --n'      '--no-bom --no-journal --null'
expect 'txtenc undo -'            '--help -h'
expect 'txtenc convert --to '    'gbk utf-8'
expect 'txtenc convert -t '      'gbk utf-8'
expect 'txtenc convert --to g'   'gbk'
expect 'txtenc convert --to='    'gbk utf-8'
expect 'txtenc convert --to=u'   'utf-8'
expect 'txtenc convert --to gbk --dry-run --to=' 'gbk utf-8'
expect 'txtenc convert --to gbk n'  'notes novels'
expect 'txtenc convert --to gbk notes/' 'notes/old'
expect 'txtenc convert -q n'     'notes novels'
expect 'txtenc convert --to gbk -- -' ''
expect 'txtenc convert -j 1'     '1'
expect 'txtenc convert --jobs 1 --to gbk n' 'notes novels'
expect 'txtenc detect n'         'nb.txt notes novels'
expect 'txtenc detect notes/'    'notes/a.txt notes/old'
expect 'txtenc detect -'         '-- --from-detected --help --null --verdict -0 -h'

# Every option that a help text names is offered where it applies.
options_of() {
  grep -oE -- '(^|[ [|,])--?[a-zA-Z0-9][a-z0-9-]*' | grep -oE -- '--?[a-zA-Z0-9][a-z0-9-]*' | sort -u
}
# check_offered HELP_ARGS LINE...: the options of `txtenc HELP_ARGS` are among what
# the LINEs complete to.
check_offered() {
  local help_args=$1 line help offered=' ' option
  shift
  help=$("$txtenc" $help_args) || { echo "FAIL: txtenc $help_args"; failures=$((failures + 1)); return; }
  for line in "$@"; do offered+="$(complete_line "$line") "; done
  # The examples may show other commands' options.
  for option in $(sed '/^examples:/,$d' <<<"$help" | options_of); do
    if [[ $offered != *" $option "* ]]; then
      echo "FAIL: '$option' is in txtenc $help_args but the completion does not offer it"
      failures=$((failures + 1))
    fi
  done
}
commands=$("$txtenc" --help | sed -n 's/^  \([a-z][a-z]*\)  .*/\1/p')
lines=('txtenc -')
for command in $commands; do lines+=("txtenc $command -"); done
# The global help's usage lines show commands' options too.
check_offered '--help' "${lines[@]}"
for command in $commands; do
  [[ " $(complete_line 'txtenc ') " == *" $command "* ]] || {
    echo "FAIL: the command '$command' is not offered"
    failures=$((failures + 1))
  }
  check_offered "$command --help" "txtenc $command -"
done

# txtenc-gui's completion is a word list: it holds every option of its help.
gui=$(dirname "$txtenc")/txtenc-gui
if [[ -x $gui ]]; then
  words=" $(complete -p txtenc-gui | sed -n "s/^complete -W '\(.*\)' txtenc-gui$/\1/p") "
  for option in $("$gui" --help | grep -oE -- '(^|[ [|,])--?[a-zA-Z][a-z0-9-]*' | grep -oE -- '--?[a-zA-Z][a-z0-9-]*' | sort -u); do
    [[ $option == -platform ]] && continue  # Qt's, passed on
    if [[ $words != *" $option "* ]]; then
      echo "FAIL: '$option' is in txtenc-gui --help but the completion does not offer it"
      failures=$((failures + 1))
    fi
  done
fi

if ((failures)); then
  echo "$failures completion check(s) failed"
  exit 1
fi
echo "completion: all checks passed"
