#!/usr/bin/env bash
# Lists and searches 100,000 transcriptions with the program's repository and
# with the sqlite3 command line running the same statements on the same file;
# then the whole commands `get ID`, `search WORD` and `list --limit 50`, each
# interleaved with sqlite3 running the same statement (ours, the reference,
# the median and range of the per-round ratios, peak memory in MiB).
# Goals for the whole commands: at most 2.5 x / 1.5 x / 1.3 x sqlite3, each
# printed as PASS or FAIL (exit status 1 when one is missed).
#
#   cmake --build build --target bench_database sorvanta-cli
#   bash bench/database.sh [BUILD_DIR]
#
# Runs on the CPUs in SORVANTA_BENCH_CPUS (default 0-3); RUNS rounds (default
# 30) after 3 dropped ones. Writes only into a temporary folder.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${SORVANTA_BUILD_DIR:-$ROOT/build}}"
BIN="$BUILD/bench/bench_database"
CLI="$BUILD/sorvanta-cli"
for f in "$BIN" "$CLI"; do
  [ -x "$f" ] || { echo "$f is missing: cmake --build $BUILD --target bench_database sorvanta-cli" >&2; exit 1; }
done
PIN=(taskset -c "${SORVANTA_BENCH_CPUS:-0-3}")
DATA="$(mktemp -d)"
trap 'rm -rf "$DATA"' EXIT
export TMPDIR="$DATA" HOME="$DATA/home" SORVANTA_DATA_DIR="$DATA"
unset SORVANTA_LOG
mkdir -p "$HOME"
DB="$DATA/sorvanta.sqlite"
WORD="kuvo"   # a word in about 1.4 % of the generated texts

"$BIN" populate "$DATA" 100000
"$BIN" sql list 50 > "$DATA/list.sql"
"$BIN" sql search "$WORD" 50 > "$DATA/search.sql"

echo "== query plan of the list statement"
{ printf 'EXPLAIN QUERY PLAN '; cat "$DATA/list.sql"; } | sqlite3 "$DB"
echo "== query plan of the search statement"
{ printf 'EXPLAIN QUERY PLAN '; cat "$DATA/search.sql"; } | sqlite3 "$DB"

# Ours opens the database as every command does (version and checksum checks
# included) and prints the records as JSON; sqlite3 prints the rows.
hyperfine -N --warmup 5 --min-runs 50 --export-markdown "$DATA/results.md" \
  -n "list (ours)" "${PIN[*]} $BIN list $DATA 50" \
  -n "list (sqlite3)" "${PIN[*]} sqlite3 $DB '.read $DATA/list.sql'" \
  -n "search (ours)" "${PIN[*]} $BIN search $DATA $WORD 50" \
  -n "search (sqlite3)" "${PIN[*]} sqlite3 $DB '.read $DATA/search.sql'"
cat "$DATA/results.md"

echo "== inside one process (no start-up, no printing)"
"${PIN[@]}" "$BIN" inproc "$DATA" "$WORD" 20

echo
echo "== whole commands against sqlite3 running the same statement"
ID="$(sqlite3 "$DB" "SELECT id FROM transcription_index ORDER BY created_at LIMIT 1 OFFSET 50000")"
"$CLI" list >/dev/null  # the data folder is prepared once, outside the runs
status=0
for case in get search list; do
  case "$case" in
    get) ours=("$CLI" get "$ID"); sql="SELECT * FROM transcription_index WHERE id = '$ID'"; goal=2.5 ;;
    search) ours=("$CLI" search "$WORD"); sql=".read $DATA/search.sql"; goal=1.5 ;;
    list) ours=("$CLI" list --limit 50); sql=".read $DATA/list.sql"; goal=1.3 ;;
  esac
  echo "-- $case"
  python3 "$ROOT/bench/interleave.py" --runs "${RUNS:-30}" --warmup 3 --goal "$goal" \
    "ours: ${ours[*]:1}" -- "${PIN[@]}" "${ours[@]}" ::: "sqlite3" -- "${PIN[@]}" sqlite3 "$DB" "$sql" || status=1
done
exit "$status"
