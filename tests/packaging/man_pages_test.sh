#!/usr/bin/env bash
# The man pages keep up with the programs: every option that `txtenc --help` names
# and every log text that a run can print is documented.
#   man_pages_test.sh SOURCE_DIR TXTENC
set -uo pipefail
source_dir=$1
txtenc=$2
failures=0
export LC_ALL=C.UTF-8

pages=("$source_dir/packaging/txtenc.1.in" "$source_dir/packaging/txtenc-gui.1.in")
# The page's text with roff's escaped dashes as plain ones.
text=$(sed 's/\\-/-/g' "${pages[@]}")

help=$("$txtenc" --help) || { echo "FAIL: txtenc --help"; exit 1; }
for option in $(grep -oE -- '(^|[ [|])--?[a-z][a-z0-9-]*' <<<"$help" | grep -oE -- '--?[a-z][a-z0-9-]*' | sort -u); do
  grep -qF -- "$option" <<<"$text" || {
    echo "FAIL: '$option' is in txtenc --help but in no man page"
    failures=$((failures + 1))
  }
done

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
