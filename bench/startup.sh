#!/usr/bin/env bash
# Start-up cost of sorvanta-cli: `--version` and `list` on an empty data
# directory, each interleaved with `/bin/true` (the floor of starting any
# process) in one run: ours, the reference and the ratio per round.
# Goal: at most 40 ms for either command (loading ONNX Runtime and checking
# its version are the start-up order's own; its environment is created only
# when a local model or the neural scorer first needs it).
#
#   bash bench/startup.sh [path/to/sorvanta-cli] [path/to/other/sorvanta-cli]
#
# The program is found in $SORVANTA_BUILD_DIR (default build/). With a second
# executable (an earlier build, say) each command is also run against it.
# Also shows which shared objects each executable maps at start-up. Writes
# only into a temporary folder. Needs GNU time (/usr/bin/time).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="${1:-${SORVANTA_BUILD_DIR:-$ROOT/build}/sorvanta-cli}"
OTHER="${2:-}"
RUNS="${RUNS:-30}"
[ -x "$BIN" ] || { echo "no executable at $BIN (build first)" >&2; exit 1; }
[ -f "$(dirname "$BIN")/libonnxruntime.so.1" ] || { echo "no ONNX Runtime beside $BIN" >&2; exit 1; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/data" "$WORK/home"
export SORVANTA_DATA_DIR="$WORK/data" HOME="$WORK/home" TMPDIR="$WORK"
unset SORVANTA_LOG
# The data folder and database are made once, outside the measured runs.
"$BIN" list >/dev/null 2>&1 || true

echo "shared objects mapped at start-up: ours $(LD_TRACE_LOADED_OBJECTS=1 "$BIN" | wc -l)" \
  "${OTHER:+/ other $(LD_TRACE_LOADED_OBJECTS=1 "$OTHER" | wc -l)}"
for cmd in --version list; do
  echo
  echo "== sorvanta-cli $cmd ($RUNS rounds)"
  args=(ours -- "$BIN" "$cmd" ::: "/bin/true" -- /bin/true)
  [ -n "$OTHER" ] && args+=(::: "other build" -- "$OTHER" "$cmd")
  python3 "$ROOT/bench/interleave.py" --runs "$RUNS" --warmup 3 "${args[@]}"
done
