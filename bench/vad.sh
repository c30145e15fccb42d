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
# from the npm registry under BUILD/bench-node without install scripts. The
# 1 h input is generated once under BUILD/bench-data.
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

NODE_DIR="$BUILD/bench-node"
if [ ! -f "$NODE_DIR/onnxruntime-node/package.json" ] || [ ! -d "$NODE_DIR/node_modules/onnxruntime-common" ]; then
  rm -rf "$NODE_DIR"; mkdir -p "$NODE_DIR"
  tar -xzf "$CACHE/onnxruntime-node-1.30.0.tgz" -C "$NODE_DIR"
  mv "$NODE_DIR/package" "$NODE_DIR/onnxruntime-node"
  echo '{"name":"sorvanta-bench-node","private":true}' > "$NODE_DIR/package.json"
  (cd "$NODE_DIR" && npm install --silent --no-audit --no-fund --ignore-scripts onnxruntime-common@1.30.0 >/dev/null)
fi

DATA="$BUILD/bench-data"
mkdir -p "$DATA"
if [ ! -f "$DATA/speech-1h-16k.wav" ]; then
  espeak-ng -w "$DATA/para.wav" "The meeting started with a short review of last week's numbers. \
Sales were up in the north and flat in the south, and the team agreed to look again at pricing \
before the end of the month. Then we talked about hiring, the new office and the schedule for the launch."
  ffmpeg -hide_banner -loglevel error -y -stream_loop -1 -i "$DATA/para.wav" -t 3600 -ar 16000 -ac 1 \
    -c:a pcm_s16le "$DATA/speech-1h-16k.wav"
fi

echo "## Neural scoring of 1 h (112500 frames), one intra-op thread each"
ours="$("$BIN" neural "$DATA/speech-1h-16k.wav")"
theirs="$(node "$ROOT/bench/vad_node.js" "$NODE_DIR/onnxruntime-node" "$MODEL" "$DATA/speech-1h-16k.wav")"
echo "$ours"
echo "$theirs"
fps() { sed -E 's/.* = ([0-9]+) frames\/s.*/\1/'; }
a="$(echo "$ours" | fps)"; b="$(echo "$theirs" | fps)"
awk -v a="$a" -v b="$b" 'BEGIN { printf "ratio: %.2fx the frames per second of onnxruntime-node\n", a / b }'

echo
echo "## RMS scoring of 1 h"
"$BIN" rms "$DATA/speech-1h-16k.wav"
