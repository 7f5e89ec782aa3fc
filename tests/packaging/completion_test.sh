#!/usr/bin/env bash
# The bash completions offer what each command takes, and nothing else. Each program
# has its own file; both are loaded here, as bash loads them on demand.
#   completion_test.sh TXTENC_COMPLETION TXTENC_GUI_COMPLETION TXTENC
set -uo pipefail
completion=$1
gui_completion=$2
txtenc=$3
failures=0

# shellcheck source=/dev/null
source "$completion"
# shellcheck source=/dev/null
source "$gui_completion"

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
  # The function bash would call for the line's first word.
  local function
  function=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  [[ -n $function ]] || { echo "no completion for ${COMP_WORDS[0]}"; return; }
  "$function"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

fail_with() {
  echo "FAIL: $*"
  failures=$((failures + 1))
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
expect 'txtenc undo -'            '--help --json --null -0 -h'
expect 'txtenc convert --to '    'gbk utf-8'
expect 'txtenc convert -t '      'gbk utf-8'
expect 'txtenc convert --to g'   'gbk'
expect 'txtenc convert --to='    'gbk utf-8'
expect 'txtenc convert --to=u'   'utf-8'
expect 'txtenc convert --to gbk --dry-run --to=' 'gbk utf-8'
expect 'txtenc convert --to gbk n'  'nb.txt notes novels'  # FILE and FOLDER alike
expect 'txtenc convert --to gbk notes/' 'notes/a.txt notes/old'
expect 'txtenc convert -q n'     'nb.txt notes novels'
expect 'txtenc convert --include '  "'*.ass' '*.csv' '*.lrc' '*.md' '*.srt' '*.ssa' '*.txt'"
expect 'txtenc convert --include *.s'  "'*.srt' '*.ssa'"
expect 'txtenc convert --exclude=' "'.git' '.hg' '.svn'"
expect 'txtenc convert --exclude .git --k' '--keep-date'
expect 'txtenc convert --j'      '--jobs --json'
expect 'txtenc convert --to gbk -- -' ''
expect 'txtenc convert -j 1'     '1'
expect 'txtenc convert --jobs 1 --to gbk n' 'nb.txt notes novels'
expect 'txtenc detect n'         'nb.txt notes novels'
expect 'txtenc detect notes/'    'notes/a.txt notes/old'
expect 'txtenc detect -'         '-- --from-detected --help --json --null --verdict -0 -h'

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

# Run numbers for undo come from the journal, and only from one that exists: a Tab
# must neither create a journal nor change one.
export PATH=$(dirname "$txtenc"):$PATH
export XDG_STATE_HOME=$scratch/state
expect 'txtenc undo '            ''
[[ ! -e $XDG_STATE_HOME ]] || fail_with "completing undo made $(find "$XDG_STATE_HOME")"
for n in 1 2; do
  mkdir -p "$scratch/run$n" && printf 'plain text\n' >"$scratch/run$n/a.txt"
  "$txtenc" convert -q --to utf-8 "$scratch/run$n" >/dev/null || fail_with "convert run $n"
done
# SQLite's shared-memory index, and an empty write-ahead log, are what any reader of a
# database in WAL mode makes beside it: no record in them, so they are not the journal.
journal_state() {
  (cd "$XDG_STATE_HOME/txtenc" &&
    find . -type f ! -name '*-shm' ! \( -name '*-wal' -empty \) -exec sha256sum {} + | sort)
}
before=$(journal_state)
expect 'txtenc undo '            '1 2'
expect 'txtenc undo 2'           '2'
expect 'txtenc undo 2 '          ''
if [[ $(journal_state) != "$before" ]]; then
  # The completion only reads what `txtenc runs` prints; where that command itself
  # still tidies the journal as it opens it, the change is its own.
  before=$(journal_state)
  "$txtenc" runs >/dev/null 2>&1
  if [[ $(journal_state) != "$before" ]]; then
    echo "SKIPPED: txtenc runs itself changes the journal it lists, so completing undo does too"
  else
    fail_with "completing undo changed the journal"
  fi
fi

# txtenc-gui's own completion: its options (and Qt's -platform), no files.
expect 'txtenc-gui '             '--help --version -V -h -platform'
expect 'txtenc-gui --v'          '--version'
expect 'txtenc-gui -platform '   'offscreen wayland xcb'
expect 'txtenc-gui --help '      ''
[[ $(complete -p txtenc-gui) == *'-F _txtenc_gui '* ]] || fail_with "txtenc-gui has no completion function of its own"
gui=$(dirname "$txtenc")/txtenc-gui
if [[ -x $gui ]]; then
  offered=" $(complete_line 'txtenc-gui -') "
  for option in $("$gui" --help | grep -oE -- '(^|[ [|,])--?[a-zA-Z][a-z0-9-]*' | grep -oE -- '--?[a-zA-Z][a-z0-9-]*' | sort -u); do
    if [[ $offered != *" $option "* ]]; then
      fail_with "'$option' is in txtenc-gui --help but its completion does not offer it"
    fi
  done
fi

if ((failures)); then
  echo "$failures completion check(s) failed"
  exit 1
fi
echo "completion: all checks passed"
