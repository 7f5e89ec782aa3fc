#!/usr/bin/env bash
# Converting a tree of Chinese text files to UTF-8 with txtenc, side by side with
# enconv (from the enca package), a durable parallel floor and `cp -r`.
#
#   bash bench/convert.sh [--help] [BIN_DIR]      (BIN_DIR defaults to build/bin)
#
# Two trees, each about 100 MB, half GBK and half UTF-8 with and without a mark:
# - generated: 10,000 files of 5-15 KB cut from sentences drawn with a fixed
#   generator from frequent characters, a third with CRLF line ends;
# - manpages: the Simplified Chinese manual pages (Debian's manpages-zh, installed if
#   missing), real text nobody here wrote, copied into as many folders as make about
#   100 MB; each page is kept as UTF-8 (with or without a mark) or recoded to GBK.
#
# Variants: txtenc with the default jobs, --no-journal, --jobs 1 (the window's path)
# with and without the journal, --dry-run; enconv over the files with xargs; the
# durable floor (bench/durable_floor.cpp: 16 threads that read, decode GBK, write a
# temporary, flush it, rename it and flush the folder, with no detection); `cp -r`.
# Every timed run works on a fresh copy of the tree at the same path, after `sync`,
# so no run pays for the previous one's dirty pages. The variants alternate round by
# round; the script prints each variant's median, its ratio to enconv's and to the
# floor's, and the load average before and after each tree, since this machine is
# shared. It checks that the converted tree is what is expected and that standard
# output is the same with `--jobs 1` and with the default. Last, it measures the peak
# resident memory on one 200 MB GBK file and on eight 50 MB GBK files, with the
# default jobs and with --jobs 1.
#
# Runs keep their originals in a journal (a fresh one for every run, never the
# user's); a variant with --no-journal shows what the journal costs, and its size on
# disk after one run is printed too.
#
# Last, in the same run, the window's own path (bench/window_bench, on Qt's offscreen
# platform): a run from the window over WINDOW_FILES small GBK files against the same
# run with no window (its floor: the window paces its run with a pause between files),
# and its peak memory over one 200 MB GBK file.
#
# Environment: ROUNDS (default 5), FILES (generated tree, default 10000), TREES (default
# "generated manpages"), WINDOW_FILES (default 3000), SKIP_MEMORY=1, ONLY_MEMORY=1,
# SKIP_WINDOW=1.
set -euo pipefail
export LC_ALL=C

. "$(dirname "$0")/common.sh"
bench_arguments "$0" "$@"
txtenc=$bin/txtenc
rounds=${ROUNDS:-5}
files=${FILES:-10000}

if ! command -v enconv >/dev/null; then
  echo "installing enca for enconv" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends enca >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state

# 300 frequent characters of modern written Chinese; sentences are drawn from them with
# a fixed generator, so the tree is the same on every machine.
chars='的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处理府研质思'
# One GBK/GB2312 character per 3 bytes of this UTF-8 string.

generate() {
  local out=$1
  mkdir -p "$out/tree" "$out/expected"
  # A pool of lines in UTF-8, then the same lines in GBK; files are cut from the pool
  # at whole lines, so both encodings of a file hold the same text.
  awk -v chars="$chars" -v lines=6000 '
    function rnd(n) { seed = (seed * 16807) % 2147483647; return int(seed / 2147483647 * n) }
    function ch() { return substr(chars, 3 * rnd(nchars) + 1, 3) }
    BEGIN {
      seed = 20240601; nchars = length(chars) / 3
      for (l = 0; l < lines; l++) {
        line = ""
        sentences = 1 + rnd(4)
        for (s = 0; s < sentences; s++) {
          words = 4 + rnd(14)
          for (w = 0; w < words; w++) {
            line = line ch()
            if (rnd(9) == 0) line = line "，"
          }
          if (rnd(6) == 0) line = line " " (1 + rnd(2024)) " "
          line = line (rnd(5) == 0 ? "！" : "。")
        }
        if (rnd(8) == 0) line = "第" (1 + rnd(300)) "章 " line
        print line
      }
    }' > "$out/pool.utf8"
  iconv -f UTF-8 -t GBK "$out/pool.utf8" > "$out/pool.gbk"
  # Kinds by file number: 0 and 1 GBK, 2 UTF-8 with a mark, 3 UTF-8 without; every
  # third file has CRLF line ends. 20 folders of 5 subfolders of equal share.
  awk -v files="$files" -v out="$out" '
    function rnd(n) { seed = (seed * 16807) % 2147483647; return int(seed / 2147483647 * n) }
    FNR == NR { utf8[n8++] = $0; next }
    { gbk[ng++] = $0 }
    END {
      seed = 7
      bom = "\357\273\277"
      for (d = 0; d < 20; d++) for (s = 0; s < 5; s++) {
        system("mkdir -p \"" out "/tree/d" d "/s" s "\" \"" out "/expected/d" d "/s" s "\"")
      }
      for (i = 0; i < files; i++) {
        kind = i % 4; eol = (i % 3 == 0) ? "\r\n" : "\n"
        rel = "d" (i % 20) "/s" (int(i / 20) % 5) "/f" i ".txt"
        want = 5120 + rnd(10240); at = rnd(n8)
        body = ""; text = ""
        while (length(body) < want) {
          if (kind < 2) body = body gbk[at] eol; else body = body utf8[at] eol
          text = text utf8[at] eol
          at = (at + 1) % n8
        }
        if (kind == 2) body = bom body
        printf "%s", body > (out "/tree/" rel); close(out "/tree/" rel)
        # A run to UTF-8 gives every file the mark, except UTF-8 without one: its name
        # already equals the target, so it is left as it is.
        printf "%s", (kind == 3 ? "" : bom) text > (out "/expected/" rel); close(out "/expected/" rel)
      }
    }' "$out/pool.utf8" "$out/pool.gbk"
}

# The manual-page tree: every Simplified Chinese page, each kept by its number i as
# GBK (i % 4 of 0 and 1, where the page recodes to GBK), UTF-8 with a mark (2) or
# without (3), the whole set copied into folders c0, c1, ... to about 100 MB. The
# expected result: every file as UTF-8 with a mark, except UTF-8 without a mark that
# holds a non-ASCII byte (already UTF-8, left as it is; pure ASCII reads as GBK).
# A page that GBK cannot hold stays UTF-8 without a mark.
manpages() {
  local out=$1 src=/usr/share/man/zh_CN
  # The package, not the folder: other packages (man-db among them) put a few pages
  # of their own there.
  if ! dpkg-query -W -f '${Status}' manpages-zh 2>/dev/null | grep -q ' installed$'; then
    echo "installing manpages-zh for the real-text tree" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends manpages-zh >&2
  fi
  mkdir -p "$out/one/tree" "$out/one/expected" "$out/tree" "$out/expected"
  local i=0 f name kind utf8=$out/page.utf8 body
  while IFS= read -r f; do
    name=p$i-$(basename "$f" .gz).txt
    if [[ $f == *.gz ]]; then gzip -dc "$f" > "$utf8"; else cat "$f" > "$utf8"; fi
    iconv -f UTF-8 -t UTF-8 "$utf8" > /dev/null 2>&1 || continue
    kind=$((i % 4)) body=$out/one/tree/$name
    local plain=0
    if ((kind < 2)) && iconv -f UTF-8 -t GBK "$utf8" > "$body" 2>/dev/null; then
      :
    elif ((kind == 2)); then
      { printf '\357\273\277'; cat "$utf8"; } > "$body"
    else
      cp "$utf8" "$body"
      plain=1
    fi
    # UTF-8 without a mark (a page GBK cannot hold lands here too) stays as it is.
    if ((plain)) && LC_ALL=C grep -q -P '[\x80-\xFF]' "$body"; then
      cp "$body" "$out/one/expected/$name"
    else
      { printf '\357\273\277'; sed '1s/^\xEF\xBB\xBF//' "$utf8"; } > "$out/one/expected/$name"
    fi
    i=$((i + 1))
  done < <(find "$src" -type f | sort)
  local one_size copies c
  one_size=$(du -sb --apparent-size "$out/one/tree" | cut -f1)
  copies=$(( (100 * 1048576 + one_size - 1) / one_size ))
  for c in $(seq 0 $((copies - 1))); do
    cp -r "$out/one/tree" "$out/tree/c$c"
    cp -r "$out/one/expected" "$out/expected/c$c"
  done
  rm -rf "$out/one" "$utf8"
}

# What this build offers: its options are listed by `convert --help` (older builds
# listed them all under `--help`).
options_help=$({ "$txtenc" --help; "$txtenc" convert --help; } 2>/dev/null || true)
has_jobs=0
grep -q -- '--jobs' <<<"$options_help" && has_jobs=1
has_journal=0
grep -q -- '--no-journal' <<<"$options_help" && has_journal=1

variants=(default)
((has_journal)) && variants+=(nojournal)
((has_jobs)) && variants+=(jobs1)
((has_jobs && has_journal)) && variants+=(jobs1nojournal)
variants+=(dryrun enconv floor cp)

run_variant() {
  local v=$1 run=$work/run
  case $v in
    default) "$txtenc" convert --to utf-8 "$run" > "$work/out.$v" ;;
    nojournal) "$txtenc" convert --to utf-8 --no-journal "$run" > "$work/out.$v" ;;
    jobs1) "$txtenc" convert --to utf-8 --jobs 1 "$run" > "$work/out.$v" ;;
    jobs1nojournal) "$txtenc" convert --to utf-8 --jobs 1 --no-journal "$run" > "$work/out.$v" ;;
    dryrun) "$txtenc" convert --to utf-8 --dry-run "$run" > "$work/out.$v" 2>/dev/null ;;
    enconv) find "$run" -name '*.txt' -print0 | xargs -0 enconv -L zh_CN -x UTF-8 ;;
    floor) "$bin/durable_floor" -j 16 "$run" 2>/dev/null ;;
    cp) cp -r "$work/master/tree" "$run" ;;
  esac
}

label_of() {
  case $1 in
    default) echo "txtenc convert (default jobs)" ;;
    nojournal) echo "txtenc convert --no-journal" ;;
    jobs1) echo "txtenc convert --jobs 1" ;;
    jobs1nojournal) echo "txtenc convert --jobs 1 --no-journal" ;;
    dryrun) echo "txtenc convert --dry-run" ;;
    enconv) echo "enconv (xargs)" ;;
    floor) echo "durable floor (16 threads)" ;;
    cp) echo "cp -r" ;;
  esac
}

# bench_tree NAME: times every variant on $work/master/tree, alternating round by round.
bench_tree() {
  local tree=$1
  local tree_mb tree_files load_before
  tree_mb=$(du -sm --apparent-size "$work/master/tree" | cut -f1)
  tree_files=$(find "$work/master/tree" -type f | wc -l)
  load_before=$(loadavg)
  declare -A times medians
  local journal_kb=0 round v start end
  for round in $(seq "$rounds"); do
    for v in "${variants[@]}"; do
      rm -rf "$work/run" "$XDG_STATE_HOME"
      [ "$v" = cp ] || cp -a "$work/master/tree" "$work/run"
      sync
      start=$(now)
      run_variant "$v"
      end=$(now)
      times[$v]+="$(echo "$end - $start" | bc -l) "
      if [ "$round" = 1 ] && [ "$v" = default ] && [ -d "$XDG_STATE_HOME/txtenc" ]; then
        journal_kb=$(du -sk "$XDG_STATE_HOME/txtenc" | cut -f1)
      fi
      if [ "$round" = 1 ] && { [ "$v" = default ] || [ "$v" = jobs1 ]; }; then
        if diff -rq "$work/run" "$work/master/expected" > "$work/diff.$v"; then
          echo "$tree, output of $v: every file as expected" >&2
        else
          echo "$tree, output of $v: $(wc -l < "$work/diff.$v") files differ from the expected" >&2
        fi
      fi
    done
    echo "$tree: round $round done (load $(loadavg))" >&2
  done
  rm -rf "$work/run"

  if ((has_jobs)); then
    if cmp -s "$work/out.default" "$work/out.jobs1"; then
      echo "$tree, standard output: identical with --jobs 1 and the default" >&2
    else
      echo "$tree, standard output: DIFFERS between --jobs 1 and the default" >&2
    fi
  fi

  for v in "${variants[@]}"; do
    medians[$v]=$(echo "${times[$v]}" | median)
  done
  echo
  echo "tree $tree: $(date -u +%Y-%m-%d), $(nproc) online processors, $tree_files files, $tree_mb MB, median of $rounds"
  echo "load average (1, 5, 15 min): $load_before before, $(loadavg) after"
  printf '| %-36s | %8s | %9s | %9s |\n' "run" "median s" "/ enconv" "/ floor"
  printf '|%s|%s|%s|%s|\n' "--------------------------------------" "----------" "-----------" "-----------"
  for v in "${variants[@]}"; do
    printf '| %-36s | %8.2f | %9.2f | %9.2f |\n' "$(label_of "$v")" "${medians[$v]}" \
      "$(echo "${medians[$v]} / ${medians[enconv]}" | bc -l)" \
      "$(echo "${medians[$v]} / ${medians[floor]}" | bc -l)"
  done
  if ((has_journal)); then
    printf 'journal: with / without, default jobs %.3f' \
      "$(echo "${medians[default]} / ${medians[nojournal]}" | bc -l)"
    if ((has_jobs)); then
      printf ', --jobs 1 %.3f' "$(echo "${medians[jobs1]} / ${medians[jobs1nojournal]}" | bc -l)"
    fi
    printf '; on disk after one run: %d KB (%.0f%% of the tree)\n' "${journal_kb:-0}" \
      "$(echo "${journal_kb:-0} / 1024 * 100 / $tree_mb" | bc -l)"
  fi
}

[ "${ONLY_MEMORY:-}" = 1 ] && rounds=0
if ((rounds > 0)); then
  for tree in ${TREES:-generated manpages}; do
    rm -rf "$work/master"
    case $tree in
      generated) echo "generating $files files..." >&2; generate "$work/master" ;;
      manpages) echo "building the manual-page tree..." >&2; manpages "$work/master" ;;
      *) echo "convert.sh: unknown tree $tree" >&2; exit 2 ;;
    esac
    bench_tree "$tree"
  done
fi

if [ "${SKIP_MEMORY:-}" != 1 ]; then
  # Peak resident memory, as a multiple of the largest file, on GBK text from the
  # generated tree's pool.
  if [ ! -f "$work/master/pool.gbk" ]; then
    rm -rf "$work/master"
    FILES=0 files=0 generate "$work/master"
  fi
  mkdir -p "$work/one" "$work/eight"
  for _ in $(seq 8); do cat "$work/master/pool.gbk"; done > "$work/block"
  block_size=$(stat -c %s "$work/block")
  fill() {  # fill FILE MB: whole lines of GBK text, at least MB megabytes
    local n=$(( ($2 * 1048576 + block_size - 1) / block_size ))
    for _ in $(seq "$n"); do cat "$work/block"; done > "$1"
  }
  fill "$work/one/big.txt" 200
  fill "$work/eight/part0.txt" 50
  for i in 1 2 3 4 5 6 7; do cp "$work/eight/part0.txt" "$work/eight/part$i.txt"; done
  peak() {  # peak FOLDER LARGEST_BYTES ARGS...
    local folder=$1 largest=$2
    shift 2
    rm -rf "$work/mem" && cp -a "$folder" "$work/mem" && sync
    local kb
    kb=$( { /usr/bin/time -f '%M' "$txtenc" convert --to utf-8 "$@" "$work/mem" > /dev/null; } 2>&1 | tail -n 1)
    printf '%.2f (%d MB)' "$(echo "$kb * 1024 / $largest" | bc -l)" $((kb / 1024))
  }
  one=$(stat -c %s "$work/one/big.txt")
  eight=$(stat -c %s "$work/eight/part0.txt")
  echo
  echo "peak resident memory / largest file"
  echo "  one $((one / 1048576)) MB GBK file, default jobs: $(peak "$work/one" "$one")"
  echo "  eight $((eight / 1048576)) MB GBK files, default jobs: $(peak "$work/eight" "$eight")"
  if ((has_jobs)); then
    echo "  one $((one / 1048576)) MB GBK file, --jobs 1: $(peak "$work/one" "$one" --jobs 1)"
    echo "  eight $((eight / 1048576)) MB GBK files, --jobs 8: $(peak "$work/eight" "$eight" --jobs 8)"
  fi
  rm -rf "$work/mem"
fi

[ "${SKIP_WINDOW:-}" = 1 ] && exit 0
if [ ! -x "$bin/window_bench" ]; then
  echo "no window_bench in $bin: the window's figures are left out" >&2
  exit 0
fi
# The window's path, run by the window itself; its floor is the same run with no
# window, pauses and all.
window_files=${WINDOW_FILES:-3000}
echo
echo "the window (offscreen), load average $(loadavg) before"
export QT_QPA_PLATFORM=offscreen
for step in floor run; do
  rm -rf "$work/window" "$XDG_STATE_HOME"
  "$bin/window_bench" generate "$work/window" "$window_files" > /dev/null
  sync
  echo "  $("$bin/window_bench" "$step" "$work/window" "$window_files" 2>/dev/null)"
done
rm -rf "$work/window" "$XDG_STATE_HOME"
"$bin/window_bench" generate-large "$work/window" 200 > /dev/null
echo "  $("$bin/window_bench" peak "$work/window" 2>/dev/null)"
rm -rf "$work/window"
echo "load average $(loadavg) after"
