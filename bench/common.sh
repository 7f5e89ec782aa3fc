# What the timing scripts share, sourced by each after `set -euo pipefail`: their
# options, the median of a list of times, and the load average printed beside them.

# bench_arguments SCRIPT [--help | BIN_DIR]: prints the script's opening comment for
# --help, refuses any other option, and sets `bin` (default build/bin).
bench_arguments() {
  case ${2:-} in
    -h|--help) sed -n '2,/^set -euo/p' "$1" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "$(basename "$1"): unknown option $2 (try --help)" >&2; exit 2 ;;
  esac
  bin=$(cd "${2:-build/bin}" && pwd)
}

# The median of the times given on standard input, separated by spaces or lines.
median() {
  tr ' ' '\n' | grep . | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# Seconds since the epoch, to the nanosecond: a run's time is the difference of two.
now() { date +%s.%N; }

# short_gbk_tree DIR N: N short GBK files, 100 to a folder (DIR/d0/f0.txt ...), each
# two lines of 我们今天去公园散步，天气很好。
short_gbk_tree() {
  local dir=$1 n=$2 i folder
  local line=$'\xce\xd2\xc3\xc7\xbd\xf1\xcc\xec\xc8\xa5\xb9\xab\xd4\xb0\xc9\xa2\xb2\xbd\xa3\xac\xcc\xec\xc6\xf8\xba\xdc\xba\xc3\xa1\xa3\n'
  for ((i = 0; i < n; i++)); do
    folder=$dir/d$((i / 100))
    ((i % 100 == 0)) && mkdir -p "$folder"
    printf '%s%s' "$line" "$line" > "$folder/f$i.txt"
  done
}
