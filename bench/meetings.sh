#!/usr/bin/env bash
# The meetings search road on a large storage folder, each figure beside a
# reference from the same run, interleaved (A B A B ..., warm-up rounds
# dropped, median and range of the per-round ratios), with PASS or FAIL
# against its goal:
#   - each phase of a warm search (bench_meetings phases) <= 2.5x a grep that
#     reads every notes file once;
#   - the whole warm `meetings search` <= 5x that grep (the goal is set for
#     10,000 meetings);
#   - `meetings list --limit 20` <= 1.5x sqlite3 running the same statement;
#   - `--format json meetings list` of every meeting <= 2x `sqlite3 -json`.
# Then reconciliation after moves and from scratch (no goal).
#   bash bench/meetings.sh [BUILD_DIR] [N]     (N defaults to 10000)
#   RUNS=20 sets the rounds; SORVANTA_BENCH_WAL=1 runs in WAL mode.
# Writes only into a temporary folder (or SORVANTA_BENCH_DATA, kept).
# Times are wall-clock milliseconds; memory is MiB (1,048,576 bytes).
# Exit status 3 when a goal is missed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
N="${2:-10000}"
RUNS="${RUNS:-15}"
for f in "$BUILD/bench/bench_meetings" "$BUILD/sorvanta-cli"; do
  [ -x "$f" ] || { echo "$f is missing: cmake --build $BUILD --target bench_meetings sorvanta-cli" >&2; exit 1; }
done
BIN="$BUILD/bench/bench_meetings"
CLI="$BUILD/sorvanta-cli"
INTERLEAVE=(/usr/bin/python3 "$ROOT/bench/interleave.py" --runs "$RUNS" --warmup 2)
# A temporary folder, removed at the end; SORVANTA_BENCH_DATA names a folder
# to fill once and keep between runs instead.
if [ -n "${SORVANTA_BENCH_DATA:-}" ]; then
  DATA="$SORVANTA_BENCH_DATA"
else
  DATA="$(mktemp -d)"
  trap 'rm -rf "$DATA"' EXIT
fi
DB="$DATA/sorvanta.sqlite"
NOTES="$DATA/notes"
WORD="kuvo"
export SORVANTA_DATA_DIR="$DATA" HOME="$DATA/home"
unset SORVANTA_LOG

echo "== $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), commit $(git -C "$ROOT" rev-parse --short HEAD), load $(cut -d' ' -f1-3 /proc/loadavg)"
if [ ! -f "$DB" ]; then
  mkdir -p "$DATA"
  if [ "${SORVANTA_BENCH_WAL:-0}" = 1 ]; then "$CLI" meetings list >/dev/null; sqlite3 "$DB" 'PRAGMA journal_mode=WAL;' >/dev/null; fi
  "$BIN" populate "$DATA" "$N"
fi
"$BIN" sql "$DATA" "$WORD"
N="$(sqlite3 "$DB" 'SELECT count(*) FROM meetings')"
missed=0
verdict() { "$@" || { [ $? -eq 3 ] && missed=1; } || exit 1; }

GREP=(grep -r -c --include=*.notes.md ^id: "$NOTES")
echo
echo "== warm search phase by phase beside a grep reading every notes file once ($N meetings)"
verdict /usr/bin/python3 - "$RUNS" "$BIN" "$DATA" "$WORD" "${GREP[@]}" <<'PY'
import statistics, subprocess, sys, time
runs, binary, data, word, grep = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
def phases():
    out = subprocess.run([binary, "phases", data, word], check=True, capture_output=True, text=True).stdout
    return {line[:16].strip(): float(line[16:].split()[0]) for line in out.splitlines()}
def grep_ms():
    start = time.perf_counter()
    subprocess.run(grep, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000
for _ in range(2):
    phases(); grep_ms()
rounds = []
for _ in range(runs):
    p = phases(); g = grep_ms()
    rounds.append((p, g))
names = ["reconcile", "tag rebuild", "refresh", "query"]
print(f"| phase | median (ms) | grep (ms) | phase / grep: median (range) of {runs} rounds | goal | met |")
print("|:---|---:|---:|---:|---:|:---|")
met_all = True
for name in names + ["queue"]:
    ratios = [p[name] / g for p, g in rounds]
    ms = statistics.median(p[name] for p, _ in rounds)
    g = statistics.median(g for _, g in rounds)
    goal = 2.5 if name in names else None
    met = goal is None or statistics.median(ratios) <= goal
    met_all = met_all and met
    print(f"| {name} | {ms:.1f} | {g:.1f} | {statistics.median(ratios):.2f} ({min(ratios):.2f}–{max(ratios):.2f}) | "
          f"{'<= %.1f x' % goal if goal else '—'} | {('PASS' if met else 'FAIL') if goal else '—'} |")
print(f"{'PASS' if met_all else 'FAIL'} every phase at most 2.5 x the grep")
sys.exit(0 if met_all else 3)
PY

echo
echo "== the whole warm command beside the grep ($N meetings)"
verdict "${INTERLEAVE[@]}" --goal 5 "meetings search $WORD" -- "$CLI" meetings search "$WORD" ::: \
  "grep, every notes file" -- "${GREP[@]}"

echo
echo "== list beside sqlite3 with the same statement ($N meetings)"
# Two more rows show where a list command's time goes besides the statement:
# the start-up floor (--version), and a walk of the notes tree like the one
# every meetings command makes to remove stale temporary files (find).
FLOOR=("--version (start-up floor)" -- "$CLI" --version ::: "find, the notes tree walked" -- find "$NOTES" -name "*.tmp")
verdict "${INTERLEAVE[@]}" --goal 1.5 "meetings list --limit 20" -- "$CLI" meetings list --limit 20 ::: \
  "sqlite3 list.sql" -- sqlite3 "$DB" ".read $DATA/list.sql" ::: "${FLOOR[@]}"
echo
verdict "${INTERLEAVE[@]}" --goal 2 "--format json meetings list (all $N)" -- "$CLI" --format json meetings list --limit 100000 ::: \
  "sqlite3 -json list.sql" -- sqlite3 -json "$DB" ".read $DATA/list.sql" ::: "${FLOOR[@]}"

echo
echo "== search statements: sqlite3's own timer"
sqlite3 "$DB" '.timer on' ".read $DATA/count.sql" ".read $DATA/page.sql" | grep '^Run Time'


echo
echo "== reconciliation after moving 1000 meeting folders"
"$BIN" move "$DATA" 1000
"$BIN" phases "$DATA" "$WORD" | head -1
echo "== cold adoption (database removed)"
rm -f "$DB"
"$CLI" meetings list >/dev/null
"$BIN" phases "$DATA" "$WORD" | head -1
if [ "$missed" = 1 ]; then echo "FAIL: a goal was missed"; exit 3; fi
echo "PASS: every goal met"
