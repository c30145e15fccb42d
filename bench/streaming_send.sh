#!/usr/bin/env bash
# The streaming clients on 300 s of 16 kHz speech (a 9.6 MB WAV):
#   1. the 24 kHz PCM conversion (read_wav_samples_task) beside sox's resampler
#      (speed only: sox's resampler is of higher quality);
#   2. the send phase of Gradium and Speechmatics over ws:// and wss://, beside
#      python3-websockets sending the same frames to the same sink;
#   3. whole `transcribe` calls against a sink that answers at once: wall time
#      and peak memory.
#   bash bench/streaming_send.sh [BUILD_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${SORVANTA_BUILD_DIR:-$ROOT/build}}"
cmake --build "$BUILD" --target bench_streaming_send sorvanta-cli -j4 >/dev/null
BIN="$BUILD/bench/bench_streaming_send"
CLI="$BUILD/sorvanta-cli"
WORK="$(mktemp -d)"
SINK=""
cleanup() {
  [ -n "$SINK" ] && kill "$SINK" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

espeak-ng -w "$WORK/one.wav" "The quick brown fox jumps over the lazy dog while the meeting goes on about budgets, plans and the weather."
sox "$WORK/one.wav" -r 16000 -c 1 -b 16 "$WORK/chunk.wav" repeat 60 trim 0 300
ls -l "$WORK/chunk.wav"

echo "== PCM conversion"
"$BIN" pcm "$WORK/chunk.wav" 10
hyperfine --warmup 2 --runs 10 "sox $WORK/chunk.wav -t raw -r 24000 -b 16 -e signed $WORK/out.raw rate -q"

echo "== send phase"
"$BIN" send "$WORK/chunk.wav" 5

echo "== whole calls"
"$BIN" sink > "$WORK/ports" &
SINK=$!
while [ ! -s "$WORK/ports" ]; do sleep 0.05; done
read -r GRADIUM SPEECHMATICS < "$WORK/ports"
export SORVANTA_DATA_DIR="$WORK/data" SORVANTA_ENDPOINT_GRADIUM="ws://127.0.0.1:$GRADIUM" \
  SORVANTA_ENDPOINT_SPEECHMATICS="ws://127.0.0.1:$SPEECHMATICS"
for P in gradium speechmatics; do
  hyperfine --warmup 1 --runs 5 "$CLI transcribe $WORK/chunk.wav --provider $P --api-key k --stdout-only"
  /usr/bin/time -v "$CLI" transcribe "$WORK/chunk.wav" --provider "$P" --api-key k --stdout-only 2>&1 >/dev/null |
    grep -E "Maximum resident|Elapsed"
done
