#!/usr/bin/env bash
# `sorvanta-cli transcribe` of a long recording (default 60 min of espeak-ng
# speech with pauses) against a loopback Groq stand-in that answers every
# request after 1 s, interleaved with the reference: one process doing the
# serial work (decode, neural scoring and trimming, one-thread Opus encode,
# then 1 s). Prints ours, the reference, the wall-time ratio and the peak
# memory against the recording's 16 kHz WAV size.
# Goals: wall time at most 0.3 x the reference (PASS/FAIL printed); peak at
# most 2 x the WAV + 60 MiB.
#
#   cmake --build build --target bench_groq_pipeline sorvanta-cli
#   bash bench/groq_pipeline.sh [BUILD_DIR] [MINUTES] [RUNS]
#
# Runs on the CPUs in SORVANTA_BENCH_CPUS (default 0-3): one dropped pair,
# then RUNS pairs (default 3). Writes only into a temporary folder. Needs
# espeak-ng and GNU time.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${SORVANTA_BUILD_DIR:-$ROOT/build}}"
MINUTES="${2:-60}"
RUNS="${3:-3}"
BENCH_NAME=groq_pipeline
source "$ROOT/bench/stand_in_setup.sh"
unset SORVANTA_GROQ_API_KEY

"$BENCH" write "$WORK/talk.wav" "$MINUTES"
start_stand_in
export SORVANTA_ENDPOINT_GROQ="$STAND_IN_URL"

WAV_BYTES=$(stat -c %s "$WORK/talk.wav")
awk -v b="$WAV_BYTES" -v m="$MINUTES" 'BEGIN {
  printf "recording: %s min, 16 kHz WAV %.1f MiB; memory goal: peak <= %.1f MiB (2 x WAV + 60 MiB)\n", m, b / 1048576, 2 * b / 1048576 + 60 }'
python3 "$ROOT/bench/interleave.py" --runs "$RUNS" --warmup 1 --goal 0.3 \
  "ours: transcribe" -- "${PIN[@]}" "$CLI" transcribe "$WORK/talk.wav" --provider groq --api-key k \
  ::: "reference: decode + scoring + one-thread Opus + 1 s" -- "${PIN[@]}" "$BENCH" reference "$WORK/talk.wav"
