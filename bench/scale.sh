#!/usr/bin/env bash
# Time per file as a tree grows: txtenc convert (default jobs, journal on) over trees
# of 1,000, 10,000 and 40,000 short GBK files, 100 to a folder, each run on a fresh
# copy after `sync`. The sizes alternate round by round; the script prints each
# size's median time, its time per file, and that against the smallest tree's, with
# the load average before and after, since this machine is shared.
#
#   bash bench/scale.sh [--help] [BIN_DIR]      (BIN_DIR defaults to build/bin)
#
# Environment: ROUNDS (default 3), SIZES (default "1000 10000 40000").
set -euo pipefail
export LC_ALL=C

. "$(dirname "$0")/common.sh"
bench_arguments "$0" "$@"
rounds=${ROUNDS:-3}
read -r -a sizes <<< "${SIZES:-1000 10000 40000}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state  # a scratch journal, never the user's

for n in "${sizes[@]}"; do short_gbk_tree "$work/master-$n" "$n"; done

declare -A times
echo "load average before: $(loadavg)"
for ((round = 1; round <= rounds; round++)); do
  for n in "${sizes[@]}"; do
    rm -rf "$work/tree" "$work/state" && cp -r "$work/master-$n" "$work/tree" && sync
    start=$(date +%s.%N)
    "$bin/txtenc" convert -q --to utf-8 "$work/tree" > /dev/null
    end=$(date +%s.%N)
    times[$n]+="$(echo "$end - $start" | bc) "
  done
done
echo "load average after: $(loadavg)"

base=""
printf '| files | median s | ms per file | per file / %s files |\n|---|---|---|---|\n' "${sizes[0]}"
for n in "${sizes[@]}"; do
  m=$(echo "${times[$n]}" | median)
  per=$(echo "$m * 1000 / $n" | bc -l)
  [ -z "$base" ] && base=$per
  printf '| %s | %.2f | %.3f | %.2f |\n' "$n" "$m" "$per" "$(echo "$per / $base" | bc -l)"
done
