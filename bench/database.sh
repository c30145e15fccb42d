#!/usr/bin/env bash
# Lists and searches 100,000 transcriptions with the program's repository and
# with the sqlite3 command line running the same statements on the same file.
#   bash bench/database.sh [BUILD_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
cmake --build "$BUILD" --target bench_database -j4 >/dev/null
BIN="$BUILD/bench/bench_database"
DATA="${SORVANTA_BENCH_DATA:-${TMPDIR:-/tmp}/sorvanta-bench-db}"
DB="$DATA/sorvanta.sqlite"
WORD="kuvo"   # a word in about 1.4 % of the generated texts

if [ ! -f "$DB" ]; then
  mkdir -p "$DATA"
  "$BIN" populate "$DATA" 100000
fi
"$BIN" sql list 50 > "$DATA/list.sql"
"$BIN" sql search "$WORD" 50 > "$DATA/search.sql"

echo "== query plan of the list statement"
{ printf 'EXPLAIN QUERY PLAN '; cat "$DATA/list.sql"; } | sqlite3 "$DB"
echo "== query plan of the search statement"
{ printf 'EXPLAIN QUERY PLAN '; cat "$DATA/search.sql"; } | sqlite3 "$DB"

# Ours opens the database as every command does (version and checksum checks
# included) and prints the records as JSON; sqlite3 prints the rows.
hyperfine -N --warmup 5 --min-runs 50 --export-markdown "$DATA/results.md" \
  -n "list (ours)" "$BIN list $DATA 50" \
  -n "list (sqlite3)" "sqlite3 $DB '.read $DATA/list.sql'" \
  -n "search (ours)" "$BIN search $DATA $WORD 50" \
  -n "search (sqlite3)" "sqlite3 $DB '.read $DATA/search.sql'"
cat "$DATA/results.md"

echo "== inside one process (no start-up, no printing)"
"$BIN" inproc "$DATA" "$WORD" 20
