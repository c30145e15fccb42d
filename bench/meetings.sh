#!/usr/bin/env bash
# The meetings search road on a large storage folder: whole commands beside
# sqlite3 running the same statements, a warm search phase by phase beside a
# grep that reads every notes file once, and reconciliation after moves and
# from scratch.
#   bash bench/meetings.sh [BUILD_DIR] [N]     (N defaults to 10000)
#   SORVANTA_BENCH_WAL=1 bash bench/meetings.sh   the same in WAL mode
# Writes only into a temporary folder (or SORVANTA_BENCH_DATA, kept).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
N="${2:-10000}"
for f in "$BUILD/bench/bench_meetings" "$BUILD/sorvanta-cli"; do
  [ -x "$f" ] || { echo "$f is missing: cmake --build $BUILD --target bench_meetings sorvanta-cli" >&2; exit 1; }
done
BIN="$BUILD/bench/bench_meetings"
CLI="$BUILD/sorvanta-cli"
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

echo "== $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), commit $(git -C "$ROOT" rev-parse --short HEAD)"
if [ ! -f "$DB" ]; then
  mkdir -p "$DATA"
  if [ "${SORVANTA_BENCH_WAL:-0}" = 1 ]; then "$CLI" meetings list >/dev/null; sqlite3 "$DB" 'PRAGMA journal_mode=WAL;' >/dev/null; fi
  "$BIN" populate "$DATA" "$N"
fi
"$BIN" sql "$DATA" "$WORD"

echo "== list: ours beside sqlite3"
hyperfine -N --warmup 3 --min-runs 20 \
  -n "meetings list --limit 20" "$CLI meetings list --limit 20" \
  -n "sqlite3 list.sql" "sqlite3 $DB '.read $DATA/list.sql'" \
  -n "json meetings list --limit 100000" "$CLI --format json meetings list --limit 100000" \
  -n "sqlite3 -json list.sql" "sqlite3 -json $DB '.read $DATA/list.sql'"

echo "== search statements: sqlite3's own timer"
sqlite3 "$DB" '.timer on' ".read $DATA/count.sql" ".read $DATA/page.sql" >/dev/null

echo "== warm search phase by phase (commits counted)"
"$BIN" phases "$DATA" "$WORD"
echo "== reference: grep reading every notes file once"
hyperfine -N --warmup 2 --min-runs 5 -i "grep -r -c --include=*.notes.md ^id: $NOTES"
echo "== the whole warm command"
/usr/bin/time -v "$CLI" meetings search "$WORD" 2>&1 >/dev/null | grep -E 'Elapsed|Maximum resident'

echo "== reconciliation after moving 1000 meeting folders"
"$BIN" move "$DATA" 1000
"$BIN" phases "$DATA" "$WORD" | head -1
echo "== cold adoption (database removed)"
rm -f "$DB"
"$CLI" meetings list >/dev/null
"$BIN" phases "$DATA" "$WORD" | head -1
