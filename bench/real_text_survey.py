#!/usr/bin/env python3
"""Runs txtenc over real text that nobody here wrote and counts what it did.

usage: bench/real_text_survey.py TXTENC... [--keep DIR]   (from the source folder)

The corpus is made fresh each time, from what Debian ships:
  - the character-set detector's own test texts (build/deps/uchardet-*/test/, which
    make.sh fetches), each in the encoding its name gives;
  - manual pages under /usr/share/man/{zh_CN,zh_TW,ja,ko,de,fr,pl} (install
    manpages-zh, manpages-ja, manpages-de, manpages-fr, manpages-pl for more),
    re-encoded with iconv into the encodings such text is found in;
  - short texts cut from those pages: Chinese of 1 to 20 characters and mostly-ASCII
    lines with one Chinese comment (GBK), traditional Chinese, Japanese and Korean of
    1 to 20 characters (Big5, EUC-JP, EUC-KR), and European lines with accented
    letters (ISO-8859-1, Windows-1252, ISO-8859-2, Windows-1250).
For each TXTENC, and each target, a real run is made on a fresh copy (no journal),
and the table gives per source encoding how many files were converted, found
already in the target, or left alone for each reason. A converted file whose new
bytes are not exactly its text in the target counts as GARBLED. Then runs to the
other target and back follow: a file that holds neither its first bytes nor its
text in one of the two targets counts as GARBLED later, and a fourth run that
changes a byte counts too. GARBLED takes the place of "converted"; GARBLED later
and CHANGED by 4th run are extra tallies. The rest add up to the number of files.
"""
import collections
import glob
import gzip
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

MAN_ROOT = "/usr/share/man"
# More with TXTENC_SURVEY_PAGES and TXTENC_SURVEY_SHORT.
PAGES_PER_LANGUAGE = int(os.environ.get("TXTENC_SURVEY_PAGES", "40"))
SHORT_SAMPLES = int(os.environ.get("TXTENC_SURVEY_SHORT", "120"))

# (language folder, encodings the pages are written in)
MAN_SETS = [
    ("zh_CN", ["UTF-8", "GBK", "GB18030"]),
    ("zh_TW", ["BIG5"]),
    ("ja", ["EUC-JP", "SHIFT_JIS"]),
    ("ko", ["EUC-KR"]),
    ("de", ["ISO-8859-1", "WINDOWS-1252"]),
    ("fr", ["ISO-8859-1", "WINDOWS-1252"]),
    ("pl", ["ISO-8859-2", "WINDOWS-1250"]),
]


def man_texts(language, count):
    files = sorted(glob.glob(os.path.join(MAN_ROOT, language, "man*", "*.gz")))
    random.Random(language).shuffle(files)
    texts = []
    for path in files:
        try:
            with gzip.open(path, "rb") as f:
                text = f.read().decode("utf-8")
        except (OSError, UnicodeDecodeError):
            continue
        if any(ord(ch) > 127 for ch in text):
            texts.append((os.path.basename(path)[:-3], text))
        if len(texts) >= count:
            break
    return texts


def encodable(text, encoding):
    try:
        return text.encode(python_codec(encoding))
    except (UnicodeEncodeError, LookupError):
        return None


def python_codec(name):
    return {"WINDOWS-1252": "cp1252", "WINDOWS-1250": "cp1250", "EUC-KR": "euc_kr",
            "SHIFT_JIS": "shift_jis", "EUC-JP": "euc_jp", "BIG5": "big5",
            "GB18030": "gb18030", "GBK": "gbk", "UTF-8": "utf-8",
            "ISO-8859-1": "latin-1", "ISO-8859-2": "iso8859_2"}.get(name, name)


def uchardet_texts():
    """(encoding label, file name, bytes, text or None) of the detector's test texts."""
    found = sorted(glob.glob("build/deps/uchardet-*/test/*/*"))
    out = []
    for path in found:
        name = os.path.basename(path)
        label = name[:-4] if name.endswith(".txt") else name
        with open(path, "rb") as f:
            data = f.read()
        codec = {"utf-16.le": "utf-16", "utf-16.be": "utf-16", "utf-32.le": "utf-32",
                 "utf-32.be": "utf-32", "uhc.smi": "cp949", "mac-centraleurope": "mac_latin2",
                 "ibm852": "cp852", "ibm855": "cp855", "ibm866": "cp866", "tis-620": "cp874",
                 "mac-cyrillic": "mac_cyrillic", "viscii": None, "euc-tw": None,
                 "iso-2022-kr": "iso2022_kr", "iso-2022-jp": "iso2022_jp"}.get(label, label)
        text = None
        if codec:
            try:
                text = data.decode(codec)
            except (UnicodeDecodeError, LookupError):
                text = None
        lang = os.path.basename(os.path.dirname(path))
        out.append((label.upper(), f"uchardet-{lang}-{name}", data, text))
    return out


def short_chinese(texts, rng):
    runs = []
    for _, text in texts:
        runs += re.findall(r"[\u4e00-\u9fff，。、：；（）“”]{1,40}", text)
    samples = []
    for i in range(SHORT_SAMPLES):
        run = rng.choice(runs)
        n = 1 + i % 20
        samples.append(run[:n])
    return samples


def short_east_asian(texts, rng, characters):
    runs = []
    for _, text in texts:
        runs += re.findall(characters + "{1,40}", text)
    samples = []
    for i in range(SHORT_SAMPLES if runs else 0):
        sample = rng.choice(runs)[:1 + i % 20].strip()
        if sample:
            samples.append(sample)
    return samples


# (language folder, encoding, the characters its short texts are cut from)
SHORT_EAST_ASIAN = [
    ("zh_TW", "BIG5", "[\u4e00-\u9fff，。、：；（）「」]"),
    ("ja", "EUC-JP", "[\u3040-\u30ff\u4e00-\u9fff、。「」]"),
    ("ko", "EUC-KR", "[\uac00-\ud7a3 ]"),
]


def short_comments(texts, rng):
    words = []
    for _, text in texts:
        words += re.findall(r"[\u4e00-\u9fff]{2,8}", text)
    code = ["int total = 0;", "for (i = 0; i < n; ++i)", "return value;", "x = read(fd, buf, 64);"]
    return [f"{rng.choice(code)}  // {rng.choice(words)}\n{rng.choice(code)}\n"
            for _ in range(SHORT_SAMPLES // 2)]


def short_european(texts, rng):
    lines = []
    for _, text in texts:
        lines += [l.strip() for l in text.splitlines()
                  if not l.startswith(".") and re.search(r"[^\x00-\x7f]", l) and 10 < len(l) < 200]
    return [rng.choice(lines) + "\n" for _ in range(SHORT_SAMPLES)] if lines else []


def build_corpus(root):
    """Writes the corpus; returns {relative path: (label, text)}."""
    rng = random.Random(18)
    expected = {}

    def put(label, name, data, text):
        rel = os.path.join(label, name if name.endswith(".txt") else name + ".txt")
        os.makedirs(os.path.join(root, label), exist_ok=True)
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)
        expected[rel] = (label, text)

    for label, name, data, text in uchardet_texts():
        put(label, name, data, text)
    pages = {}
    for language, encodings in MAN_SETS:
        pages[language] = man_texts(language, PAGES_PER_LANGUAGE)
        for encoding in encodings:
            for name, text in pages[language]:
                data = encodable(text, encoding)
                if data is not None:
                    put(encoding, f"{language}-{name}", data, text)
    zh = pages.get("zh_CN", [])
    for i, text in enumerate(short_chinese(zh, rng)):
        put("GBK-SHORT", f"short-{i:03d}-{len(text)}", text.encode("gbk"), text)
    for i, text in enumerate(short_comments(zh, rng)):
        put("GBK-COMMENT", f"comment-{i:03d}", text.encode("gbk"), text)
    for language, encoding, characters in SHORT_EAST_ASIAN:
        for i, text in enumerate(short_east_asian(pages.get(language, []), rng, characters)):
            data = encodable(text, encoding)
            if data is not None:
                put(f"{encoding}-SHORT", f"{language}-{i:03d}-{len(text)}", data, text)
    for language, encodings in [("de", ["ISO-8859-1", "WINDOWS-1252"]), ("fr", ["ISO-8859-1"]),
                                ("pl", ["ISO-8859-2", "WINDOWS-1250"])]:
        for encoding in encodings:
            for i, text in enumerate(short_european(pages.get(language, []), rng)):
                data = encodable(text, encoding)
                if data is not None:
                    put(f"{encoding}-SHORT", f"{language}-{i:03d}", data, text)
    return expected


ENTRY = re.compile(r"^(已修改编码|无需修改编码|未修改编码)【([^】]*)】(?:（([^）]*)）)?：(.*)$")


def run(tool, folder, target):
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(folder, "..", "state"))
    r = subprocess.run([tool, "convert", "-q", "--no-journal", "--to", target, folder],
                       capture_output=True, env=env)
    entries = {}
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        m = ENTRY.match(line)
        if not m:
            continue
        kind, names, reason, path = m.groups()
        if kind == "未修改编码":
            what = "left alone: " + (reason or names)
            if reason and "可能是" in reason:
                what = "left alone: 可能是…编码"
        else:
            what = "converted" if kind == "已修改编码" else "already"
        entries[os.path.relpath(path, folder)] = what
    return entries


def holds_text(data, text, target):
    if text is None:
        return None
    text = text.lstrip("\ufeff")
    if target == "utf-8":
        return data in (b"\xef\xbb\xbf" + text.encode("utf-8"), text.encode("utf-8"))
    try:
        return data == text.encode("gbk")
    except UnicodeEncodeError:
        return False


def survey(tool, corpus, expected, work):
    tables = {}
    for target, other in (("utf-8", "gbk"), ("gbk", "utf-8")):
        copy = os.path.join(work, "tree")
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(corpus, copy)
        entries = run(tool, copy, target)
        table = collections.defaultdict(collections.Counter)
        for rel, (label, text) in expected.items():
            what = entries.get(rel, "no entry")
            with open(os.path.join(copy, rel), "rb") as f:
                data = f.read()
            if what == "converted" and holds_text(data, text, target) is False:
                what = "GARBLED"
            table[label][what] += 1
        # Later runs: to the other target and back, then once more. After every run
        # a file holds its earlier bytes or exactly its text; the last changes nothing.
        original = {rel: open(os.path.join(corpus, rel), "rb").read() for rel in expected}
        for step in (other, target):
            run(tool, copy, step)
            for rel, (label, text) in expected.items():
                now = open(os.path.join(copy, rel), "rb").read()
                if now != original[rel] and holds_text(now, text, step) is False:
                    if holds_text(now, text, other if step == target else target) is not True:
                        table[label]["GARBLED later"] += 1
        settled = {rel: open(os.path.join(copy, rel), "rb").read() for rel in expected}
        run(tool, copy, target)
        for rel, (label, _) in expected.items():
            if open(os.path.join(copy, rel), "rb").read() != settled[rel]:
                table[label]["CHANGED by 4th run"] += 1
        tables[target] = table
    return tables


def print_tables(title, tables):
    for target, table in tables.items():
        print(f"\n## {title}: to {target.upper()}")
        for label in sorted(table):
            counts = ", ".join(f"{what} {n}" for what, n in sorted(table[label].items()))
            print(f"{label:22} {sum(table[label].values()):4}  {counts}")


def main(argv):
    keep = None
    if "--keep" in argv:
        i = argv.index("--keep")
        keep = argv[i + 1]
        del argv[i:i + 2]
    tools = argv[1:]
    if not tools:
        print(__doc__)
        return 2
    work = keep or tempfile.mkdtemp(prefix="txtenc-survey-")
    corpus = os.path.join(work, "corpus")
    shutil.rmtree(corpus, ignore_errors=True)
    expected = build_corpus(corpus)
    labels = collections.Counter(label for label, _ in expected.values())
    print(f"{len(expected)} files: " + ", ".join(f"{l} {n}" for l, n in sorted(labels.items())))
    for tool in tools:
        print_tables(tool, survey(os.path.abspath(tool), corpus, expected, work))
    if keep is None:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
