#!/usr/bin/env bash
# Voice-activity scoring of 1 h of speech-like audio: the program's neural
# scorer side by side with the same Silero model on the same ONNX Runtime
# (1.30.0) driven frame by frame from Node.js through the onnxruntime-node
# package's own binding; then the RMS scorer on the same hour.
#
#   cmake --build build --target bench_vad && bash bench/vad.sh
#
# Needs ffmpeg, espeak-ng, node and npm. The onnxruntime-node tarball comes
# from the setup cache; its one dependency (onnxruntime-common) is installed
# from the npm registry into a temporary folder without install scripts; the
# 1 h input is made there too. Nothing is written anywhere else. The two
# scorers run in turn on the CPUs in SORVANTA_BENCH_CPUS (default 0-3): one
# dropped pair, then RUNS pairs (default 5); the ratio is the median (and
# range) of the pairs' ratios. Goals, printed as PASS or FAIL: at least 1.5 x
# onnxruntime-node's frames per second; peak memory (MiB) at most node's.
# Last, a dictation's neural scoring from a cold start (5 s of the same
# speech): the environment, the scorer's session and its frames, the median
# of SETUP_RUNS processes (default 11). Needs GNU time.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${SORVANTA_BUILD_DIR:-$ROOT/build}"
CACHE="${SORVANTA_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sorvanta-deps}"
BIN="$BUILD/bench/bench_vad"
MODEL="$CACHE/silero/silero_vad_v6.onnx"
[ -x "$BIN" ] || { echo "build bench_vad first" >&2; exit 1; }
[ -f "$MODEL" ] || { echo "no Silero model at $MODEL (run scripts/setup.sh)" >&2; exit 1; }
for tool in ffmpeg espeak-ng node npm; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
unset SORVANTA_LOG
PIN=(taskset -c "${SORVANTA_BENCH_CPUS:-0-3}")
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export TMPDIR="$WORK" npm_config_cache="$WORK/npm-cache"

NODE_DIR="$WORK/node"
mkdir -p "$NODE_DIR"
tar -xzf "$CACHE/onnxruntime-node-1.30.0.tgz" -C "$NODE_DIR"
mv "$NODE_DIR/package" "$NODE_DIR/onnxruntime-node"
echo '{"name":"sorvanta-bench-node","private":true}' > "$NODE_DIR/package.json"
(cd "$NODE_DIR" && npm install --silent --no-audit --no-fund --ignore-scripts onnxruntime-common@1.30.0 >/dev/null)

DATA="$WORK"
espeak-ng -w "$DATA/para.wav" "The meeting started with a short review of last week's numbers. \
Sales were up in the north and flat in the south, and the team agreed to look again at pricing \
before the end of the month. Then we talked about hiring, the new office and the schedule for the launch."
ffmpeg -hide_banner -loglevel error -y -stream_loop -1 -i "$DATA/para.wav" -t 3600 -ar 16000 -ac 1 \
  -c:a pcm_s16le "$DATA/speech-1h-16k.wav"
ffmpeg -hide_banner -loglevel error -y -i "$DATA/para.wav" -t 5 -ar 16000 -ac 1 -c:a pcm_s16le "$DATA/speech-5s-16k.wav"

echo "## Neural scoring of 1 h (112500 frames), one intra-op thread each"
fps() { sed -E 's/.* = ([0-9]+) frames\/s.*/\1/'; }
ratios=()
ours_peak=0
node_peak=0
for round in $(seq 0 "${RUNS:-5}"); do
  ours="$(/usr/bin/time -f %M -o "$WORK/ours.rss" "${PIN[@]}" "$BIN" neural "$DATA/speech-1h-16k.wav")"
  theirs="$(/usr/bin/time -f %M -o "$WORK/node.rss" "${PIN[@]}" \
    node "$ROOT/bench/vad_node.js" "$NODE_DIR/onnxruntime-node" "$MODEL" "$DATA/speech-1h-16k.wav")"
  ratio="$(awk -v a="$(echo "$ours" | fps)" -v b="$(echo "$theirs" | fps)" 'BEGIN { printf "%.3f", a / b }')"
  # GNU time reports KiB.
  ours_kib="$(tail -1 "$WORK/ours.rss")"
  node_kib="$(tail -1 "$WORK/node.rss")"
  tag="round $round"
  [ "$round" = 0 ] && tag="round 0 (dropped)"
  echo "$tag: ours: $ours, peak $(awk -v k="$ours_kib" 'BEGIN { printf "%.1f", k / 1024 }') MiB"
  echo "$tag: onnxruntime-node: $theirs, peak $(awk -v k="$node_kib" 'BEGIN { printf "%.1f", k / 1024 }') MiB; ours / node: ${ratio}x"
  [ "$round" = 0 ] && continue
  ratios+=("$ratio")
  [ "$ours_kib" -gt "$ours_peak" ] && ours_peak="$ours_kib"
  [ "$node_kib" -gt "$node_peak" ] && node_peak="$node_kib"
done
status=0
printf '%s\n' "${ratios[@]}" | sort -n | awk -v n="${#ratios[@]}" '{ r[NR] = $1 } END {
  m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
  printf "speed: %.2fx the frames per second of onnxruntime-node (median of %d pairs, range %.2f-%.2f)", m, NR, r[1], r[NR]
  if (m >= 1.5) { print " -> PASS (goal >= 1.5x)" } else { print " -> FAIL (goal >= 1.5x)"; exit 1 } }' || status=1
awk -v a="$ours_peak" -v b="$node_peak" 'BEGIN {
  printf "peak memory: ours %.1f MiB, onnxruntime-node %.1f MiB", a / 1024, b / 1024
  if (a <= b) { print " -> PASS (goal: at most node'"'"'s)" } else { print " -> FAIL (goal: at most node'"'"'s)"; exit 1 } }' || status=1

echo
echo "## RMS scoring of 1 h"
"${PIN[@]}" "$BIN" rms "$DATA/speech-1h-16k.wav"

echo
echo "## A dictation's neural scoring from a cold start (5 s, ${SETUP_RUNS:-11} processes)"
for _ in $(seq "${SETUP_RUNS:-11}"); do "${PIN[@]}" "$BIN" setup "$DATA/speech-5s-16k.wav"; done | awk '
  { env[NR] = $4; scorer[NR] = $7; frames[NR] = $11; total[NR] = $14 }
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END { printf "median: environment %.1f ms, scorer (session) %.1f ms, scoring %.1f ms, total %.1f ms\n",
        median(env, NR), median(scorer, NR), median(frames, NR), median(total, NR) }'
exit "$status"
