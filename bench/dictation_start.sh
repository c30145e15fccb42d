#!/usr/bin/env bash
# A short dictation: `sorvanta-cli transcribe` of a 5 s 16 kHz mono WAV
# (espeak-ng speech) through the OpenAI client pointed at a loopback stand-in
# that answers at once, interleaved with `sorvanta-cli --version` (start-up
# alone) and with the reference, one `curl -F file=@s5.wav` to the same
# stand-in. Then the upload's Opus encoding of the same audio alone, and one
# run with the info log, split into its phases from the log's time stamps.
# Goals: the dictation at most 60 ms over `--version` (median of the
# per-round differences) and its peak resident size at most 80 MiB;
# PASS/FAIL printed for each, a miss gives exit status 3.
#
#   cmake --build build --target bench_dictation_start sorvanta-cli
#   bash bench/dictation_start.sh [BUILD_DIR] [SECONDS] [RUNS]
#
# Runs on the CPUs in SORVANTA_BENCH_CPUS (default 0-3): three dropped
# rounds, then RUNS rounds (default 20). Writes only into a temporary folder.
# Needs espeak-ng, curl and GNU time.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${SORVANTA_BUILD_DIR:-$ROOT/build}}"
SECONDS_OF_AUDIO="${2:-5}"
RUNS="${3:-20}"
BENCH_NAME=dictation_start
source "$ROOT/bench/stand_in_setup.sh"
unset SORVANTA_OPENAI_API_KEY

"$BENCH" write "$WORK/s5.wav" "$SECONDS_OF_AUDIO"
start_stand_in
URL="$STAND_IN_URL"
export SORVANTA_ENDPOINT_OPENAI="$URL"

echo "nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg), commit $(git -C "$ROOT" rev-parse --short HEAD)"
echo "input: ${SECONDS_OF_AUDIO} s of speech, 16 kHz mono 16-bit WAV, $(stat -c %s "$WORK/s5.wav") bytes"
python3 "$ROOT/bench/interleave.py" --runs "$RUNS" --warmup 3 --goal-over 60 --goal-peak 80 \
  "ours: transcribe" -- "${PIN[@]}" "$CLI" transcribe "$WORK/s5.wav" --provider openai --api-key k \
  ::: "start-up: --version" -- "${PIN[@]}" "$CLI" --version \
  ::: "reference: curl -F file=@s5.wav" -- "${PIN[@]}" curl -s -o /dev/null -F "file=@$WORK/s5.wav" -F model=gpt-transcribe \
      "$URL/v1/audio/transcriptions" || status=$?

# The part of the dictation that no start-up or set-up work can shrink: the
# upload's Opus encoding of the same audio, alone in one process.
echo
echo "== the upload's Opus encoding alone (libopus: 16 kHz mono, VoIP, 24000 bit/s, 20 ms frames)"
read -r OPUS_MEDIAN OPUS_FASTEST < <("${PIN[@]}" "$BENCH" opus "$WORK/s5.wav" "$RUNS")
echo "${SECONDS_OF_AUDIO} s of speech + 200 ms of silence: median ${OPUS_MEDIAN} ms, fastest ${OPUS_FASTEST} ms of $RUNS runs;" \
  "$(python3 -c "import sys; print('more' if float(sys.argv[1]) > 60 else 'less')" "$OPUS_MEDIAN") than the 60 ms goal by itself"

# Where one run's time goes, from the info log's time stamps (the process
# start and the start-up before the first line are not in the log).
echo
echo "== one run with SORVANTA_LOG=info: phases from the log's time stamps"
SORVANTA_LOG=info NO_COLOR=1 "${PIN[@]}" "$CLI" transcribe "$WORK/s5.wav" --provider openai --api-key k 2> "$WORK/log" > /dev/null
python3 - "$WORK/log" <<'EOF'
import datetime, re, sys
stamps = []
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = re.match(r"(\S+)Z\s+\S+\s+(.*)", line)
    if m:
        stamps.append((datetime.datetime.fromisoformat(m.group(1)), m.group(2)))
def at(text):
    for t, msg in stamps:
        if text in msg:
            return t
    return None
marks = [
    ("data folder and database", at("Starting transcription"), at("Transcription repository ready")),
    ("decode", at("Transcription repository ready"), at("Audio decoded")),
    ("voice activity (session, scoring, trim)", at("Selected batch VAD mode"), at("VAD trimmed")),
    ("preparation and Opus", at("VAD trimmed"), at("encode (short file)")),
    ("request", at("encode (short file)"), at("direct transcribe")),
]
for name, a, b in marks:
    if a is not None and b is not None:
        print(f"{name}: {(b - a).total_seconds() * 1000:.1f} ms")
print("".join(f"  +{(t - stamps[0][0]).total_seconds() * 1000:7.1f} ms  {msg[:110]}\n" for t, msg in stamps), end="")
EOF
exit "${status:-0}"
