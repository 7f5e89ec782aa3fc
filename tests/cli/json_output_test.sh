#!/usr/bin/env bash
# --json gives, for the same files, exactly what the text output gives: every line
# is a JSON object that Python's parser reads, one per file in the log's order,
# with the log entry's outcome, names, reason and path, the sizes the files had and
# have, and a last object with the summary's counts; the exit status is the same.
#   json_output_test.sh BIN_DIR
set -uo pipefail
bin=$1
scratch=$(mktemp -d)
trap 'chmod -R u+w "$scratch"; rm -rf "$scratch"' EXIT
export PATH=$bin:$PATH XDG_STATE_HOME=$scratch/state
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Files of every kind of entry: converted, already, left alone for a reason, and
# names that are GBK bytes or hold quotes, backslashes and tabs.
src=$scratch/src
mkdir -p "$src/sub"
gbk='\xd6\xd0\xce\xc4\xce\xc4\xb1\xbe\xa3\xac\xc4\xe3\xba\xc3\xa3\xac\xca\xc0\xbd\xe7\n'
printf "$gbk" >"$src/gbk.txt"
printf "$gbk" >"$src/"$'\xc8\xd5\xbc\xc7'.txt        # 日记 in GBK: not UTF-8
printf "$gbk" >"$src/sub/"'q"uote\back	tab.txt'
printf '\xef\xbb\xbf\xe4\xb8\xad\xe6\x96\x87\n' >"$src/marked.txt"
printf 'plain ASCII\n' >"$src/ascii.txt"
printf '\xef\xbb\xbftext\0more' >"$src/nul.txt"
printf "$gbk" >"$src/read-only.txt" && chmod 444 "$src/read-only.txt"
printf 'caf\xe9 au lait, cr\xe8me br\xfbl\xe9e\n' >"$src/latin.txt"
mkfifo "$src/pipe.txt"

compare_convert() {  # TEXT_OUT TEXT_ERR TEXT_RC JSON_OUT JSON_RC TEXT_TREE JSON_TREE DRY
  python3 - "$@" <<'EOF'
import json, os, re, sys, urllib.parse
text_out, text_err, text_rc, json_out, json_rc, text_tree, json_tree, dry = sys.argv[1:]
src = os.path.join(os.path.dirname(text_tree), "src")
problems = []
entries = [l for l in open(text_out, "rb").read().split(b"\n") if l]
assert entries[-1].decode() == "修改完毕", entries[-1]
entries = entries[:-1]
lines = open(json_out, "rb").read().decode("utf-8").split("\n")
assert lines[-1] == "", "the JSON does not end with a line break"
objects = [json.loads(l) for l in lines[:-1]]
files, summary = objects[:-1], objects[-1]
if len(files) != len(entries):
    problems.append(f"{len(entries)} entries but {len(files)} file objects")
pattern = re.compile(r"^(已修改编码|无需修改编码|未修改编码)【(.*?)】(?:（(.*?)）)?：(.*)$", re.S)
outcomes = {"已修改编码": "converted", "无需修改编码": "already", "未修改编码": "left_alone"}
counts = {"converted": 0, "already": 0, "left_alone": 0}
keys = {}
for entry, obj in zip(entries, files):
    m = pattern.match(entry.decode("utf-8", "surrogateescape"))
    if not m:
        problems.append(f"not an entry: {entry!r}")
        continue
    kind, bracketed, reason, path = m.groups()
    path = path.encode("utf-8", "surrogateescape")
    names = re.match(r"^(.*) (?:>>|=) (.*)$", bracketed)
    detected, target = (names.group(1), names.group(2)) if names else (None, None)
    if not names:
        reason = bracketed
    outcome = outcomes[kind]
    counts[outcome] += 1
    want = {"type": "file", "outcome": outcome, "detected": detected, "reason_text": reason}
    if target is not None:
        want["target"] = target
    for key, value in want.items():
        if obj.get(key) != value:
            problems.append(f"{entry!r}: {key} is {obj.get(key)!r}, not {value!r}")
    settled = detected if outcome == "left_alone" else target
    if obj["settled"] != settled:
        problems.append(f"{entry!r}: settled is {obj['settled']!r}, not {settled!r}")
    if obj["path"] is None:
        json_path = urllib.parse.unquote_to_bytes(obj["path_bytes"])
        if obj["path_shown"] != json_path.decode("gbk"):
            problems.append(f"{entry!r}: path_shown {obj['path_shown']!r}")
    else:
        json_path = obj["path"].encode("utf-8")
        if "path_bytes" in obj:
            problems.append(f"{entry!r}: path_bytes beside a UTF-8 path")
    if json_path.replace(json_tree.encode(), text_tree.encode(), 1) != path:
        problems.append(f"{entry!r}: path {json_path!r}")
    # Reasons: a stable key for each text, the same key for the same text.
    if (reason is None) != (obj["reason"] is None) or obj["reason"] == "unknown_reason":
        problems.append(f"{entry!r}: reason key {obj['reason']!r}")
    if reason is not None and keys.setdefault(reason, obj["reason"]) != obj["reason"]:
        problems.append(f"{reason}: two keys")
    # Sizes: the original's, and what the file holds now.
    original = os.path.join(src.encode(), os.path.relpath(path, text_tree.encode()))
    readable = os.path.isfile(original) and os.access(original, os.R_OK) and obj["reason"] not in (
        "not_regular_file", "link_outside")
    before = os.path.getsize(original) if readable else None
    after = before
    if readable and outcome == "converted":
        after = os.path.getsize(json_path) if dry == "no" else obj["bytes_after"]
    if (obj["bytes_before"], obj["bytes_after"]) != (before, after):
        problems.append(f"{entry!r}: sizes {obj['bytes_before']}, {obj['bytes_after']}: not {before}, {after}")
# The summary object holds the counts that the summary line on standard error gives.
line = open(text_err).read().strip().split("\n")[-1]
numbers = [int(n) for n in re.match(
    r"txtenc: (\d+) files.*?: (\d+) (?:converted|to convert), (\d+) already \S+, (\d+) (?:left alone|to leave alone)",
    line).groups()]
want = {"type": "summary", "files": numbers[0], "converted": numbers[1], "already": numbers[2],
        "left_alone": numbers[3], "dry_run": dry == "yes"}
for key, value in want.items():
    if summary.get(key) != value:
        problems.append(f"summary {key} is {summary.get(key)!r}, not {value!r} ({line})")
if sum(counts.values()) != summary["files"] or counts["left_alone"] != summary["left_alone"]:
    problems.append(f"summary {summary} against the entries {counts}")
if text_rc != json_rc:
    problems.append(f"exit status {text_rc} as text, {json_rc} as JSON")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
EOF
}

for target in utf-8 gbk; do
  for dry in no yes; do
    rm -rf "$scratch/text" "$scratch/json"
    cp -a "$src" "$scratch/text" && cp -a "$src" "$scratch/json"
    flags=(--to "$target")
    [ "$dry" = yes ] && flags+=(--dry-run)
    txtenc convert -j1 "${flags[@]}" "$scratch/text" >"$scratch/text.out" 2>"$scratch/text.err"
    text_rc=$?
    txtenc convert --json "${flags[@]}" "$scratch/json" >"$scratch/json.out" 2>"$scratch/json.err"
    json_rc=$?
    [ "$text_rc" = 1 ] || fail "convert to $target (dry run: $dry) left nothing alone: $text_rc"
    compare_convert "$scratch/text.out" "$scratch/text.err" "$text_rc" "$scratch/json.out" \
      "$json_rc" "$scratch/text" "$scratch/json" "$dry" ||
      fail "convert --json to $target (dry run: $dry) differs from the text output"
    # Both runs did the same to their copies.
    if [ "$dry" = no ]; then
      diff -r "$scratch/text" "$scratch/json" >/dev/null 2>&1 ||
        diff -r "$scratch/text" "$scratch/json" 2>&1 | grep -v 'pipe.txt' | grep -q . &&
        fail "convert --json to $target changed files differently"
    fi
  done
done

# detect: the same names, verdicts and unreadable files, as JSON.
files=("$src/gbk.txt" "$src/"$'\xc8\xd5\xbc\xc7'.txt "$src/latin.txt" "$src/nul.txt"
       "$src/pipe.txt" "$src/missing.txt" "$src/sub")
txtenc detect --verdict "${files[@]}" >"$scratch/d.out" 2>"$scratch/d.err"
text_rc=$?
txtenc detect --verdict --json "${files[@]}" >"$scratch/dj.out" 2>"$scratch/dj.err"
json_rc=$?
python3 - "$scratch/d.out" "$scratch/d.err" "$text_rc" "$scratch/dj.out" "$scratch/dj.err" \
  "$json_rc" "${files[@]}" <<'EOF' || fail "detect --json differs from the text output"
import json, os, sys, urllib.parse
d_out, d_err, text_rc, dj_out, dj_err, json_rc, *files = sys.argv[1:]
problems = []
lines = [l for l in open(d_out, "rb").read().split(b"\n") if l]
objects = [json.loads(l) for l in open(dj_out, encoding="utf-8")]
files_json, summary = objects[:-1], objects[-1]
if len(files_json) != len(files):
    problems.append(f"{len(files_json)} objects for {len(files)} files")
read = iter(lines)
def shown(run):
    if run["outcome"] == "convert":
        return "convert from " + run["source"]
    if run["outcome"] == "already":
        return "already"
    return "left alone (" + run["reason_text"] + ")"
for name, obj in zip(files, files_json):
    path = obj["path"].encode() if obj["path"] is not None else urllib.parse.unquote_to_bytes(obj["path_bytes"])
    if path != os.fsencode(name):
        problems.append(f"{name}: path {path!r}")
    if obj["outcome"] == "unreadable":
        if f"{name}: {obj['reason_text']}" not in open(d_err, encoding="utf-8", errors="surrogateescape").read():
            problems.append(f"{name}: {obj['reason_text']} not on standard error as text")
        continue
    fields = next(read).split(b"\t")
    want = [obj["detected"], obj["detector"] or "-", "UTF-8: " + shown(obj["to_utf8"]),
            "GBK: " + shown(obj["to_gbk"])]
    if [f.decode() for f in fields[:4]] != want or fields[4] != os.fsencode(name):
        problems.append(f"{name}: {fields} against {want}")
    if obj["bytes"] != os.path.getsize(name):
        problems.append(f"{name}: {obj['bytes']} bytes")
if next(read, None) is not None:
    problems.append("more text lines than readable files")
unreadable = sum(1 for o in files_json if o["outcome"] == "unreadable")
if summary != {"type": "summary", "files": len(files), "detected": len(files) - unreadable,
               "unreadable": unreadable}:
    problems.append(f"summary {summary}")
if open(d_err, "rb").read() != open(dj_err, "rb").read():
    problems.append("standard error differs")
if text_rc != json_rc or text_rc != "1":
    problems.append(f"exit status {text_rc} as text, {json_rc} as JSON")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
EOF

# runs and undo: two copies converted in two runs, one file of each changed since;
# the runs listed both ways, run 1 undone as text and run 2 as JSON.
export XDG_STATE_HOME=$scratch/journal-state
rm -rf "$scratch/one" "$scratch/two"
for copy in one two; do
  cp -a "$src" "$scratch/$copy"
  txtenc convert -q --to utf-8 "$scratch/$copy" >/dev/null
  printf 'edited\n' >"$scratch/$copy/gbk.txt"
done
txtenc runs >"$scratch/r.out" 2>&1 || fail "runs"
txtenc runs --json >"$scratch/rj.out" 2>&1 || fail "runs --json"
txtenc undo 1 >"$scratch/u.out" 2>"$scratch/u.err"
text_rc=$?
txtenc undo --json 2 >"$scratch/uj.out" 2>"$scratch/uj.err"
json_rc=$?
python3 - "$scratch" "$text_rc" "$json_rc" <<'EOF' || fail "runs --json and undo --json differ from their text output"
import json, os, sys, urllib.parse
scratch, text_rc, json_rc = sys.argv[1:]
problems = []
def path_of(obj, key):
    if obj[key] is not None:
        return obj[key].encode()
    return urllib.parse.unquote_to_bytes(obj[key + "_bytes"])
runs = [l.split(b"\t") for l in open(f"{scratch}/r.out", "rb").read().split(b"\n") if l]
objects = [json.loads(l) for l in open(f"{scratch}/rj.out", encoding="utf-8")]
if objects[-1] != {"type": "summary", "runs": len(runs)}:
    problems.append(f"runs summary {objects[-1]}")
for fields, obj in zip(runs, objects):
    state = obj["outcome"] + (", undone" if obj["undone"] else "")
    want = [str(obj["run"]).encode(), obj["started"].encode(), path_of(obj, "folder"),
            obj["target"].encode(), f"{obj['files_changed']} changed".encode(), state.encode(),
            obj["face"].encode()]
    if fields != want:
        problems.append(f"runs: {fields} against {want}")
lines = [l for l in open(f"{scratch}/u.out", "rb").read().split(b"\n") if l]
objects = [json.loads(l) for l in open(f"{scratch}/uj.out", encoding="utf-8")]
files, summary = objects[:-1], objects[-1]
if len(lines) != len(files) or len(files) < 4:
    problems.append(f"{len(lines)} undo lines, {len(files)} objects")
left = 0
for line, obj in zip(lines, files):
    path = path_of(obj, "path").replace(b"/two/", b"/one/", 1)
    if obj["outcome"] == "restored":
        want = b"restored: " + path
    elif obj["outcome"] == "already_original":
        want = obj["reason_text"].encode() + b": " + path
    else:
        left += 1
        want = b"left alone (" + obj["reason_text"].encode() + b"): " + path
        if obj["reason"] != obj["reason_text"].replace(" ", "_"):
            problems.append(f"undo reason key {obj['reason']}")
    if line != want:
        problems.append(f"undo: {line!r} against {want!r}")
if summary != {"type": "summary", "run": 2, "put_back": len(files) - left, "left_alone": left} or left != 1:
    problems.append(f"undo summary {summary}")
if (open(f"{scratch}/u.err").read().replace("run 1", "run 2").replace("undo 1 ", "undo 2 ")
        != open(f"{scratch}/uj.err").read()):
    problems.append("undo's standard error differs")
if text_rc != json_rc or text_rc != "1":
    problems.append(f"undo exit status {text_rc} as text, {json_rc} as JSON")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
EOF

if ((failures)); then
  echo "$failures checks failed"
  exit 1
fi
echo "json output: convert, detect, runs and undo agree with their text output"
