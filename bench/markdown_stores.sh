#!/usr/bin/env bash
# The readers of skills.md and styles.md against a Python reference
# (bench_markdown_stores), then the whole `skills list` command on a file of
# 5,000 skills against `--version` (target: at most 40 ms more).
#   bash bench/markdown_stores.sh [BUILD_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${SORVANTA_BUILD_DIR:-$ROOT/build}}"
for f in "$BUILD/sorvanta-cli" "$BUILD/bench/bench_markdown_stores"; do
  [ -x "$f" ] || { echo "$f is missing: cmake --build $BUILD --target sorvanta-cli bench_markdown_stores" >&2; exit 1; }
done
BIN="$BUILD/bench/bench_markdown_stores"
CLI="$BUILD/sorvanta-cli"

"$BIN"

DATA="$(mktemp -d)"
trap 'rm -rf "$DATA"' EXIT
# The marker is written too, so loading the file writes nothing.
"$BIN" generate-skills "$DATA" 5000
export SORVANTA_DATA_DIR="$DATA"
hyperfine -N --warmup 3 --runs 20 --export-markdown "$DATA/results.md" \
  -n "skills list (5,000 skills)" "$CLI skills list" \
  -n "sorvanta-cli --version" "$CLI --version"
cat "$DATA/results.md"
