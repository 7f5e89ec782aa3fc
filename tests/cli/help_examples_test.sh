#!/usr/bin/env bash
# The examples that `txtenc --help` and `txtenc COMMAND --help` show can be copied
# and run as written: each runs, in a folder of a few text files, and succeeds.
#   help_examples_test.sh BIN_DIR
set -uo pipefail
bin=$1
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PATH=$bin:$PATH XDG_STATE_HOME=$scratch/state

# A folder like the one a user runs the examples in: GBK, UTF-8 and plain text.
sample=$scratch/sample
mkdir -p "$sample/sub"
printf '\xd6\xd0\xce\xc4\xce\xc4\xb1\xbe\xa3\xac\xc4\xe3\xba\xc3\xa3\xac\xca\xc0\xbd\xe7\n' >"$sample/gbk.txt"
printf '\xef\xbb\xbf\xe4\xb8\xad\xe6\x96\x87\n' >"$sample/sub/marked.txt"
printf 'plain ASCII\n' >"$sample/ascii.txt"

helps=("$(txtenc --help)")
for command in $(txtenc --help | sed -n 's/^  \([a-z][a-z]*\)  .*/\1/p'); do
  helps+=("$(txtenc "$command" --help)")
done

examples=()
for help in "${helps[@]}"; do
  # The lines after "examples:" that start with "  txtenc ".
  while IFS= read -r line; do examples+=("$line"); done < <(
    sed -n '/^examples:/,/^$/p' <<<"$help" | sed -n 's/^  \(txtenc .*\)$/\1/p')
done
((${#examples[@]} >= 3)) || { echo "FAIL: found only ${#examples[@]} examples in the help"; exit 1; }

for example in "${examples[@]}"; do
  work=$scratch/work
  rm -rf "$work" && cp -r "$sample" "$work"
  if ! (cd "$work" && bash -c "$example" </dev/null >"$scratch/out" 2>"$scratch/err"); then
    printf 'FAIL: the example "%s" failed:\n%s\n' "$example" "$(cat "$scratch/err")"
    failures=$((failures + 1))
  fi
done

if ((failures)); then
  echo "$failures of ${#examples[@]} examples failed"
  exit 1
fi
echo "help examples: all ${#examples[@]} ran as written"
