#!/usr/bin/env bash
# Start-up cost of sorvanta-cli: `--version` and `list` on an empty data
# directory, with ONNX Runtime beside the executable and without it (then
# every command prints the "not available" warning and goes on).
#
#   bash bench/startup.sh [path/to/sorvanta-cli]
#
# The program is found in $SORVANTA_BUILD_DIR (default build/). `/bin/true`
# runs alongside as the floor of starting any process.
# Needs hyperfine; GNU time (/usr/bin/time) adds peak memory when present.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="${1:-${SORVANTA_BUILD_DIR:-$ROOT/build}/sorvanta-cli}"
ORT="$(dirname "$BIN")/libonnxruntime.so.1"
[ -x "$BIN" ] || { echo "no executable at $BIN (build first)" >&2; exit 1; }
[ -f "$ORT" ] || { echo "no ONNX Runtime beside $BIN" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/with" "$WORK/without" "$WORK/data" "$WORK/home"
cp "$BIN" "$WORK/with/sorvanta-cli"
cp "$ORT" "$WORK/with/libonnxruntime.so.1"
cp "$BIN" "$WORK/without/sorvanta-cli"
export SORVANTA_DATA_DIR="$WORK/data" HOME="$WORK/home"
unset SORVANTA_LOG

# -i: `list` may end with a failure status while commands are incomplete;
# only the time matters here.
hyperfine -N -i --warmup 5 --min-runs 30 \
  -n "version, ONNX Runtime present" "$WORK/with/sorvanta-cli --version" \
  -n "version, no ONNX Runtime" "$WORK/without/sorvanta-cli --version" \
  -n "list, ONNX Runtime present" "$WORK/with/sorvanta-cli list" \
  -n "list, no ONNX Runtime" "$WORK/without/sorvanta-cli list" \
  -n "process floor (/bin/true)" "/bin/true" \
  --export-markdown "$WORK/startup.md" >/dev/null
cat "$WORK/startup.md"

if [ -x /usr/bin/time ]; then
  echo
  echo "| command | peak RSS (KiB) |"
  echo "|:---|---:|"
  for variant in with without; do
    for cmd in --version list; do
      /usr/bin/time -o "$WORK/rss" -f '%M' "$WORK/$variant/sorvanta-cli" $cmd >/dev/null 2>&1 || true
      echo "| $cmd ($variant ONNX Runtime) | $(tail -1 "$WORK/rss") |"
    done
  done
fi
