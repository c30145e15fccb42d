#!/usr/bin/env bash
# What the largest answer a speech service may give costs: a loopback Groq
# stand-in answers every request with 16 MiB - 1 bytes of JSON (the limit is
# 16 MiB), nearly all of it the transcript. Peak resident sizes (GNU time),
# each the largest of RUNS runs, beside its goal with PASS or FAIL:
#   - `transcribe` of a short recording, stored:   under 200 MB;
#   - `meetings import` of the same recording:     under 200 MB;
#   - `list` with four such rows:                  under 100 MB;
#   - `--format json list` with four such rows:    under 250 MB;
#   - `search alpha` with eight rows of "alpha alpha ...", each the whole
#     answer, matched in every word:               under 100 MB;
#   - `--format json search alpha`, the same rows: under 250 MB.
# MB here are 1,000,000 bytes. A `transcribe` of the same recording answered
# with a few words is printed first, for what the program costs without a
# long transcript (no goal).
#
#   cmake --build build --target bench_answer_sizes sorvanta-cli
#   bash bench/answer_sizes.sh [BUILD_DIR] [RUNS]
#
# Runs on the CPUs in SORVANTA_BENCH_CPUS (default 0-3); RUNS defaults to 3.
# Writes only into a temporary folder. Needs espeak-ng and GNU time. Exit
# status 3 when a goal is missed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${SORVANTA_BUILD_DIR:-$ROOT/build}}"
RUNS="${2:-3}"
BENCH_NAME=answer_sizes
source "$ROOT/bench/stand_in_setup.sh"
unset SORVANTA_GROQ_API_KEY

"$BENCH" write "$WORK/speech.wav"
echo "nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg), commit $(git -C "$ROOT" rev-parse --short HEAD)"

# The largest peak resident size of RUNS runs of a command, in bytes; the
# command's output goes to a file, as a user's would to a pipe or a file.
peak() {
  local most=0 kib
  for _ in $(seq "$RUNS"); do
    "${PIN[@]}" /usr/bin/time -f '%M' -o "$WORK/time" "$@" > "$WORK/out" 2> "$WORK/err" \
      || { echo "failed: $*" >&2; cat "$WORK/err" >&2; exit 1; }
    kib=$(tail -1 "$WORK/time")
    [ "$kib" -gt "$most" ] && most=$kib
  done
  echo $((most * 1024))
}

status=0
# Prints one figure beside its goal (MB), PASS or FAIL.
report() {
  local name=$1 bytes=$2 goal_mb=$3 verdict=PASS
  awk -v b="$bytes" -v g="$goal_mb" 'BEGIN { exit !(b / 1e6 < g) }' || { verdict=FAIL; status=3; }
  awk -v n="$name" -v b="$bytes" -v g="$goal_mb" -v v="$verdict" -v r="$RUNS" \
    'BEGIN { printf "%-44s peak %6.1f MB (%6.1f MiB, largest of %d)   goal < %d MB   %s\n", n, b / 1e6, b / 1048576, r, g, v }'
}

# Starts the stand-in (SERVER, stopped by the clean-up) answering with
# BYTES bytes (of the words WORDS, when given), after stopping the one
# before, and points the program at it.
serve() {
  if [ -n "$SERVER" ]; then kill "$SERVER" 2>/dev/null; wait "$SERVER" 2>/dev/null || true; fi
  rm -f "$WORK/port"
  "$BENCH" serve "$WORK/port" "$@" &
  SERVER=$!
  while [ ! -s "$WORK/port" ]; do sleep 0.05; done
  export SORVANTA_ENDPOINT_GROQ="http://127.0.0.1:$(cat "$WORK/port")"
}
TRANSCRIBE=("$CLI" transcribe "$WORK/speech.wav" --provider groq --api-key k)

# Without a long transcript: the same recording answered with a few words.
serve 64
bytes=$(SORVANTA_DATA_DIR="$WORK/small" peak "${TRANSCRIBE[@]}")
awk -v n="transcribe, a few words (for comparison)" -v b="$bytes" \
  'BEGIN { printf "%-44s peak %6.1f MB (%6.1f MiB)   no goal\n", n, b / 1e6, b / 1048576 }'

serve $((16 * 1024 * 1024 - 1))
bytes=$(peak "${TRANSCRIBE[@]}")
report "transcribe, 16 MiB - 1 answer, stored" "$bytes" 200
[ "$(stat -c %s "$WORK/out")" -gt $((16 * 1000 * 1000)) ] || { echo "the transcript was not printed whole" >&2; exit 1; }
bytes=$(peak "$CLI" meetings import --provider groq --api-key k "$WORK/speech.wav")
report "meetings import, 16 MiB - 1 answer" "$bytes" 200

# Four rows of such a transcript, in a data folder of their own.
export SORVANTA_DATA_DIR="$WORK/rows"
for _ in 1 2 3 4; do "${TRANSCRIBE[@]}" > /dev/null 2>&1; done
rows=$("$CLI" list | grep -c $'\tcomplete\t')
[ "$rows" -eq 4 ] || { echo "expected four rows, found $rows" >&2; exit 1; }
bytes=$(peak "$CLI" list)
report "list, four such rows" "$bytes" 100
bytes=$(peak "$CLI" --format json list)
report "--format json list, four such rows" "$bytes" 250

# Eight rows of one word over and over, every word a match, in a data folder
# of their own.
serve $((16 * 1024 * 1024 - 1)) "alpha "
export SORVANTA_DATA_DIR="$WORK/search"
for _ in 1 2 3 4 5 6 7 8; do "${TRANSCRIBE[@]}" > /dev/null 2>&1; done
rows=$("$CLI" search alpha | grep -c $'\tcomplete\t')
[ "$rows" -eq 8 ] || { echo "expected eight rows, found $rows" >&2; exit 1; }
bytes=$(peak "$CLI" search alpha)
report "search, eight such rows" "$bytes" 100
bytes=$(peak "$CLI" --format json search alpha)
report "--format json search, eight such rows" "$bytes" 250
[ "$(stat -c %s "$WORK/out")" -gt $((8 * 16 * 1000 * 1000)) ] || { echo "the records were not printed whole" >&2; exit 1; }
exit "$status"
