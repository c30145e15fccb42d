#!/usr/bin/env bash
# The readers of skills.md and styles.md against a Python reference
# (bench_markdown_stores), then the whole `skills list` command on a file of
# 5,000 skills interleaved with `--version` (goal: at most 40 ms more, the
# median of the per-round differences; PASS/FAIL). A missed goal gives a
# non-zero exit status once everything has run.
#   bash bench/markdown_stores.sh [BUILD_DIR]
# RUNS rounds (default 20) after 3 dropped ones, on the CPUs in
# SORVANTA_BENCH_CPUS (default 0-3). Writes only into a temporary folder.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${SORVANTA_BUILD_DIR:-$ROOT/build}}"
for f in "$BUILD/sorvanta-cli" "$BUILD/bench/bench_markdown_stores"; do
  [ -x "$f" ] || { echo "$f is missing: cmake --build $BUILD --target sorvanta-cli bench_markdown_stores" >&2; exit 1; }
done
BIN="$BUILD/bench/bench_markdown_stores"
CLI="$BUILD/sorvanta-cli"
PIN=(taskset -c "${SORVANTA_BENCH_CPUS:-0-3}")

status=0
"$BIN" || status=$?

DATA="$(mktemp -d)"
trap 'rm -rf "$DATA"' EXIT
# The marker is written too, so loading the file writes nothing.
"$BIN" generate-skills "$DATA" 5000
export SORVANTA_DATA_DIR="$DATA"
export HOME="$DATA/home"
mkdir -p "$HOME"
unset SORVANTA_LOG
python3 "$ROOT/bench/interleave.py" --runs "${RUNS:-20}" --warmup 3 --goal-over 40 \
  "skills list (5,000 skills)" -- "${PIN[@]}" "$CLI" skills list ::: "sorvanta-cli --version" -- "${PIN[@]}" "$CLI" --version || status=$?
exit "$status"
