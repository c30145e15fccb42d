# Sourced by the whole-`transcribe` benchmarks (dictation_start.sh,
# groq_pipeline.sh, answer_sizes.sh, parallel_answers.sh) after they set
# ROOT, BUILD and BENCH_NAME: checks that bench_$BENCH_NAME and
# sorvanta-cli are built, makes a temporary folder WORK with its own data
# folder and home (removed on exit, stopping the stand-in), sets PIN, and
# offers start_stand_in, which starts the program's stand-in service and
# prints its base URL.
BENCH="$BUILD/bench/bench_$BENCH_NAME"
CLI="$BUILD/sorvanta-cli"
for f in "$BENCH" "$CLI"; do
  [ -x "$f" ] || { echo "$f is missing: cmake --build $BUILD --target bench_$BENCH_NAME sorvanta-cli" >&2; exit 1; }
done
PIN=(taskset -c "${SORVANTA_BENCH_CPUS:-0-3}")

WORK="$(mktemp -d)"
SERVER=""
# The script's status is the comparison's (3 when a goal is missed), not
# the stand-in's, which ends by the signal sent to it.
cleanup() {
  local status=$?
  if [ -n "$SERVER" ]; then kill "$SERVER" 2>/dev/null; wait "$SERVER" 2>/dev/null || true; fi
  rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT
mkdir -p "$WORK/data" "$WORK/home"
export SORVANTA_DATA_DIR="$WORK/data" HOME="$WORK/home" TMPDIR="$WORK"
unset SORVANTA_LOG

# Starts the stand-in in the background (SERVER) and waits for its port.
start_stand_in() {
  "$BENCH" serve "$WORK/port" &
  SERVER=$!
  while [ ! -s "$WORK/port" ]; do sleep 0.05; done
  STAND_IN_URL="http://127.0.0.1:$(cat "$WORK/port")"
}
