#!/usr/bin/env bash
# The cloud clients' upload path side by side with curl posting the same
# body to the same loopback stand-in (20 requests in one curl process with
# --next), base64 against coreutils, and peak memory of one 96 MB upload.
#   bash bench/cloud_upload.sh [BUILD_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${SORVANTA_BUILD_DIR:-$ROOT/build}}"
for f in "$BUILD/bench/bench_cloud_upload"; do
  [ -x "$f" ] || { echo "$f is missing: cmake --build $BUILD --target bench_cloud_upload" >&2; exit 1; }
done
BIN="$BUILD/bench/bench_cloud_upload"
WORK="$(mktemp -d)"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), commit $(git -C "$ROOT" rev-parse --short HEAD)"
"$BIN" write "$WORK"
ls -l "$WORK"

"$BIN" serve > "$WORK/port" &
PIDS+=("$!")
while [ ! -s "$WORK/port" ]; do sleep 0.05; done
URL="http://127.0.0.1:$(cat "$WORK/port")"

# The median and best of curl's own per-transfer times (the first is a warm-up).
curl_times() {
  local label="$1"; shift
  local args=()
  for _ in $(seq 21); do args+=("$@" -o /dev/null -w '%{time_total}\n' --next); done
  unset 'args[${#args[@]}-1]'
  curl -s "${args[@]}" | tail -n 20 | sort -n |
    awk -v l="$label" '{t[NR]=$1*1000} END {printf "%s 9.6 MB per request: median %.1f ms, best %.1f ms (%d runs)\n", l, t[int(NR/2)+1], t[1], NR}'
}

echo "== time per request"
"$BIN" time preparation
"$BIN" time multipart
curl_times "curl multipart" "$URL/v1/audio/transcriptions" -F "file=@$WORK/chunk.wav;filename=audio.wav;type=audio/wav" -F model=voxtral-mini-latest
"$BIN" time raw
curl_times "curl raw body" "$URL/v1/listen" --data-binary "@$WORK/chunk.wav" -H 'Content-Type: audio/wav'
"$BIN" time base64-json
curl_times "curl base64 JSON" "$URL/client/v4/accounts/acc1/ai/run/x" --data-binary "@$WORK/body.json" -H 'Content-Type: application/json'

echo "== base64"
"$BIN" base64 "$WORK"
hyperfine -N --warmup 3 --runs 20 --export-markdown - --output=null "base64 -w0 $WORK/chunk.wav" "base64 -w0 $WORK/big.wav"

echo "== peak memory, 96 MB WAV (each case in its own process)"
for c in multipart raw base64-json; do "$BIN" memory "$c"; done
# GNU time reports KiB.
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {printf "%.1f MiB\n", $2/1024}'; }
echo "curl multipart peak RSS: $(peak curl -s -o /dev/null "$URL/v1/audio/transcriptions" -F "file=@$WORK/big.wav;filename=audio.wav;type=audio/wav" -F model=voxtral-mini-latest)"
echo "curl raw body peak RSS:  $(peak curl -s -o /dev/null "$URL/v1/listen" --data-binary "@$WORK/big.wav" -H 'Content-Type: audio/wav')"
