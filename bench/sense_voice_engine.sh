#!/usr/bin/env bash
# The SenseVoice engine's real-time factor on its generated test model and
# the share of time spent outside ONNX Runtime's Run.
#   bash bench/sense_voice_engine.sh [BUILD_DIR] [SECONDS] [RUNS]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
WORK="${SORVANTA_BENCH_DATA:-${TMPDIR:-/tmp}/sorvanta-bench-sense-voice}"
for f in "$BUILD/bench/bench_sense_voice_engine"; do
  [ -x "$f" ] || { echo "$f is missing: cmake --build $BUILD --target bench_sense_voice_engine" >&2; exit 1; }
done
[ -f "$WORK/model/model.onnx" ] || /usr/bin/python3 "$ROOT/tests/fixtures/make_sense_voice.py" "$WORK/model"
"$BUILD/bench/bench_sense_voice_engine" "$WORK/model" "${2:-30}" "${3:-20}"
