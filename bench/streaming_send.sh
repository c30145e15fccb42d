#!/usr/bin/env bash
# The streaming clients on 300 s of 16 kHz speech (a 9.2 MiB WAV):
#   1. the 24 kHz PCM conversion (read_wav_samples_task) beside sox's resampler
#      (speed only: sox's resampler is of higher quality);
#   2. the send phase of Gradium and Speechmatics over ws:// and wss://, in
#      turn with python3-websockets sending the same frames to the same sink;
#      goals for Gradium: at most 0.5 x (ws://) and 0.7 x (wss://) python's
#      time, PASS/FAIL printed;
#   3. whole `transcribe` calls against a sink that answers at once: wall time
#      and peak memory (MiB).
#
#   cmake --build build --target bench_streaming_send sorvanta-cli
#   bash bench/streaming_send.sh [BUILD_DIR]
#
# Runs on the CPUs in SORVANTA_BENCH_CPUS (default 0-3) and writes only into a
# temporary folder. Needs espeak-ng, sox, hyperfine, python3-websockets and GNU time.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${SORVANTA_BUILD_DIR:-$ROOT/build}}"
BIN="$BUILD/bench/bench_streaming_send"
CLI="$BUILD/sorvanta-cli"
for f in "$BIN" "$CLI"; do
  [ -x "$f" ] || { echo "$f is missing: cmake --build $BUILD --target bench_streaming_send sorvanta-cli" >&2; exit 1; }
done
PIN=(taskset -c "${SORVANTA_BENCH_CPUS:-0-3}")
WORK="$(mktemp -d)"
SINK=""
cleanup() {
  [ -n "$SINK" ] && kill "$SINK" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
export TMPDIR="$WORK"

espeak-ng -w "$WORK/one.wav" "The quick brown fox jumps over the lazy dog while the meeting goes on about budgets, plans and the weather."
sox "$WORK/one.wav" -r 16000 -c 1 -b 16 "$WORK/chunk.wav" repeat 60 trim 0 300
awk -v b="$(stat -c %s "$WORK/chunk.wav")" 'BEGIN { printf "input: 300 s, 16 kHz mono WAV of %.1f MiB\n", b / 1048576 }'

echo "== PCM conversion"
"${PIN[@]}" "$BIN" pcm "$WORK/chunk.wav" 10
hyperfine --warmup 2 --runs 10 "${PIN[*]} sox $WORK/chunk.wav -t raw -r 24000 -b 16 -e signed $WORK/out.raw rate -q"

echo "== send phase"
send_status=0
"${PIN[@]}" "$BIN" send "$WORK/chunk.wav" "${ROUNDS:-9}" || send_status=$?

echo "== whole calls"
"$BIN" sink > "$WORK/ports" &
SINK=$!
while [ ! -s "$WORK/ports" ]; do sleep 0.05; done
read -r GRADIUM SPEECHMATICS < "$WORK/ports"
export SORVANTA_DATA_DIR="$WORK/data" SORVANTA_ENDPOINT_GRADIUM="ws://127.0.0.1:$GRADIUM" \
  SORVANTA_ENDPOINT_SPEECHMATICS="ws://127.0.0.1:$SPEECHMATICS"
for P in gradium speechmatics; do
  hyperfine --warmup 1 --runs 5 "${PIN[*]} $CLI transcribe $WORK/chunk.wav --provider $P --api-key k --stdout-only"
  /usr/bin/time -f "%M %e" -o "$WORK/time" "${PIN[@]}" "$CLI" transcribe "$WORK/chunk.wav" --provider "$P" --api-key k \
    --stdout-only >/dev/null
  awk -v p="$P" '{ printf "%s: peak RSS %.1f MiB, %.2f s wall\n", p, $1 / 1024, $2 }' "$WORK/time"
done
exit "$send_status"
