#!/usr/bin/env bash
# What the journal's history costs a run: txtenc convert (default jobs) over a tree of
# FILES short GBK files, with a journal that already holds 0, 10 and 40 earlier runs
# that each changed as many files, against the same run with --no-journal. Opening a
# journal checks the whole database before anything in it is used, and looks for the
# files a run that died left pending, so a run's start grows with the records kept
# (at most the last 50 runs that changed files). Each timed run works on a fresh copy
# of the tree and of the journal as it was built, after `sync`; the variants alternate
# round by round. The script prints each variant's median, the ratio to the run
# without a journal, the journal's size, and the load average before and after.
#
#   bash bench/journal_history.sh [--help] [BIN_DIR]   (BIN_DIR defaults to build/bin)
#
# Environment: ROUNDS (default 5), FILES (default 1000), HISTORY (default "0 10 40").
set -euo pipefail
export LC_ALL=C
. "$(dirname "$0")/common.sh"
bench_arguments "$0" "$@"
txtenc=$bin/txtenc
rounds=${ROUNDS:-5}
files=${FILES:-1000}
read -r -a history <<< "${HISTORY:-0 10 40}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

short_gbk_tree "$work/master" "$files"

# The journals: each built by as many runs over fresh copies of the tree, kept aside.
for h in "${history[@]}"; do
  mkdir -p "$work/journal-$h"
  for ((r = 0; r < h; r++)); do
    rm -rf "$work/tree" && cp -r "$work/master" "$work/tree"
    XDG_STATE_HOME=$work/journal-$h "$txtenc" convert --to utf-8 -q "$work/tree" > /dev/null
  done
  echo "built a journal of $h runs" >&2
done

variants=(nojournal)
for h in "${history[@]}"; do variants+=("history-$h"); done
declare -A times
load_before=$(loadavg)
for ((round = 1; round <= rounds; round++)); do
  for v in "${variants[@]}"; do
    rm -rf "$work/tree" "$work/state" && cp -r "$work/master" "$work/tree"
    case $v in
      nojournal) mkdir -p "$work/state" ;;
      history-*) cp -a "$work/journal-${v#history-}" "$work/state" ;;
    esac
    sync
    start=$(now)
    if [ "$v" = nojournal ]; then
      XDG_STATE_HOME=$work/state "$txtenc" convert --to utf-8 -q --no-journal "$work/tree" > /dev/null
    else
      XDG_STATE_HOME=$work/state "$txtenc" convert --to utf-8 -q "$work/tree" > /dev/null
    fi
    end=$(now)
    times[$v]+="$(echo "$end - $start" | bc -l) "
  done
  echo "round $round done (load $(loadavg))" >&2
done

echo "journal history: $(date -u +%Y-%m-%d), $(nproc) online processors, $files files per run, median of $rounds"
echo "load average (1, 5, 15 min): $load_before before, $(loadavg) after"
base=$(median <<< "${times[nojournal]}")
printf '| %-28s | %8s | %12s | %10s |\n' run "median s" "/ no journal" "journal KB"
printf '|%s|%s|%s|%s|\n' "------------------------------" "----------" "--------------" "------------"
printf '| %-28s | %8.3f | %12.2f | %10s |\n' "--no-journal" "$base" 1 -
for h in "${history[@]}"; do
  m=$(median <<< "${times[history-$h]}")
  kb=$(du -sk "$work/journal-$h" | cut -f1)
  printf '| %-28s | %8.3f | %12.2f | %10d |\n' "journal of $h earlier runs" "$m" \
    "$(echo "$m / $base" | bc -l)" "$kb"
done
