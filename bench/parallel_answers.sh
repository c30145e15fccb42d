#!/usr/bin/env bash
# What the largest answers cost when a long recording's chunks are answered
# at once: a loopback Groq stand-in answers every request with 16 MiB - 1
# bytes of JSON. Peak resident sizes (GNU time), each the largest of RUNS
# runs, with the wall time of that run:
#   - `transcribe` of a 4-minute recording (one chunk), answers of many empty
#     objects ({"text":"ok","x":[{},{},...]}, the answer whose value costs
#     the most for its size): no goal, the figure the half-hour run is
#     measured against;
#   - `transcribe` of a 31-minute recording (7 chunks, all sent at once), the
#     same answers: goal under 1,100 MiB;
#   - the 31-minute recording answered with a long transcript of that size,
#     for comparison (no goal).
# MiB here are 1,048,576 bytes. The time a long recording takes against a
# stand-in with short answers, beside its reference, is groq_pipeline.sh's.
#
#   cmake --build build --target bench_parallel_answers sorvanta-cli
#   bash bench/parallel_answers.sh [BUILD_DIR] [RUNS]
#
# Runs on the CPUs in SORVANTA_BENCH_CPUS (default 0-3); RUNS defaults to 3.
# Writes only into a temporary folder. Needs espeak-ng and GNU time. Exit
# status 3 when the goal is missed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${SORVANTA_BUILD_DIR:-$ROOT/build}}"
RUNS="${2:-3}"
BENCH_NAME=parallel_answers
source "$ROOT/bench/stand_in_setup.sh"
unset SORVANTA_GROQ_API_KEY
ANSWER_BYTES=$((16 * 1024 * 1024 - 1))

"$BENCH" write "$WORK/short.wav" 4
"$BENCH" write "$WORK/long.wav" 31
echo "nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg), commit $(git -C "$ROOT" rev-parse --short HEAD)"

# Starts the stand-in (SERVER, stopped by the clean-up) answering with
# BYTES bytes of KIND, after stopping the one before, and points the
# program at it.
serve() {
  if [ -n "$SERVER" ]; then kill "$SERVER" 2>/dev/null; wait "$SERVER" 2>/dev/null || true; fi
  rm -f "$WORK/port"
  "$BENCH" serve "$WORK/port" "$1" "$2" &
  SERVER=$!
  while [ ! -s "$WORK/port" ]; do sleep 0.05; done
  export SORVANTA_ENDPOINT_GROQ="http://127.0.0.1:$(cat "$WORK/port")"
}

# The largest peak resident size of RUNS runs of `transcribe FILE`, each in
# a fresh data folder, as "KIB SECONDS CHUNKS" (the wall time and the chunk
# count of that run); the transcript goes to a file.
peak() {
  local most=0 seconds=0 chunks=0 kib run
  for run in $(seq "$RUNS"); do
    mkdir -p "$WORK/data-$run" && rm -rf "$WORK/data-$run"/*
    SORVANTA_DATA_DIR="$WORK/data-$run" SORVANTA_LOG=info "${PIN[@]}" /usr/bin/time -f '%M %e' -o "$WORK/time" \
      "$CLI" transcribe "$1" --provider groq --api-key k > "$WORK/out" 2> "$WORK/err" \
      || { echo "failed: transcribe $1" >&2; tail -5 "$WORK/err" >&2; exit 1; }
    read -r kib secs < <(tail -1 "$WORK/time")
    if [ "$kib" -gt "$most" ]; then
      most=$kib seconds=$secs
      chunks=$(grep -c 'Transcribing chunk ' "$WORK/err" || true)
    fi
  done
  echo "$most $seconds $chunks"
}

status=0
# Prints one figure, beside its goal (MiB) when it has one.
report() {
  local name=$1 figures=$2 goal_mib=${3:-} verdict=""
  read -r kib secs chunks <<< "$figures"
  if [ -n "$goal_mib" ]; then
    verdict=PASS
    awk -v k="$kib" -v g="$goal_mib" 'BEGIN { exit !(k / 1024 < g) }' || { verdict=FAIL; status=3; }
    verdict="goal < $goal_mib MiB   $verdict"
  else
    verdict="no goal"
  fi
  awk -v n="$name" -v k="$kib" -v s="$secs" -v c="$chunks" -v r="$RUNS" -v v="$verdict" \
    'BEGIN { printf "%-46s %d chunk(s)  peak %7.1f MiB  %6.1f s  (largest of %d)   %s\n", n, c, k / 1024, s, r, v }'
}

serve manyobj "$ANSWER_BYTES"
report "4 min, many-object answers (one chunk)" "$(peak "$WORK/short.wav")"
report "31 min, many-object answers" "$(peak "$WORK/long.wav")" 1100
[ "$(tr -d '\n' < "$WORK/out")" = "ok ok ok ok ok ok ok" ] || { echo "unexpected transcript: $(head -c 200 "$WORK/out")" >&2; exit 1; }
serve text "$ANSWER_BYTES"
report "31 min, long-transcript answers" "$(peak "$WORK/long.wav")"
exit "$status"
