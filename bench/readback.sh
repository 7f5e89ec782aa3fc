#!/usr/bin/env bash
# The read-back check's cost, and what a run makes of a realistic mixed tree.
#
# Builds a tree of a few thousand "*.txt" files from the Chinese, Japanese and Korean
# manual pages installed under /usr/share/man (Debian's manpages-zh and manpages-ja
# packages; the troff markup stripped), saved in the encodings users' archives hold:
# GBK, GB18030, UTF-8 with and without a mark, Big5, Shift_JIS, EUC-JP, EUC-KR, as
# whole pages and as short notes of one or two lines, plus plain ASCII pages. Then runs
# readback_bench for both targets: medians with and without the check, their ratio,
# and the count of each kind of log entry.
#
#   bash bench/readback.sh [BIN_DIR] [ROUNDS]
# TREE=folder keeps the tree there (and reuses it when it already holds files), since
# making it takes minutes.
set -euo pipefail
bin=${1:-build/bin}
rounds=${2:-5}
man=${MAN_DIR:-/usr/share/man}
if [ -n "${TREE:-}" ]; then
  tree=$TREE
  mkdir -p "$tree"
  trap 'rm -rf "$tree.work"' EXIT
else
  tree=$(mktemp -d)
  trap 'rm -rf "$tree" "$tree.work"' EXIT
fi
# Runs keep their originals in a journal: a scratch one, never the user's.
export XDG_STATE_HOME=$tree.work/state

pages() { find "$man/$1" -type f -name '*.gz' 2>/dev/null | sort; }
# Page text without troff requests, comments and font escapes.
text_of() { zcat "$1" | sed -e '/^[.'"'"']/d' -e 's/\\f[BIRP]//g' -e 's/\\-/-/g'; }
# The first one or two lines holding anything beyond ASCII.
# (All is read first, so that nothing upstream dies of a broken pipe.)
note_of() {
  local all
  all=$(cat)
  printf '%s\n' "$all" | LC_ALL=C grep -m "$2" $'[\x80-\xff]' || true
}
# Saves stdin (UTF-8) as $1 in encoding $2 ("UTF-8-BOM" adds the mark); drops files
# the encoding cannot hold, and empty ones.
save() {
  local out=$tree/$1 enc=$2 data
  mkdir -p "$(dirname "$out")"
  data=$(cat)
  [ -n "$data" ] || return 0
  case $enc in
    UTF-8) printf '%s\n' "$data" > "$out" ;;
    UTF-8-BOM) { printf '\xEF\xBB\xBF'; printf '%s\n' "$data"; } > "$out" ;;
    *) printf '%s\n' "$data" | iconv -f UTF-8 -t "$enc" > "$out" 2>/dev/null || rm -f "$out" ;;
  esac
}

make_tree() {
  i=0
  while read -r page; do
    i=$((i + 1))
    case $((i % 6)) in
      0 | 1) text_of "$page" | save "cn/pages/$i.txt" GBK ;;
      2) text_of "$page" | save "cn/pages/$i.txt" UTF-8 ;;
      3) text_of "$page" | save "cn/pages/$i.txt" UTF-8-BOM ;;
      4) text_of "$page" | save "cn/pages/$i.txt" GB18030 ;;
      5) text_of "$page" | note_of /dev/stdin 3 | save "cn/pages/$i.txt" GBK ;;
    esac
    if ((i % 2)); then enc=GBK; else enc=UTF-8; fi
    text_of "$page" | note_of /dev/stdin $((1 + i % 2)) | save "cn/notes/$i.txt" "$enc"
  done < <(pages zh_CN)
  i=0
  while read -r page; do
    i=$((i + 1))
    case $((i % 3)) in
      0) text_of "$page" | save "tw/$i.txt" BIG5 ;;
      1) text_of "$page" | save "tw/$i.txt" UTF-8 ;;
      2) text_of "$page" | note_of /dev/stdin 2 | save "tw/$i.txt" BIG5 ;;
    esac
  done < <(pages zh_TW)
  i=0
  while read -r page; do
    i=$((i + 1))
    ((i % 4 == 0)) || continue
    if ((i % 8)); then enc=SHIFT_JIS; else enc=EUC-JP; fi
    text_of "$page" | save "ja/$i.txt" "$enc"
  done < <(pages ja)
  i=0
  while read -r page; do
    i=$((i + 1))
    text_of "$page" | save "ko/$i.txt" EUC-KR
  done < <(pages ko)
  i=0
  while read -r page; do
    i=$((i + 1))
    ((i % 5 == 0)) || continue
    text_of "$page" | save "en/$i.txt" ASCII
  done < <(pages man1)
}
[ -n "$(ls -A "$tree")" ] || make_tree

printf 'tree: %s files\n' "$(find "$tree" -name '*.txt' | wc -l)"
for target in utf-8 gbk; do
  "$bin/readback_bench" "$tree" "$target" "$rounds"
  "$bin/readback_bench" "$tree" "$target" "$rounds" dry | tail -n 1
done
