#!/usr/bin/env bash
# Our Whisper engine against whisper.cpp's own command-line example (built
# here from the same fetched source tree, CPU backend, same CPU options) on a
# random-weight model with the real dimensions of tiny.en and 30 s of audio,
# temperature fallback off, the same thread count; the commands run
# interleaved in one run, with the per-round ratio and peak memory in MiB.
# Goals: at most 1.03 x whisper-cli's time; peak at most 1.1 x its peak.
# Writes only into a temporary folder (whisper-cli is built there each run).
#   bash bench/whisper_engine.sh [BUILD_DIR] [THREADS]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
THREADS="${2:-4}"
SRC="$(sed -n 's/^SORVANTA_WHISPER_SOURCE_DIR:PATH=//p' "$BUILD/CMakeCache.txt")"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export TMPDIR="$WORK"

for f in "$BUILD/bench/bench_whisper_engine"; do
  [ -x "$f" ] || { echo "$f is missing: cmake --build $BUILD --target bench_whisper_engine" >&2; exit 1; }
done
OURS="$BUILD/bench/bench_whisper_engine"

# whisper.cpp's example, built by the tree's own CMake as a static CPU-only
# program for AVX2, FMA and F16C (the program's whisper.cpp build before its
# CPU code was chosen at run time). The program loads the CPU module that
# scores best on this processor; its log line names the module.
CLI_BUILD="$WORK/whisper-cli-build"
if [ ! -x "$CLI_BUILD/bin/whisper-cli" ]; then
  cmake -S "$ROOT/cmake/whisper_build" -B "$CLI_BUILD" -G Ninja -DWHISPER_SOURCE_DIR="$SRC" \
    -DGGML_VULKAN=OFF -DGGML_NATIVE=OFF -DGGML_AVX=ON -DGGML_AVX2=ON -DGGML_FMA=ON -DGGML_F16C=ON -DGGML_BMI2=ON \
    -DGGML_OPENMP=OFF -DBUILD_SHARED_LIBS=OFF -DWHISPER_BUILD_EXAMPLES=ON -DWHISPER_BUILD_TESTS=OFF \
    -DWHISPER_BUILD_SERVER=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$CLI_BUILD" --target whisper-cli -j4 >/dev/null
fi
REF="$CLI_BUILD/bin/whisper-cli"

MODEL="$WORK/ggml-tiny-en-dims.bin"
[ -f "$MODEL" ] || /usr/bin/python3 "$ROOT/tests/fixtures/make_ggml_whisper.py" "$MODEL" --tiny-en-dims
AUDIO="$WORK/speech-30s.wav"
[ -f "$AUDIO" ] || ffmpeg -loglevel error -y -stream_loop 3 -i "$SRC/samples/jfk.mp3" -t 30 -ar 16000 -ac 1 -c:a pcm_s16le "$AUDIO"

# The reference with the engine's parameters: beam search of 3, no-speech
# threshold 0.2, non-speech tokens suppressed, English, no fallback.
ARGS="-m $MODEL -f $AUDIO -t $THREADS -bs 3 -nth 0.2 -sns -l en -nf -np"
REF_CMD="$REF $ARGS"
echo "== texts (ours, then whisper-cli without timestamps)"
SORVANTA_LOG=speech_models::whisper_cpp=info "$OURS" "$MODEL" "$AUDIO" "$THREADS"
$REF_CMD 2>/dev/null | sed 's/^\[[^]]*\]  *//' | tr -d '\n'; echo

python3 "$ROOT/bench/interleave.py" --runs "${RUNS:-10}" --warmup 2 \
  ours -- "$OURS" "$MODEL" "$AUDIO" "$THREADS" \
  ::: whisper-cli -- $REF_CMD
