#!/usr/bin/env bash
# The man pages keep up with the programs: every option that `txtenc --help` and
# `txtenc-gui --help` name and every log text that a run can print is documented.
#   man_pages_test.sh SOURCE_DIR TXTENC
set -uo pipefail
source_dir=$1
txtenc=$2
failures=0
export LC_ALL=C.UTF-8

pages=("$source_dir/packaging/txtenc.1.in" "$source_dir/packaging/txtenc-gui.1.in")
# The pages' text with roff's escaped dashes as plain ones.
text=$(sed 's/\\-/-/g' "${pages[@]}")

# Each program's page names every option of its --help.
options_of() {
  grep -oE -- '(^|[ [|,])--?[a-zA-Z][a-z0-9-]*' | grep -oE -- '--?[a-zA-Z][a-z0-9-]*' | sort -u
}
check_options() {
  local program=$1 page=$2 help option page_text
  help=$("$program" --help) || { echo "FAIL: $program --help"; failures=$((failures + 1)); return; }
  page_text=$(sed 's/\\-/-/g' "$page")
  for option in $(options_of <<<"$help"); do
    grep -qF -- "$option" <<<"$page_text" || {
      echo "FAIL: '$option' is in $(basename "$program") --help but not in $(basename "$page")"
      failures=$((failures + 1))
    }
  done
}
check_options "$txtenc" "${pages[0]}"
gui=$(dirname "$txtenc")/txtenc-gui
[[ -x $gui ]] && check_options "$gui" "${pages[1]}"

# Every Chinese string literal of the batch run is a log text or a piece of one.
mapfile -t literals < <(grep -ohP '"[^"]*\p{Han}[^"]*"' "$source_dir"/batch/*.h "$source_dir"/batch/*.cpp |
  sed 's/^"//; s/"$//' | sort -u)
((${#literals[@]} > 0)) || { echo "FAIL: found no log texts in batch/"; exit 1; }
for literal in "${literals[@]}"; do
  grep -qF -- "$literal" <<<"$text" || {
    echo "FAIL: the log text '$literal' is in no man page"
    failures=$((failures + 1))
  }
done

if ((failures)); then
  echo "$failures man page check(s) failed"
  exit 1
fi
echo "man pages: ${#literals[@]} log texts and every --help option documented"
