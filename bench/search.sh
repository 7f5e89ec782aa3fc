#!/usr/bin/env bash
# Listing 100,000 files in 10,000 folders: our search against `find -iname '*.txt'`
# on the same tree, in the same script, warm cache for both. Prints the best of
# several rounds of each and their ratio (ours / find).
set -euo pipefail
bin=${1:-build/bin}
rounds=${ROUNDS:-5}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
"$bin/search_bench" generate "$tree"

find_best=
for _ in $(seq "$rounds"); do
  start=$(date +%s.%N)
  n_find=$(find "$tree" -iname '*.txt' | wc -l)
  end=$(date +%s.%N)
  t=$(echo "$end - $start" | bc -l)
  if [ -z "$find_best" ] || [ "$(echo "$t < $find_best" | bc -l)" = 1 ]; then find_best=$t; fi
done
read -r n_ours ours_best < <("$bin/search_bench" list "$tree" "$rounds")

printf 'files listed: ours %s, find %s\n' "$n_ours" "$n_find"
printf 'best of %s: ours %.3f s, find %.3f s, ratio %.2f\n' "$rounds" "$ours_best" "$find_best" \
  "$(echo "$ours_best / $find_best" | bc -l)"

# Memory: the peak resident size of one listing against that of listing an empty
# folder, per listed path, beside the paths' own length (GNU time, when installed).
if [ -x /usr/bin/time ]; then
  empty=$(mktemp -d)
  peak() { /usr/bin/time -f %M "$bin/search_bench" list "$1" 1 2>&1 >/dev/null | tail -n1; }
  full_kb=$(peak "$tree")
  base_kb=$(peak "$empty")
  rmdir "$empty"
  path_bytes=$(find "$tree" -iname '*.txt' | wc -c)
  printf 'memory: %s KiB peak for the listing (%s KiB for an empty folder): %.0f bytes per path, paths average %.0f bytes\n' \
    "$full_kb" "$base_kb" "$(echo "($full_kb - $base_kb) * 1024 / $n_ours" | bc -l)" \
    "$(echo "$path_bytes / $n_ours" | bc -l)"
fi
