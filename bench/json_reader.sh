#!/usr/bin/env bash
# Answers made of many small JSON objects are read in time linear in their
# size. Two goals:
# - the strict reader takes 64 MiB of `{},` inside an array in under 5 s
#   (median of RUNS reads, each in a process of its own; 1, 4 and 16 MiB are
#   shown too, so a time that grows faster than the size shows);
# - `sorvanta-cli transcribe` of 2 s of speech against a loopback stand-in of
#   an OpenAI-compatible service that answers 16 MiB − 1 byte of that shape
#   ends in under 2 s (median wall time of RUNS runs).
# PASS/FAIL is printed for each; a miss gives exit status 3.
#
#   cmake --build build --target bench_json_reader sorvanta-cli
#   bash bench/json_reader.sh [BUILD_DIR] [RUNS]
#
# Runs on the CPUs in SORVANTA_BENCH_CPUS (default 0-3). Writes only into a
# temporary folder. Needs espeak-ng and GNU time.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${SORVANTA_BUILD_DIR:-$ROOT/build}}"
RUNS="${2:-5}"
BENCH_NAME=json_reader
source "$ROOT/bench/stand_in_setup.sh"
unset SORVANTA_OPENAI_API_KEY

echo "nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg), commit $(git -C "$ROOT" rev-parse --short HEAD)"
status=0
verdict() { # label value goal
  if python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) < float(sys.argv[2]) else 1)" "$2" "$3"; then
    echo "$1: ${2} ms (goal < $3 ms) PASS"
  else
    echo "$1: ${2} ms (goal < $3 ms) FAIL"; status=3
  fi
}

# Each read in a process of its own, as a command reads its one answer: the
# heap has not grown yet, so every read pays for the pages its value fills.
read_times() { # MIB -> the median and the fastest of RUNS reads, in ms
  local ms=()
  for ((i = 0; i < RUNS; i++)); do
    read -r one _ < <("${PIN[@]}" "$BENCH" parse "$1" 1)
    ms+=("$one")
  done
  printf '%s\n' "${ms[@]}" | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s\n", v[int((NR + 1) / 2)], v[1] }'
}
echo "== the strict reader on {\"text\":\"ok\",\"x\":[{},{},…]}, one read per process"
for mib in 1 4 16; do
  read -r median fastest < <(read_times "$mib")
  echo "$mib MiB: median $median ms, fastest $fastest ms of $RUNS runs"
done
read -r median fastest < <(read_times 64)
echo "64 MiB: median $median ms, fastest $fastest ms of $RUNS runs"
verdict "64 MiB read" "$median" 5000

echo
echo "== transcribe against a service answering 16 MiB - 1 byte of that shape"
"$BENCH" write "$WORK/speech.wav"
start_stand_in
export SORVANTA_ENDPOINT_OPENAI="$STAND_IN_URL"
times=()
for ((i = 0; i < RUNS; i++)); do
  start=$(date +%s%N)
  "${PIN[@]}" "$CLI" transcribe "$WORK/speech.wav" --provider openai --api-key k --stdout-only > "$WORK/out" 2> "$WORK/err" \
    || { echo "transcribe failed: $(cat "$WORK/err")"; exit 1; }
  times+=($(( ($(date +%s%N) - start) / 1000000 )))
done
[ "$(cat "$WORK/out")" = "ok" ] || { echo "unexpected text: $(head -c 200 "$WORK/out")"; exit 1; }
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (RUNS + 1) / 2 ))p")
echo "runs (ms): ${times[*]}"
verdict "transcribe with a 16 MiB - 1 answer" "$median" 2000
exit "$status"
