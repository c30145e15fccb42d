#!/usr/bin/env bash
# Cost of a `dictionary` command over the start-up floor (`--version`):
# (a) a fresh data directory after one warm-up run; (b) 50 vocabulary lists of
# 1,000 words and a user snippet list of 5,000 snippets; (c) `dictionary
# entries list` of a 10,000-word list, interleaved with a Python script that
# reads the same Markdown and prints the same lines (goal: at most 1.0x).
# Peak memory of both with GNU time, and (with strace) the time spent in the
# fsync of the order-file writes.
#
#   bash bench/dictionary.sh [path/to/sorvanta-cli]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="${1:-${SORVANTA_BUILD_DIR:-$ROOT/build}/sorvanta-cli}"
[ -x "$BIN" ] || { echo "no executable at $BIN (build first)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/fresh" "$WORK/large/dictionary" "$WORK/large/replacements" "$WORK/home"
export HOME="$WORK/home"
unset SORVANTA_LOG

# (b): 50 lists of 1,000 words, 5,000 snippets.
/usr/bin/python3 - "$WORK/large" <<'PY'
import sys, os
root = sys.argv[1]
for n in range(50):
    lines = ["---", "id: 11111111-2222-4333-8444-%012d" % n, "name: List %d" % n, "description: ", "author: ",
             "version: 1.0.0", "enabled: true", "created_at: 2026-01-01T00:00:00+00:00",
             "updated_at: 2026-01-01T00:00:00+00:00", "---", ""]
    lines += ["- [x] word%d-%d" % (n, i) for i in range(1000)]
    open(os.path.join(root, "dictionary", "list-%d.md" % n), "w").write("\n".join(lines) + "\n")
out = ["---", "id: 22222222-2222-4333-8444-000000000000", "name: Mine", "description: ", "author: ", "version: 1.0.0",
       "enabled: true", "created_at: 2026-01-01T00:00:00+00:00", "updated_at: 2026-01-01T00:00:00+00:00", "---", ""]
for i in range(5000):
    out += ["## snippet number %d" % i, "", "- **Enabled:** true", "- **Aliases:** alias %d" % i, "", "```text",
            "replacement text %d" % i, "```", ""]
open(os.path.join(root, "replacements", "mine.md"), "w").write("\n".join(out))
PY

SORVANTA_DATA_DIR="$WORK/fresh" "$BIN" dictionary lists >/dev/null
SORVANTA_DATA_DIR="$WORK/large" "$BIN" dictionary lists >/dev/null

hyperfine -N --warmup 3 --min-runs 20 \
  -n "version (floor)" "$BIN --version" \
  -n "(a) dictionary lists, fresh" "env SORVANTA_DATA_DIR=$WORK/fresh $BIN dictionary lists" \
  -n "(b) dictionary lists, 50 x 1,000 words + 5,000 snippets" "env SORVANTA_DATA_DIR=$WORK/large $BIN dictionary lists" \
  --export-markdown "$WORK/dictionary.md" >/dev/null
cat "$WORK/dictionary.md"

# (c): the Default list with 10,000 words, against the Python reader.
mkdir -p "$WORK/entries"
SORVANTA_DATA_DIR="$WORK/entries" "$BIN" dictionary entries add seed >/dev/null
/usr/bin/python3 - "$WORK/entries/dictionary/default.md" <<'PY'
import sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
head = text[:text.index("- [x]")]
open(path, "w").write(head + "".join("- [%s] word number %d\n" % ("x" if i % 7 else " ", i) for i in range(10000)))
PY
REF=(/usr/bin/python3 "$ROOT/bench/dictionary_entries_reference.py" "$WORK/entries/dictionary/default.md")
if ! cmp -s <(SORVANTA_DATA_DIR="$WORK/entries" "$BIN" dictionary entries list) <("${REF[@]}"); then
  echo "FAIL: the reference does not print what the command prints" >&2; exit 1
fi
echo
# interleave.py prints PASS or FAIL against the goal (a miss exits 3; the
# rest of the bench still runs).
SORVANTA_DATA_DIR="$WORK/entries" /usr/bin/python3 "$ROOT/bench/interleave.py" --runs "${RUNS:-20}" --warmup 3 --goal 1.0 \
  "dictionary entries list (10,000)" -- "$BIN" dictionary entries list ::: \
  "python reader" -- "${REF[@]}" || [ $? -eq 3 ]

if [ -x /usr/bin/time ]; then
  echo
  echo "| command | peak RSS (KiB) |"
  echo "|:---|---:|"
  /usr/bin/time -o "$WORK/rss" -f '%M' "$BIN" --version >/dev/null 2>&1 || true
  echo "| --version | $(tail -1 "$WORK/rss") |"
  for case in fresh large; do
    SORVANTA_DATA_DIR="$WORK/$case" /usr/bin/time -o "$WORK/rss" -f '%M' "$BIN" dictionary lists >/dev/null 2>&1 || true
    echo "| dictionary lists ($case) | $(tail -1 "$WORK/rss") |"
  done
fi

# The order files are rewritten three times per run (vocabulary order once,
# snippet order twice), each an fsync'd atomic write.
if command -v strace >/dev/null; then
  echo
  SORVANTA_DATA_DIR="$WORK/fresh" strace -f -T -e trace=fsync,fdatasync -o "$WORK/trace" "$BIN" dictionary lists >/dev/null
  awk -F'<' '/fsync/ { gsub(">", "", $2); total += $2; n++ } END { printf "fsync calls: %d, %.1f ms in all\n", n, total * 1000 }' "$WORK/trace"
fi
