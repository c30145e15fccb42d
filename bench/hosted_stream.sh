#!/usr/bin/env bash
# The hosted-AI stream reader against a loopback stream of 10 MB and 50 MB,
# side by side with curl piped into a Python line splitter doing the same job.
# Wall time with hyperfine, peak memory with /usr/bin/time -v.
#   bash bench/hosted_stream.sh [BUILD_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${SORVANTA_BUILD_DIR:-$ROOT/build}}"
for f in "$BUILD/bench/bench_hosted_stream"; do
  [ -x "$f" ] || { echo "$f is missing: cmake --build $BUILD --target bench_hosted_stream" >&2; exit 1; }
done
BIN="$BUILD/bench/bench_hosted_stream"
WORK="$(mktemp -d)"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

cat > "$WORK/reference.py" <<'PY'
import json, sys
text = []
for raw in sys.stdin.buffer:
    line = raw.decode("utf-8", "replace").rstrip()
    if not line.startswith("data: ") or line[6:] == "[DONE]":
        continue
    try:
        chunk = json.loads(line[6:])
        content = chunk["choices"][0]["delta"].get("content")
    except (ValueError, KeyError, IndexError, TypeError):
        continue
    if content:
        text.append(content)
print(len("".join(text).encode()), "bytes of text")
PY

for MB in 10 50; do
  "$BIN" serve "$MB" > "$WORK/port-$MB" &
  PIDS+=("$!")
  while [ ! -s "$WORK/port-$MB" ]; do sleep 0.05; done
  URL="http://127.0.0.1:$(cat "$WORK/port-$MB")/stream"
  echo "== $MB MB"
  "$BIN" read "$URL"
  python3 "$WORK/reference.py" < <(curl -sN "$URL")
  hyperfine -N --warmup 1 --runs 5 --export-markdown "$WORK/results-$MB.md" \
    -n "ours $MB MB" "$BIN read $URL" \
    -n "curl | python3 $MB MB" "sh -c 'curl -sN $URL | python3 $WORK/reference.py'"
  cat "$WORK/results-$MB.md"
  echo "peak RSS (ours, KB):      $(/usr/bin/time -v "$BIN" read "$URL" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}')"
done
