#!/usr/bin/env bash
# What the journal costs a run: `txtenc convert --to utf-8` on a bulk tree, with the
# journal and with --no-journal, alternating, each on a fresh copy of the tree and
# (with the journal) a fresh journal. Prints the medians, their ratio, and the
# journal's size on disk after one run. Extra arguments go to both runs (e.g.
# --jobs 1 where the tool has it).
#   bash bench/journal.sh [BIN_FOLDER] [-- EXTRA CONVERT ARGUMENTS]
# FILES (default 10000) and ROUNDS (default 5) change the size of the test.
set -euo pipefail
bin=${1:-build/bin}
shift || true
[ "${1:-}" = -- ] && shift
extra=("$@")
files=${FILES:-10000}
rounds=${ROUNDS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A deterministic tree of $files files of 5-15 KB in 100 folders: half GBK, half
# UTF-8 (half of those with a byte-order mark), every fourth with CRLF line ends,
# all made of common Chinese characters and punctuation.
python3 - "$work/tree" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261212)
# Level-1 GB2312 hanzi: rows 0xB0-0xD7.
chars = [bytes([hi, lo]).decode('gb2312') for hi in range(0xB0, 0xD8) for lo in range(0xA1, 0xFF)
         if not (hi == 0xD7 and lo > 0xF9)]
punct = '，。；：！？、'
for i in range(count):
    size = rng.randint(5 * 1024, 15 * 1024)
    lines, total = [], 0
    while total < size:
        line = ''.join(rng.choice(chars) if rng.random() > 0.08 else rng.choice(punct)
                       for _ in range(rng.randint(20, 60)))
        lines.append(line)
        total += len(line) * 2 + 1
    eol = '\r\n' if i % 4 == 3 else '\n'
    text = eol.join(lines) + eol
    if i % 2 == 0:
        data = text.encode('gbk')
    else:
        data = (b'\xef\xbb\xbf' if i % 4 == 1 else b'') + text.encode('utf-8')
    folder = os.path.join(root, 'd%02d' % (i % 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'f%05d.txt' % i), 'wb') as f:
        f.write(data)
PY

run_once() {  # $1: with|without; prints the seconds
  rm -rf "$work/copy" "$work/state"
  cp -r "$work/tree" "$work/copy"
  sync
  local args=(convert --to utf-8)
  [ "$1" = without ] && args+=(--no-journal)
  local start end
  start=$(date +%s.%N)
  XDG_STATE_HOME="$work/state" "$bin/txtenc" "${args[@]}" "${extra[@]}" "$work/copy" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

with=() without=()
for _ in $(seq "$rounds"); do
  with+=("$(run_once with)")
  size=$(du -sk "$work/state/txtenc" | cut -f1)
  without+=("$(run_once without)")
done
m_with=$(printf '%s\n' "${with[@]}" | median)
m_without=$(printf '%s\n' "${without[@]}" | median)
tree_kb=$(du -sk "$work/tree" | cut -f1)
printf 'tree: %s files, %s KiB; %s rounds, alternating\n' "$files" "$tree_kb" "$rounds"
printf 'median with journal %.3f s, without %.3f s, ratio %.3f\n' "$m_with" "$m_without" \
  "$(echo "$m_with / $m_without" | bc -l)"
printf 'journal on disk after one run: %s KiB (%.0f%% of the tree)\n' "$size" \
  "$(echo "100 * $size / $tree_kb" | bc -l)"
